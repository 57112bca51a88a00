/*
 * Drives the message field of a chat: it sends new text, saves edits, inserts smiles and reports
 * typing. The chat source does the sending and answers whether posting is allowed, while the
 * attached thread holds the reply or edit target and shows the messages. A trailing newline in the
 * field leads to the same send as the direct call. Sending copies what it needs before its first
 * wait, since the field, the chat, the thread or the view-model itself may change or go before it
 * resumes.
 */
#include "ui/composer/composer_bar_view_model.h"

#include <QGuiApplication>
#include <QUuid>
#include <stdexcept>

#include "core/ui/chat_error_messages.h"
#include "features/chats/domain/reply_snippet.h"
#include "features/common/widgets/smile_catalog.h"
#include "ui/composer/chat_composer_source.h"
#include "ui/composer/chat_composer_thread.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/ui_notifier.h"

namespace lumex {

namespace {

// Until the service registry installs its source nothing can be sent: the
// composer shows disabled.
class StandaloneComposerSource : public ChatComposerSource {
 public:
  bool isBlocked(const QString&) const override { return false; }
  bool canPostInChat(const QString&) const override { return false; }
  bool isChannelChat(const QString&) const override { return false; }
  ChatMessage optimisticTextMessage(const QString& chatId, const QString& messageId, const QString& text,
                                    const std::optional<QString>& replyToMessageId,
                                    const std::optional<QString>& replySnippet) const override {
    ChatMessage message;
    message.id = messageId;
    message.chatId = chatId;
    message.text = text.trimmed();
    message.replyToMessageId = replyToMessageId;
    message.replySnippet = replySnippet;
    return message;
  }
  void registerPendingOutbound(const ChatMessage&) override {}
  QCoro::Task<std::optional<ChatMessage>> sendTextMessage(QString, QString, QString, std::optional<QString>,
                                                          std::optional<QString>) override {
    throw std::runtime_error("no chats service");
    // Never reached, but its presence makes this a coroutine: the exception is then stored in the
    // task and comes out where the task is awaited.
    co_return std::nullopt;
  }
  QCoro::Task<bool> editMessageText(QString, QString, QString) override { co_return false; }
  void reportTyping(const QString&, bool) override {}
};

ChatComposerSource& standInSource() {
  // Never deleted, so the reference stays valid for view-models destroyed late in the shutdown.
  static auto* standIn = new StandaloneComposerSource();  // lives for the process
  return *standIn;
}

// Shift held at this moment, not at the last key event the field saw.
bool shiftHeld() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); }

}  // namespace

ComposerBarViewModel::ComposerBarViewModel(QObject* parent) : ComposerBarViewModel(standInSource(), parent) {}

ComposerBarViewModel::ComposerBarViewModel(ChatComposerSource& source, QObject* parent)
    : QObject(parent), _source(&source) {
  connect(&_composer, &SmileTextEditingController::valueChanged, this,
          &ComposerBarViewModel::_onComposerValueChanged);
  // Each edit the user makes reports whether something is being typed.
  connect(&_composer, &SmileTextEditingController::edited, this,
          [this](const QString& text) { reportTyping(!text.trimmed().isEmpty()); });
}

// Ends the guard that a send still waiting holds, so that on resuming it leaves the members alone.
ComposerBarViewModel::~ComposerBarViewModel() { _lifetime.end(); }

void ComposerBarViewModel::classBegin() {
  // Without an installed source the one from the constructor stays in use.
  if (ChatComposerSource* installed = ScreenContext::port(this, &ScreenContext::composer))
    _source = installed;
}

void ComposerBarViewModel::setChatId(const QString& chatId) {
  if (chatId == _chatId) return;
  _chatId = chatId;
  emit chatIdChanged();
  // Whether the field is enabled and which hint it shows both depend on the chat id, so both are
  // announced with it.
  emit chatStateChanged();
  emit hintTextChanged();
}

void ComposerBarViewModel::setEmbedded(bool embedded) {
  if (embedded == _embedded) return;
  _embedded = embedded;
  emit embeddedChanged();
}

