#pragma once
// The chat thread's composer: the token-aware text, Enter and Shift+Enter
// decided by the text listener (a line feed arriving at the very end sends,
// unless Shift is held), sending a new message or reply with the message
// shown at once, saving an edit, typing reports, the smile panel and the
// insertion of smiles, the reply and edit banners and the screen's back or
// close action. The reply and edit targets are the thread's
// (ChatComposerThread); a chosen send time is the scheduling side's, which
// this composer hands the text to.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>
#include <optional>

#include "features/chats/domain/chat_message.h"
#include "platform/lifetime.h"
#include "ui/composer/smile_text_editing_controller.h"

namespace lumex {

class ChatComposerSource;
class ChatComposerThread;

class ComposerBarViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(lumex::SmileTextEditingController* composer READ composer CONSTANT)
  Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
  Q_PROPERTY(bool embedded READ embedded WRITE setEmbedded NOTIFY embeddedChanged)
  // The thread whose message list shows what is sent, and whose reply and
  // edit targets the composer follows.
  Q_PROPERTY(QObject* thread READ thread WRITE setThread NOTIFY threadChanged)
  Q_PROPERTY(bool smilePickerVisible READ smilePickerVisible NOTIFY smilePickerVisibleChanged)
  Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
  // The trimmed text is not empty: the send button shows.
  Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
  // The field, send and schedule controls take input.
  Q_PROPERTY(bool enabled READ enabled NOTIFY chatStateChanged)
  Q_PROPERTY(QString hintText READ hintText NOTIFY hintTextChanged)
  Q_PROPERTY(bool replying READ replying NOTIFY replyEditChanged)
  // "Ответ: " and the quoting text of the message replied to.
  Q_PROPERTY(QString replyBannerText READ replyBannerText NOTIFY replyEditChanged)
  Q_PROPERTY(bool editing READ editing NOTIFY replyEditChanged)
  // Set by the scheduling side: a send time is chosen for this chat, and the
  // chat's count of scheduled items.
  Q_PROPERTY(
      bool hasScheduledTime READ hasScheduledTime WRITE setHasScheduledTime NOTIFY scheduleStateChanged)
  Q_PROPERTY(int scheduledCount READ scheduledCount WRITE setScheduledCount NOTIFY scheduleStateChanged)

 public:
  static inline const QString editRefusedText =
      QStringLiteral("Не удалось изменить (доступно только тексту в течение 48 ч)");

  // Over the shell's composer source.
  explicit ComposerBarViewModel(QObject* parent = nullptr);
  ComposerBarViewModel(ChatComposerSource& source, QObject* parent = nullptr);
  ~ComposerBarViewModel() override;

  // Made by QML: the composer port of its engine, or the stand-in.
  void classBegin() override;
  void componentComplete() override {}

  SmileTextEditingController* composer() { return &_composer; }
  QString chatId() const { return _chatId; }
  void setChatId(const QString& chatId);
  bool embedded() const { return _embedded; }
  void setEmbedded(bool embedded);
  QObject* thread() const { return _threadObject; }
  // A QObject that implements ChatComposerThread; anything else counts as none.
  void setThread(QObject* thread);
  bool smilePickerVisible() const { return _smilePickerVisible; }
  bool sending() const { return _sending; }
  bool canSend() const { return !_composer.text().trimmed().isEmpty(); }
  bool enabled() const;
  QString hintText() const;
  bool replying() const { return replyTo().has_value(); }
  QString replyBannerText() const;
  bool editing() const { return editingMessage().has_value(); }
  bool hasScheduledTime() const { return _hasScheduledTime; }
  void setHasScheduledTime(bool value);
  int scheduledCount() const { return _scheduledCount; }
  void setScheduledCount(int count);

  std::optional<ChatMessage> replyTo() const;
  std::optional<ChatMessage> editingMessage() const;

  // The send button, Enter and the field's submit: sends, replies, saves the
  // edit, or hands the text to scheduling while a send time is chosen.
  Q_INVOKABLE void send();
  QCoro::Task<> sendNow();
  // The picker's choice: the token goes in at the caret.
  Q_INVOKABLE void appendSmile(const QString& smileId);
  Q_INVOKABLE void toggleSmilePicker();
  Q_INVOKABLE void hideSmilePicker();
  // The field gained or lost the keyboard focus.
  Q_INVOKABLE void composerFocusChanged(bool focused);
  // The header's leading button, and the system back action.
  Q_INVOKABLE void leaveChatOrHideSmiles();
  // Whether the screen may be popped now (not while the smile panel is open).
  Q_INVOKABLE bool canPop() const { return !_smilePickerVisible; }
  Q_INVOKABLE void closeReply();
  Q_INVOKABLE void closeEdit();
  // The user's typing state for this chat; repeats are dropped downstream.
  Q_INVOKABLE void reportTyping(bool typing);
  // A snack bar while the composer is still shown.
  Q_INVOKABLE void showSnack(const QString& text);

 signals:
  void chatIdChanged();
  void embeddedChanged();
  void threadChanged();
  void smilePickerVisibleChanged();
  void sendingChanged();
  void canSendChanged();
  void chatStateChanged();
  void hintTextChanged();
  void replyEditChanged();
  void scheduleStateChanged();
  // The field should take or give up the keyboard focus.
  void focusComposerRequested();
  void releaseComposerFocusRequested();
  // The close action of a thread embedded in the shell, and the back action
  // of a stand-alone one.
  void closeRequested();
  void popRequested();
  // The scheduling side's hooks: the schedule button, a long press on the
  // send button, and a send while a time is chosen (it schedules the text).
  void scheduleTapped();
  void sendLongPressed();
  void scheduleCurrentTextRequested();

 private slots:
  void _onThreadReplyEditChanged();

 private:
  void _onComposerValueChanged();
  void _setSending(bool sending);
  void _setSmilePickerVisible(bool visible);
  // The thread while its object lives.
  ChatComposerThread* _liveThread() const { return _threadObject ? _thread : nullptr; }

  ChatComposerSource* _source;
  SmileTextEditingController _composer;
  QString _chatId;
  bool _embedded = false;
  QPointer<QObject> _threadObject;
  ChatComposerThread* _thread = nullptr;
  QMetaObject::Connection _threadConnection;
  QMetaObject::Connection _postingConnection;
  QString _shownEditId;
  // The reply or edit target the field last took the focus for.
  QString _focusedFor;
  bool _smilePickerVisible = false;
  bool _sending = false;
  bool _suppressComposerListener = false;
  bool _lastCanSend = false;
  bool _hasScheduledTime = false;
  int _scheduledCount = 0;
  // Work that waited checks this: the composer may have gone meanwhile.
  Lifetime _lifetime;
};

}  // namespace lumex
