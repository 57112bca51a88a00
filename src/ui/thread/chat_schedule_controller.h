#pragma once
// Sending later from an open chat: the send time chosen for this chat
// (forgotten when the chat closes, or once an item of the chat went out and
// the time has come), the schedule button's sheet, scheduling
// the composer's text once by a long press or every text while a time is
// chosen, storing items with the service, and the chat's count of scheduled
// items, which follows every change of the service's list. The thread screen
// makes one, hands it its composer and date picker, and shows its banner and
// count row.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

#include "features/chats/data/scheduled_messages_store.h"
#include "platform/lifetime.h"
#include "ui/chatlist/pick_chat_view_model.h"
#include "ui/composer/composer_bar_view_model.h"
#include "ui/kit/popup_result.h"

namespace lumex {

class ScheduledMessagesService;

// What one scheduled item carries besides the chat and the reply.
struct ScheduleOptions {
  std::optional<QString> displayFileName;
  QStringList localPaths;
  // The chosen send time of the chat when none.
  std::optional<QDateTime> sendAt;
  QString text;
  std::optional<qint64> voiceDurationSeconds;
};

class ChatScheduleController : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged FINAL)
  // The composer whose schedule button, long press and sends come here.
  Q_PROPERTY(
      lumex::ComposerBarViewModel* composer READ composer WRITE setComposer NOTIFY composerChanged FINAL)
  Q_PROPERTY(lumex::PickChatViewModel* picker READ picker WRITE setPicker NOTIFY pickerChanged FINAL)
  // The chosen send time, or null.
  Q_PROPERTY(QVariant sendAt READ sendAtValue NOTIFY sendAtChanged FINAL)
  Q_PROPERTY(bool hasSendTime READ hasSendTime NOTIFY sendAtChanged FINAL)
  Q_PROPERTY(int scheduledCount READ scheduledCount NOTIFY scheduledCountChanged FINAL)
  // The schedule sheet's question, and its entries: {value, icon, text}.
  Q_PROPERTY(lumex::PopupResult* sheetAnswer READ sheetAnswer NOTIFY sheetChanged FINAL)
  Q_PROPERTY(QVariantList sheetEntries READ sheetEntries NOTIFY sheetChanged FINAL)

 public:
  static inline const QString failedText = QStringLiteral("Не удалось отложить сообщение");
  static inline const QString scheduledListRoute = QStringLiteral("/scheduled-messages");

  // Over the installed scheduled sending service.
  explicit ChatScheduleController(QObject* parent = nullptr);
  // Without a service nothing is counted and scheduling fails.
  explicit ChatScheduleController(ScheduledMessagesService* service, QObject* parent = nullptr);
  ~ChatScheduleController() override;

  // Made by QML: the scheduled messages of its engine.
  void classBegin() override;
  void componentComplete() override {}

  QString chatId() const { return _chatId; }
  void setChatId(const QString& chatId);
  ComposerBarViewModel* composer() const { return _composer; }
  void setComposer(ComposerBarViewModel* composer);
  PickChatViewModel* picker() const { return _picker; }
  void setPicker(PickChatViewModel* picker);
  std::optional<QDateTime> sendAt() const { return _scheduledSendAt; }
  QVariant sendAtValue() const { return _scheduledSendAt ? QVariant(*_scheduledSendAt) : QVariant(); }
  bool hasSendTime() const { return _scheduledSendAt.has_value(); }
  int scheduledCount() const { return _scheduledCount; }
  PopupResult* sheetAnswer() const { return _sheetAnswer.get(); }
  QVariantList sheetEntries() const { return _sheetEntries; }

  // "Отправлять сразу": the banner's close button.
  Q_INVOKABLE void clearSendTime();
  Q_INVOKABLE void openScheduledList();

  // The composer's schedule button.
  QCoro::Task<> onScheduleTap();
  QCoro::Task<> pickScheduleMode();
  // A long press on the send button: the current text, once.
  QCoro::Task<> sendLaterFromLongPress();
  QCoro::Task<> scheduleCurrentText(QDateTime at);
  // False only when there is no send time at all; true when stored, when the
  // failure was shown, and when the screen went meanwhile.
  QCoro::Task<bool> enqueueScheduled(ScheduledPayloadKind kind, ScheduleOptions options);
  // The date and time sheets, starting at the chosen send time; none when
  // cancelled.
  QCoro::Task<std::optional<QDateTime>> pickTime() { return _pickTime(); }
  // Pushes the chat's scheduled list and recounts once it closed.
  QCoro::Task<> openList();
  void onScheduledChanged();

 signals:
  void chatIdChanged();
  void composerChanged();
  void pickerChanged();
  void sendAtChanged();
  void scheduledCountChanged();
  void sheetChanged();
  // A short confirmation or error for a snack bar.
  void snack(const QString& text);

 private:
  void _use(ScheduledMessagesService* service);
  void _setSendAt(std::optional<QDateTime> at);
  void _onItemSent(const QString& chatId);
  enum class Stored { noTime, stored, failed, gone };
  // Stores one item and says how it went; enqueueScheduled folds it to a flag.
  QCoro::Task<Stored> _storeScheduled(ScheduledPayloadKind kind, ScheduleOptions options);
  void _pushStateToComposer();
  QCoro::Task<std::optional<QDateTime>> _pickTime();
  QVariantList _entriesNow() const;

  QPointer<ScheduledMessagesService> _service;
  QString _chatId;
  QPointer<ComposerBarViewModel> _composer;
  QList<QMetaObject::Connection> _composerConnections;
  QPointer<PickChatViewModel> _picker;
  std::optional<QDateTime> _scheduledSendAt;
  int _scheduledCount = 0;
  std::unique_ptr<PopupResult> _sheetAnswer;
  QVariantList _sheetEntries;
  Lifetime _lifetime;
};

}  // namespace lumex