void ComposerBarViewModel::setThread(QObject* thread) {
  if (thread == _threadObject) return;
  disconnect(_threadConnection);
  _threadObject = thread;
  // The interface is not a QObject, hence the dynamic cast; an object that does not implement it
  // leaves `_thread` null, and no signal is connected.
  _thread = dynamic_cast<ChatComposerThread*>(thread);
  disconnect(_postingConnection);
  // The interface cannot declare signals, so the signal is looked up by name first; a string-based
  // connect to a missing one would fail with a warning.
  if (_thread && thread->metaObject()->indexOfSignal("replyEditChanged()") >= 0) {
    _threadConnection = connect(thread, SIGNAL(replyEditChanged()), this, SLOT(_onThreadReplyEditChanged()));
  }
  // A block or an unblock while the chat is open turns the field on or off
  // without reopening it.
  if (_thread && thread->metaObject()->indexOfSignal("postingStateChanged()") >= 0) {
    _postingConnection = connect(thread, SIGNAL(postingStateChanged()), this, SIGNAL(chatStateChanged()));
  }
  emit threadChanged();
  // The new thread may already hold a reply or an edit, and the old one's must no longer show.
  _onThreadReplyEditChanged();
}

bool ComposerBarViewModel::enabled() const {
  // Without a chat the source is not asked at all.
  if (_chatId.isEmpty() || _source->isBlocked(_chatId)) return false;
  return _source->canPostInChat(_chatId);
}

QString ComposerBarViewModel::hintText() const {
  // Editing goes before the channel hint, so an edit in a channel shows the edit text.
  if (editing()) return QStringLiteral("Редактировать…");
  if (!_chatId.isEmpty() && _source->isChannelChat(_chatId)) return QStringLiteral("Публикация в канале");
  return QStringLiteral("Сообщение");
}

std::optional<ChatMessage> ComposerBarViewModel::replyTo() const {
  ChatComposerThread* thread = _liveThread();
  return thread ? thread->composerReplyTo() : std::nullopt;
}

std::optional<ChatMessage> ComposerBarViewModel::editingMessage() const {
  ChatComposerThread* thread = _liveThread();
  return thread ? thread->composerEditing() : std::nullopt;
}

QString ComposerBarViewModel::replyBannerText() const {
  const std::optional<ChatMessage> target = replyTo();
  return target ? QStringLiteral("Ответ: ") + replySnippetFor(*target) : QString();
}

void ComposerBarViewModel::setHasScheduledTime(bool value) {
  if (value == _hasScheduledTime) return;
  _hasScheduledTime = value;
  emit scheduleStateChanged();
}

void ComposerBarViewModel::setScheduledCount(int count) {
  if (count == _scheduledCount) return;
  _scheduledCount = count;
  emit scheduleStateChanged();
}

void ComposerBarViewModel::_onThreadReplyEditChanged() {
  // Entering edit mode puts the message's text in the field, caret at its end.
  const std::optional<ChatMessage> edited = editingMessage();
  const QString editId = edited ? edited->id : QString();
  // The text is loaded only when the edited message changes. A repeated signal for the same
  // message would otherwise overwrite what the user has typed since.
  if (editId != _shownEditId) {
    _shownEditId = editId;
    if (edited) _composer.setText(edited->text);
  }
  // A reply or an edit that begins is typed next: the field takes the keys.
  const std::optional<ChatMessage> answered = replyTo();
  // The prefix tells a reply to a message from an edit of it: going from "reply:7" to "edit:7"
  // asks for the focus again, while a second "edit:7" does not. An empty target resets the memory,
  // so answering the same message later counts as a new beginning.
  const QString target = edited     ? QStringLiteral("edit:") + editId
                         : answered ? QStringLiteral("reply:") + answered->id
                                    : QString();
  const bool begins = !target.isEmpty() && target != _focusedFor;
  _focusedFor = target;
  emit replyEditChanged();
  emit hintTextChanged();
  if (begins) emit focusComposerRequested();
}

