/*
 * Answers the header's questions by asking the thread's source on each call and keeps no copy, so
 * one `changed` signal serves all the properties. start() sends a presence request, begins a chain
 * of timers and follows two source signals; stop() ends all of this.
 */
#include "ui/thread/chat_thread_header_state.h"

#include "platform/log.h"
#include "ui/thread/chat_thread_source.h"
#include "ui/thread/chat_thread_texts.h"
#include "ui/thread/chat_thread_view_model.h"
#include "ui/thread/thread_log.h"

namespace lumex {

ChatThreadHeaderState::ChatThreadHeaderState(ChatThreadViewModel& thread, Clock& clock)
    : QObject(&thread), _thread(thread), _clock(clock) {}

// stop() reads nothing from _thread. Keep it so: a child left to its parent is deleted when the
// view-model's own members are already gone.
ChatThreadHeaderState::~ChatThreadHeaderState() { stop(); }

// A channel counts as group-like too; where the two differ, as in the members label, isChannel
// must be asked as well.
bool ChatThreadHeaderState::isGroupLike() const {
  const ChatThreadSource& source = _thread.source();
  return source.isGroupChat(_thread.chatId()) || source.isChannelChat(_thread.chatId());
}
bool ChatThreadHeaderState::isChannel() const { return _thread.source().isChannelChat(_thread.chatId()); }
bool ChatThreadHeaderState::isBot() const { return _thread.source().isBotChat(_thread.chatId()); }
bool ChatThreadHeaderState::isBlocked() const { return _thread.source().isBlocked(_thread.chatId()); }
bool ChatThreadHeaderState::canPost() const { return _thread.source().canPostInChat(_thread.chatId()); }
bool ChatThreadHeaderState::isConfirmationCodes() const {
  return ChatThreadTexts::isConfirmationCodes(_thread.title());
}
bool ChatThreadHeaderState::peerTyping() const { return _thread.source().isTyping(_thread.chatId()); }

QString ChatThreadHeaderState::avatarText() const {
  return _thread.source().chatAvatar(_thread.chatId(), _thread.title(), isChannel(), isGroupLike());
}

QString ChatThreadHeaderState::peerUserId() const {
  return _thread.source().peerUserIdForChat(_thread.chatId()).value_or(QString());
}

QString ChatThreadHeaderState::presenceLabel() const {
  const ChatThreadSource& source = _thread.source();
  const QString chatId = _thread.chatId();
  // A group or channel has no one presence: its header counts its members.
  if (isGroupLike()) return ChatThreadTexts::membersLabel(source.memberCount(chatId), isChannel());
  // Filled by position, and several fields are plain flags, so a changed order would compile and
  // show the wrong label.
  const PeerPresenceInput peer{isConfirmationCodes(), isBot(), source.isTyping(chatId),
                               source.isOnline(chatId), source.lastSeen(chatId)};
  return ChatThreadTexts::peerPresenceLabel(peer, _clock);
}

// Meant to run once per opening: a second call would add the subscriptions again and emit
// `changed` twice for each notice.
void ChatThreadHeaderState::start() {
  fireAndForget(lumexUiThreadLog(), "refresh presence", _refreshPresence());
  _schedulePresenceTick();
  ChatThreadSource* source = &_thread.source();
  const auto forThisChat = [this](const QString& chatId) {
    if (chatId == _thread.chatId()) emit changed();
  };
  _subscriptions << connect(source, &ChatThreadSource::peerPresenceChanged, this, forThisChat);
  _subscriptions << connect(source, &ChatThreadSource::peerTypingChanged, this, forThisChat);
}

void ChatThreadHeaderState::stop() {
  _presenceTimer.reset();
  for (const QMetaObject::Connection& connection : std::as_const(_subscriptions)) disconnect(connection);
  _subscriptions.clear();
  // A presence request still under way finds its guard ended and emits nothing.
  _lifetime.end();
}

QCoro::Task<> ChatThreadHeaderState::_refreshPresence() {
  // A group has no single peer to ask about. The timer still ticks for it, but each tick ends
  // here.
  if (isGroupLike()) co_return;
  const auto alive = _lifetime.guard();
  const QString chatId = _thread.chatId();
  co_await _thread.source().refreshPeerPresence(chatId);
  if (!alive) co_return;
  emit changed();
}

void ChatThreadHeaderState::_schedulePresenceTick() {
  _presenceTimer = _clock.startTimer(presencePeriod, this, [this]() {
    // Each timer starts the next, so returning here ends the chain. While open, requests go out at
    // 0, 30 and 60 seconds, without waiting for the previous answer.
    if (!_thread.isOpen()) return;
    fireAndForget(lumexUiThreadLog(), "refresh presence", _refreshPresence());
    _schedulePresenceTick();
  });
}

}  // namespace lumex
