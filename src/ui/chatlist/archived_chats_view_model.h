#pragma once
// The archive's view state: the archived chats, reloaded on every sync
// notice, with opening a chat and taking one back out of the archive.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>

#include "platform/clock.h"
#include "platform/lifetime.h"
#include "ui/chatlist/chat_list_model.h"
#include "ui/kit/popup_result.h"

namespace lumex {

class ChatListSource;

class ArchivedChatsViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  Q_PROPERTY(lumex::ChatListModel* rows READ rows CONSTANT)
  Q_PROPERTY(bool sheetAsked READ sheetAsked NOTIFY sheetChanged)
  Q_PROPERTY(lumex::PopupResult* sheetAnswer READ sheetAnswer NOTIFY sheetChanged)

 public:
  explicit ArchivedChatsViewModel(QObject* parent = nullptr);
  ArchivedChatsViewModel(ChatListSource& source, Clock& clock, QObject* parent = nullptr);
  ~ArchivedChatsViewModel() override;

  // Made by QML: loads from the chat list of its engine.
  void classBegin() override;
  void componentComplete() override {}

  bool loading() const { return _loading; }
  ChatListModel* rows() { return &_rows; }
  bool sheetAsked() const { return _sheetAnswer != nullptr; }
  PopupResult* sheetAnswer() const { return _sheetAnswer.get(); }

  Q_INVOKABLE void openChat(const QString& chatId);
  Q_INVOKABLE void longPress(const QString& chatId);

  QCoro::Task<> load();
  QCoro::Task<> onChatLongPress(QString chatId);

 signals:
  void loadingChanged();
  void sheetChanged();

 private:
  QCoro::Task<> _openChat(QString chatId, QString title);
  const ChatListRow* _row(const QString& chatId) const;
  void _use(ChatListSource* source);

  ChatListSource* _source = nullptr;
  Clock& _clock;
  bool _loading = true;
  std::unique_ptr<PopupResult> _sheetAnswer;
  ChatListModel _rows;
  Lifetime _lifetime;
};

}  // namespace lumex
