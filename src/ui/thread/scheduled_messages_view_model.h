#pragma once
// The scheduled messages of one chat: the list in due order, reloaded on
// every change of the service's list, with sending one at once and
// cancelling one. After "send now" the screen says "Отправлено" only when
// the item really went out, and the failure's text when it did not.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>

#include "features/chats/data/scheduled_messages_store.h"
#include "platform/lifetime.h"
#include "ui/thread/scheduled_message_list_model.h"

namespace lumex {

class ScheduledMessagesService;

class ScheduledMessagesViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged FINAL)
  Q_PROPERTY(lumex::ScheduledMessageListModel* rows READ rows CONSTANT FINAL)

 public:
  static inline const QString sentText = QStringLiteral("Отправлено");
  // When a failure's own text is not one for people.
  static inline const QString failedText = QStringLiteral("Не удалось отправить");

  // Over the installed service.
  explicit ScheduledMessagesViewModel(QObject* parent = nullptr);
  // Without a service the list stays empty.
  explicit ScheduledMessagesViewModel(ScheduledMessagesService* service, QObject* parent = nullptr);
  ~ScheduledMessagesViewModel() override;

  // Made by QML: the scheduled messages of its engine.
  void classBegin() override;
  void componentComplete() override {}

  // The signed-in user's service of the screens `object` belongs to; not
  // owned, nullptr for none.
  static ScheduledMessagesService* installedService(const QObject* parent);

  QString chatId() const { return _chatId; }
  void setChatId(const QString& chatId);
  ScheduledMessageListModel* rows() { return &_rows; }
  const QList<ScheduledChatMessage>& items() const { return _items; }

  void load();
  Q_INVOKABLE void sendNow(const QString& itemId);
  Q_INVOKABLE void cancel(const QString& itemId);
  QCoro::Task<> sendItemNow(QString itemId);

 signals:
  void chatIdChanged();
  // A short message for a snack bar.
  void snack(const QString& text);

 private:
  void _use(ScheduledMessagesService* service);
  ScheduledMessagesService* _service = nullptr;
  QString _chatId;
  QList<ScheduledChatMessage> _items;
  ScheduledMessageListModel _rows;
  Lifetime _lifetime;
};

}  // namespace lumex
