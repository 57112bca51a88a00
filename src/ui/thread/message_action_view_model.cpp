/*
 * Carries out the message actions as coroutines over the open thread and its source. choose() and
 * the tap handlers start them without waiting for the end. An action that waits on the source
 * takes a lifetime guard and a Step beforehand, and tests both afterwards before it reloads
 * messages or emits a snack. A toggled reaction and a deletion for the user change the held list
 * ahead of the answer; a later reload puts the stored state back where it differs. Pinning and
 * unpinning call the source directly and then reload.
 */
#include "ui/thread/message_action_view_model.h"

#include <QClipboard>
#include <QGuiApplication>

#include "core/ui/chat_error_messages.h"
#include "core/ui/user_facing_error.h"
#include "features/chats/domain/reply_snippet.h"
#include "platform/log.h"
#include "ui/thread/chat_thread_source.h"
#include "ui/thread/thread_log.h"

namespace lumex {

// The heart carries U+FE0F, which asks for the emoji form. Reactions are keyed by the exact
// string, so a heart without it would count as a different reaction.
const QStringList MessageActionViewModel::reactions{
    QStringLiteral("👍"), QStringLiteral("❤\uFE0F"), QStringLiteral("😂"),
    QStringLiteral("🔥"), QStringLiteral("👏"),       QStringLiteral("✅"),
};

const QString MessageActionViewModel::forwardedText = QStringLiteral("Сообщение переслано");
const QString MessageActionViewModel::forwardFailedText =
    QStringLiteral("Не удалось переслать: файл недоступен на устройстве");
const QString MessageActionViewModel::forwardSameChatText =
    QStringLiteral("Сообщение уже в этом чате: выберите другой чат");
const QString MessageActionViewModel::deleteForAllRefusedText =
    QStringLiteral("Удаление у всех недоступно (только свои сообщения, до 48 ч)");
// Also shown when cancelling an unsent message fails.
const QString MessageActionViewModel::deleteFailedText = QStringLiteral("Не удалось удалить сообщение");
const QString MessageActionViewModel::reactionTooLongText =
    QStringLiteral("Такую реакцию поставить нельзя: она длиннее 16 знаков");
const QString MessageActionViewModel::reactionFailedText =
    QStringLiteral("Не удалось поставить реакцию. Проверьте интернет и повторите.");
const QString MessageActionViewModel::notPinnableText = QStringLiteral("Это сообщение нельзя закрепить");
const QString MessageActionViewModel::copiedText = QStringLiteral("Текст скопирован");

namespace {

// A failure of an action whose own text says what failed: a lost connection
// says so, a failure with a ready Russian text keeps it.
QString actionFailureText(const std::exception& error, const QString& fallback) {
  if (looksLikeNetworkFailure(error))
    return QStringLiteral("Нет подключения к серверу. Проверьте интернет и повторите.");
  return userFacingError(error, fallback);
}

}  // namespace

MessageActionViewModel::MessageActionViewModel(QObject* parent) : QObject(parent) {}

// The lifetime ends first, so a coroutine that resumes after this finds its guard false and leaves
// without touching the members.
MessageActionViewModel::~MessageActionViewModel() {
  _lifetime.end();
  // A reaction picker still open ends with none; its waiter hears of it from
  // the event loop, so the question lives until then.
  if (_reactionAnswer) {
    _reactionAnswer->dismiss();
    // release() keeps the unique_ptr from deleting the question at once, while its waiter has yet
    // to hear the answer.
    _reactionAnswer.release()->deleteLater();
  }
}

void MessageActionViewModel::setThread(ChatThreadViewModel* thread) {
  if (thread == _thread) return;
  // An action that already took a Step keeps the thread it started with; changing the thread here
  // does not redirect its calls.
  _thread = thread;
  emit threadChanged();
}

void MessageActionViewModel::setPicker(PickChatViewModel* picker) {
  if (picker == _picker) return;
  _picker = picker;
  emit pickerChanged();
}

// True for 1 to 16 UTF-16 code units after trimming. "👍" takes two units, so eight of them fit
// (16) and nine do not (18).
bool MessageActionViewModel::reactionFits(const QString& emoji) {
  const QString reaction = emoji.trimmed();
  return !reaction.isEmpty() && reaction.size() <= maxReactionLength;
}

// Without a thread `source` stays null, so callers test _shown() first. It is a plain pointer:
// after a wait it may be used only once shown() has confirmed that the thread still exists and is
// open.
MessageActionViewModel::Step MessageActionViewModel::_step() const {
  Step step;
  step.thread = _thread;
  if (_thread) {
    step.chatId = _thread->chatId();
    step.source = &_thread->source();
  }
  return step;
}

// Returns a copy, which stays valid when the thread's list changes during a wait. A message the
// thread does not hold gives nullopt, and the callers then do nothing.
std::optional<ChatMessage> MessageActionViewModel::_held(const QString& messageId) const {
  if (!_thread) return std::nullopt;
  for (const ChatMessage& message : _thread->heldMessages()) {
    if (message.id == messageId) return message;
  }
  return std::nullopt;
}

void MessageActionViewModel::_tell(const QString& text) {
  if (_shown() && !text.isEmpty()) emit snack(text);
}

// ---- The controls ----

void MessageActionViewModel::choose(const QString& messageId, const QString& value) {
  if (!_shown()) return;
  // A value without a branch here, such as "speed", is ignored.
  if (value == QLatin1String("forward")) {
    fireAndForget(lumexUiThreadLog(), "forward message", forwardMessage(messageId));
  } else if (value == QLatin1String("pin-message")) {
    fireAndForget(lumexUiThreadLog(), "pin message", pinMessage(messageId));
  } else if (value == QLatin1String("unpin")) {
    fireAndForget(lumexUiThreadLog(), "unpin message", unpin());
  } else if (value == QLatin1String("react")) {
    fireAndForget(lumexUiThreadLog(), "pick reaction", pickReaction(messageId));
  } else if (value == QLatin1String("copy")) {
    copyText(messageId);
  } else if (value == QLatin1String("me")) {
    fireAndForget(lumexUiThreadLog(), "delete message for me", deleteForMe(messageId));
  } else if (value == QLatin1String("all")) {
    fireAndForget(lumexUiThreadLog(), "delete message for all", deleteForAll(messageId));
  }
}

bool MessageActionViewModel::isPinned(const QString& messageId) const {
  // An empty id is refused before the comparison, because it would equal an empty pinned id.
  if (!_thread || messageId.isEmpty()) return false;
  return _thread->source().pinnedMessageId(_thread->chatId()) == messageId;
}

// The tap handlers check nothing themselves: each coroutine they start begins with its own
// _shown() test.
void MessageActionViewModel::reactionTapped(const QString& messageId, const QString& emoji) {
  fireAndForget(lumexUiThreadLog(), "toggle reaction", toggleReaction(messageId, emoji));
}
void MessageActionViewModel::addReactionTapped(const QString& messageId) {
  fireAndForget(lumexUiThreadLog(), "pick reaction", pickReaction(messageId));
}
void MessageActionViewModel::retryTapped() {
  fireAndForget(lumexUiThreadLog(), "retry unsent", retryUnsent());
}
void MessageActionViewModel::cancelTapped(const QString& messageId) {
  fireAndForget(lumexUiThreadLog(), "cancel unsent", cancelUnsent(messageId));
}
void MessageActionViewModel::unpinTapped() { fireAndForget(lumexUiThreadLog(), "unpin message", unpin()); }

// ---- Reactions ----

QCoro::Task<> MessageActionViewModel::pickReaction(QString messageId) {
  // A question still waiting for its answer blocks a second one, so a repeated tap does not
  // replace the open picker.
  if (!_shown() || _reactionAnswer) co_return;
  const auto alive = _lifetime.guard();
  const QString id = messageId;
  const std::function<void()> notify = [this] { emit reactionAskedChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_reactionAnswer, notify, alive);
  if (!alive || !_shown() || !answer) co_return;
  const QString emoji = answer->toString();
  // The answer goes the same way as a tap on a chip, so picking a reaction the user has already
  // given takes it back.
  co_await toggleReaction(id, emoji);
}

QCoro::Task<> MessageActionViewModel::toggleReaction(QString messageId, QString emoji) {
  if (!_shown()) co_return;
  const QString reaction = emoji.trimmed();
  // A blank reaction ends silently; only one that is too long gets a text.
  if (reaction.isEmpty()) co_return;
  // Refused here, before the view changes: the server would not take it,
  // and a reaction that showed and then vanished would say nothing.
  if (!reactionFits(reaction)) {
    _tell(reactionTooLongText);
    co_return;
  }
  const auto alive = _lifetime.guard();
  const Step step = _step();
  const QString id = messageId;
  applyOptimisticReaction(id, reaction);
  // Carried out of the catch block because co_await is not allowed inside one, and told after the
  // reload, when the list already shows the stored reactions.
  std::optional<QString> failure;
  try {
    co_await step.source->toggleMessageReaction(step.chatId, reaction, id);
  } catch (const std::exception& e) {
    logCaught(lumexUiThreadLog(), "toggle a reaction", std::current_exception());
    failure = actionFailureText(e, reactionFailedText);
  }
  if (!alive || !step.shown()) co_return;
  // The stored reactions replace the optimistic ones either way.
  const QStringList ids{id};
  co_await step.thread->reloadMessagesByIds(ids);
  // Only `alive` needs testing here, since _tell() looks at the thread itself.
  if (!alive) co_return;
  if (failure) _tell(*failure);
}

void MessageActionViewModel::applyOptimisticReaction(const QString& messageId, const QString& emoji) {
  if (!_thread) return;
  const QString me = _thread->source().ownId();
  const QString reaction = emoji.trimmed();
  // Without the user's own id there is no telling whether the reaction is being added or removed,
  // so the view stays as it is.
  if (reaction.isEmpty() || me.isEmpty()) return;
  std::optional<ChatMessage> held = _held(messageId);
  if (!held) return;
  // The changes are made on copies; the thread sees them only through replaceHeldMessage() at the
  // end.
  ReactionMap map = held->reactions;
  QStringList users = map.valueOr(reaction, QStringList());
  if (users.contains(me)) {
    users.removeAll(me);
  } else {
    users.append(me);
  }
  // The last user's leaving removes the key, so no reaction with an empty list remains. With users
  // [a, me] a toggle leaves [a]; with [me] alone the whole entry goes.
  if (users.isEmpty()) {
    map.remove(reaction);
  } else {
    map.insert(reaction, users);
  }
  _thread->replaceHeldMessage(held->copyWith(map));
}

// ---- Forwarding ----

QCoro::Task<> MessageActionViewModel::forwardMessage(QString messageId) {
  if (!_shown() || !_picker) co_return;
  // Copied before the picker opens: what is forwarded is the message as it was when the user chose
  // the action, even if the list is reloaded meanwhile.
  const std::optional<ChatMessage> message = _held(messageId);
  if (!message) co_return;
  const auto alive = _lifetime.guard();
  const Step step = _step();
  QPointer<PickChatViewModel> picker = _picker;
  const std::optional<QString> target = co_await picker->pickChatForMessageForward(step.chatId);
  if (!alive || !step.shown() || !target) co_return;
  // Refused before the source is called, so nothing is sent into the chat the message came from.
  if (*target == step.chatId) {
    _tell(forwardSameChatText);
    co_return;
  }
  const QString targetId = *target;
  const ChatMessage forwarded = *message;
  // Three outcomes follow: an exception gives its own send-error text, false gives the text about
  // the unavailable file, and true gives the confirmation.
  bool sent = false;
  std::optional<QString> failure;
  try {
    sent = co_await step.source->forwardChatMessage(step.chatId, forwarded, targetId);
  } catch (const std::exception& e) {
    logCaught(lumexUiThreadLog(), "forward a message", std::current_exception());
    failure = messageSendErrorMessage(e);
  }
  if (!alive || !step.shown()) co_return;
  if (failure) {
    _tell(*failure);
    co_return;
  }
  _tell(sent ? forwardedText : forwardFailedText);
}

// ---- Deleting ----

QCoro::Task<> MessageActionViewModel::deleteForMe(QString messageId) {
  if (!_shown()) co_return;
  const auto alive = _lifetime.guard();
  const Step step = _step();
  const QString id = messageId;
  // Must be read before the deletion, which takes the pin along; afterwards the comparison would
  // no longer show that this message was the pinned one.
  const bool wasPinned = isPinned(id);
  // The message leaves the list at once, without waiting for the source.
  _thread->removeMessageFromList(id);
  bool failed = false;
  try {
    co_await step.source->deleteMessageForMe(step.chatId, id);
  } catch (const std::exception&) {
    logCaught(lumexUiThreadLog(), "delete a message for me", std::current_exception());
    failed = true;
  }
  if (!alive || !step.shown()) co_return;
  // The message is still stored: it comes back. Its pin went with it.
  if (failed) _tell(deleteFailedText);
  // An ordinary successful deletion needs no reload, because the list is already right.
  if (failed || wasPinned) co_await step.thread->loadMessages();
}

// Unlike deleteForMe(), leaves the list alone until the source has answered, since the source may
// refuse.
QCoro::Task<> MessageActionViewModel::deleteForAll(QString messageId) {
  if (!_shown()) co_return;
  const auto alive = _lifetime.guard();
  const Step step = _step();
  const QString id = messageId;
  const bool wasPinned = isPinned(id);
  bool deleted = false;
  bool failed = false;
  try {
    deleted = co_await step.source->deleteMessageForAll(step.chatId, id);
  } catch (const std::exception&) {
    logCaught(lumexUiThreadLog(), "delete a message for all", std::current_exception());
    failed = true;
  }
  if (!alive || !step.shown()) co_return;
  if (failed) {
    _tell(deleteFailedText);
    co_return;
  }
  // False is a refusal and not an error: the message stays as it was and the user gets the reason.
  if (!deleted) {
    _tell(deleteForAllRefusedText);
    co_return;
  }
  // A pinned message needs the full reload so that the pin is refreshed too; for others, rereading
  // the one message is enough.
  if (wasPinned) {
    co_await step.thread->loadMessages();
    co_return;
  }
  const QStringList ids{id};
  co_await step.thread->reloadMessagesByIds(ids);
}

// ---- Pins ----

QCoro::Task<> MessageActionViewModel::pinMessage(QString messageId) {
  if (!_shown()) co_return;
  const std::optional<ChatMessage> message = _held(messageId);
  if (!message) co_return;
  // Trimmed, so a snippet of spaces alone counts as empty and the message is not pinned.
  const QString preview = replySnippetFor(*message).trimmed();
  if (preview.isEmpty()) {
    _tell(notPinnableText);
    co_return;
  }
  // The pin is set before the reload so that the reload can pick it up. Nothing after the wait
  // uses this object, so no guard or Step is taken.
  _thread->source().pinChatMessage(_thread->chatId(), message->id, preview);
  co_await _thread->loadMessages();
}

// Takes no message id, because the pin is looked up and removed by chat.
QCoro::Task<> MessageActionViewModel::unpin() {
  if (!_shown()) co_return;
  _thread->source().unpinChatMessage(_thread->chatId());
  co_await _thread->loadMessages();
}

// ---- Copying ----

void MessageActionViewModel::copyText(const QString& messageId) {
  if (!_shown()) return;
  const std::optional<ChatMessage> message = _held(messageId);
  // A message without text leaves the clipboard as it was, and no snack claims a copy.
  if (!message || message->text.isEmpty()) return;
  // Only a GUI application has a clipboard.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  QGuiApplication::clipboard()->setText(message->text);
  _tell(copiedText);
}

// ---- Unsent messages ----

QCoro::Task<> MessageActionViewModel::retryUnsent() {
  // Works on the whole chat: the source gets only the chat id, not a single message.
  if (!_shown()) co_return;
  const auto alive = _lifetime.guard();
  const Step step = _step();
  try {
    co_await step.source->retryUnsent(step.chatId);
  } catch (...) {
    // A send that fails again says so on its own (the thread shows the
    // send-error text); the list shows what is stored.
    logCaught(lumexUiThreadLog(), "retry unsent", std::current_exception());
  }
  if (!alive || !step.shown()) co_return;
  co_await step.thread->loadMessages();
}

QCoro::Task<> MessageActionViewModel::cancelUnsent(QString messageId) {
  if (!_shown()) co_return;
  const auto alive = _lifetime.guard();
  const Step step = _step();
  const QString id = messageId;
  // The message stays in the list until the source has answered, so a failed cancel leaves it
  // visible with its controls.
  bool failed = false;
  try {
    co_await step.source->cancelUnsent(step.chatId, id);
  } catch (const std::exception&) {
    logCaught(lumexUiThreadLog(), "cancel an unsent message", std::current_exception());
    failed = true;
  }
  if (!alive || !step.shown()) co_return;
  if (failed) {
    _tell(deleteFailedText);
  } else {
    // The thread keeps its own sending messages over a reload: this one is gone.
    step.thread->removeMessageFromList(id);
  }
  // Runs after success and failure alike, so the list ends up matching what is stored.
  co_await step.thread->loadMessages();
}

}  // namespace lumex