void ComposerBarViewModel::_onComposerValueChanged() {
  const QString text = _composer.text();
  // Enter arrives as a newline at the end of the text: "hi" plus newline is cut back to "hi",
  // caret at 2, and sent. With Shift held the newline stays. A newline alone is removed and
  // nothing is sent.
  if (!_suppressComposerListener && !shiftHeld() && text.endsWith(QLatin1Char('\n'))) {
    const QString kept = text.chopped(1);
    // Setting the value can call this slot again. Without the flag, text ending in two newlines
    // would lose the second one too and be sent from the inner call.
    _suppressComposerListener = true;
    _composer.setValue(TextEditingValue::caretAt(kept, int(kept.size())));
    _suppressComposerListener = false;
    if (!kept.trimmed().isEmpty()) {
      send();
      return;
    }
  }
  const bool now = canSend();
  // The signal goes out only when the answer flips, not at each key.
  if (now != _lastCanSend) {
    _lastCanSend = now;
    emit canSendChanged();
  }
}

void ComposerBarViewModel::send() { sendNow(); }

// One send or save at a time: `_sending` is set before the first wait and cleared at the end, and
// a call in between returns at once. Every path that resumes after the view-model is gone uses
// only locals.
QCoro::Task<> ComposerBarViewModel::sendNow() {
  if (_sending || _composer.text().trimmed().isEmpty()) co_return;
  const std::optional<ChatMessage> editingTarget = editingMessage();
  // With a scheduled time set, new text is handed over by signal and stays in the field. An edit
  // ignores the schedule and is saved now.
  if (!editingTarget && _hasScheduledTime) {
    emit scheduleCurrentTextRequested();
    co_return;
  }
  // Text, reply and chat id are copied before the field and the reply are cleared below, and they
  // stay fixed if the user switches chats during the wait.
  const QString text = _composer.text();
  const std::optional<ChatMessage> replyTarget = replyTo();
  const QString chatId = _chatId;
  const auto alive = _lifetime.guard();
  ChatComposerSource& source = *_source;
  // The QPointer turns null when the thread object is destroyed; after a wait it is tested before
  // the plain `thread` pointer is used.
  const QPointer<QObject> threadObject = _threadObject;
  ChatComposerThread* const thread = _liveThread();

  if (!editingTarget) {
    // A new message leaves the field at once, so the user can type the next one while this one is
    // sent. An edit keeps its text until the save succeeds.
    _composer.clear();
    _setSending(true);
    if (thread) thread->clearReplyAndEdit();
    source.reportTyping(chatId, false);
  } else {
    _setSending(true);
  }

  bool failed = false;
  QString failureText;
  try {
    if (!editingTarget) {
      // The same id goes to the message shown at once and to the send, which ties the two
      // together.
      const QString messageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
      std::optional<QString> replyId;
      std::optional<QString> snippet;
      if (replyTarget) {
        replyId = replyTarget->id;
        snippet = replySnippetFor(*replyTarget);
      }
      const ChatMessage optimistic = source.optimisticTextMessage(chatId, messageId, text, replyId, snippet);
      // Registered and shown before the wait, so the message is visible while the send runs.
      source.registerPendingOutbound(optimistic);
      if (thread) thread->appendOrUpdateMessage(optimistic);
      std::optional<ChatMessage> stored =
          co_await source.sendTextMessage(chatId, text, messageId, replyId, snippet);
      // Typing was already reported as ended before the send, so nothing is left to do here; the
      // edit branch still has to report it.
      if (!alive) co_return;
      if (stored && threadObject) thread->appendOrUpdateMessage(*stored);
    } else {
      const bool saved = co_await source.editMessageText(chatId, editingTarget->id, text);
      if (!alive) {
        source.reportTyping(chatId, false);
        co_return;
      }
      if (saved) {
        // Only a saved edit clears the field. A refused one leaves the text and the edit mode as
        // they are and shows a snack.
        _composer.clear();
        if (threadObject) {
          thread->clearReplyAndEdit();
          QStringList ids{editingTarget->id};
          co_await thread->reloadMessagesByIds(ids);
          if (!alive) {
            source.reportTyping(chatId, false);
            co_return;
          }
        }
      } else {
        showSnack(editRefusedText);
      }
    }
  } catch (const std::exception& error) {
    // Failures of the send, the save and the reload all end up here and are handled after the
    // block, where the guard is tested first.
    failed = true;
    failureText = messageSendErrorMessage(error);
  }
  if (failed) {
    if (!alive) {
      if (editingTarget) source.reportTyping(chatId, false);
      co_return;
    }
    // The typed text comes back unless the user has started a new one.
    if (!editingTarget && _composer.text().isEmpty()) _composer.setText(text);
    showSnack(failureText);
  }
  // For an edit the typing report ends only now, after the save or its failure.
  if (editingTarget) source.reportTyping(chatId, false);
  if (alive) _setSending(false);
}

// Puts the smile's token in place of the selection, or at the end when the field has no valid one.
// An unknown id changes nothing.
void ComposerBarViewModel::appendSmile(const QString& smileId) {
  const SmileItem* item = SmileCatalog::find(smileId);
  if (!item) return;
  const QString token = SmileCatalog::tokenOf(*item);
  const TextEditingValue value = _composer.value();
  const int length = int(value.text.size());
  int from = length;
  int to = length;
  if (value.isValid()) {
    from = std::clamp(value.start(), 0, length);
    to = std::clamp(value.end(), 0, length);
  }
  const QString before = value.text.left(from);
  QString insert = token;
  // A token directly after a word gets a space before it: with "hi", the caret at 2 and a token of
  // 3 characters, 4 are inserted and the caret lands at 6. At the start, after a space or after a
  // newline none is added.
  if (!before.isEmpty() && before.back() != QLatin1Char(' ') && before.back() != QLatin1Char('\n')) {
    insert.prepend(QLatin1Char(' '));
  }
  const QString next = before + insert + value.text.mid(to);
  _composer.setValue(TextEditingValue::caretAt(next, int(before.size() + insert.size())));
  // Reported here because the text is set by code and not typed by the user.
  reportTyping(true);
}

// The picker and the focused field take turns: opening one gives up the focus, closing it asks for
// the focus back.
void ComposerBarViewModel::toggleSmilePicker() {
  const bool opening = !_smilePickerVisible;
  _setSmilePickerVisible(opening);
  if (opening) {
    emit releaseComposerFocusRequested();
  } else {
    emit focusComposerRequested();
  }
}

void ComposerBarViewModel::hideSmilePicker() { _setSmilePickerVisible(false); }

void ComposerBarViewModel::composerFocusChanged(bool focused) {
  // Tapping into the field closes the picker. Losing the focus does nothing, otherwise opening the
  // picker would act on itself.
  if (focused && _smilePickerVisible) _setSmilePickerVisible(false);
}

// Takes one step back per call: an open picker is closed first, and only the next call leaves the
// chat, by closing when embedded and by popping otherwise.
void ComposerBarViewModel::leaveChatOrHideSmiles() {
  if (_smilePickerVisible) {
    _setSmilePickerVisible(false);
    return;
  }
  if (_embedded) {
    emit closeRequested();
    return;
  }
  emit popRequested();
}

void ComposerBarViewModel::closeReply() {
  ChatComposerThread* thread = _liveThread();
  // Clearing drops reply and edit together, so it runs only when there is a reply.
  if (thread && thread->composerReplyTo()) thread->clearReplyAndEdit();
}

void ComposerBarViewModel::closeEdit() {
  ChatComposerThread* thread = _liveThread();
  if (!thread || !thread->composerEditing()) return;
  thread->clearReplyAndEdit();
  // The field holds the edited message's text, which must not remain as a new message.
  _composer.clear();
}

void ComposerBarViewModel::reportTyping(bool typing) {
  // Without a chat there is nobody to report to.
  if (!_chatId.isEmpty()) _source->reportTyping(_chatId, typing);
}

void ComposerBarViewModel::showSnack(const QString& text) { UiNotifier::showSnackBarFor(this, text); }

void ComposerBarViewModel::_setSending(bool sending) {
  if (sending == _sending) return;
  _sending = sending;
  emit sendingChanged();
}

void ComposerBarViewModel::_setSmilePickerVisible(bool visible) {
  if (visible == _smilePickerVisible) return;
  _smilePickerVisible = visible;
  emit smilePickerVisibleChanged();
}

}  // namespace lumex
