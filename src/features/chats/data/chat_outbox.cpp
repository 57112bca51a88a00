/*
 * Keeps two records of outgoing messages: the ones being sent, held in memory by chat, and a
 * delivery status with its times, held in the shared metadata. Send results and status reports
 * meet in one setter, which drops a step backwards, stamps the time and saves. Reading goes the
 * other way and fills in defaults where the metadata knows nothing of a message.
 */
#include "features/chats/data/chat_outbox.h"

#include "features/chats/data/chats_shared_state.h"

namespace lumex {

namespace {

// Statuses are compared by their enum values, so the enumerators must stay in the order in which a
// message advances.
int rankOf(MessageDeliveryStatus status) { return static_cast<int>(status); }

}  // namespace

ChatOutbox::ChatOutbox(ChatsSharedState& state, Clock& clock) : _s(state), _clock(clock) {}

void ChatOutbox::registerPendingOutbound(const ChatMessage& message) {
  pendingOutbound[message.chatId].insert(message.id, message);
}

void ChatOutbox::unregisterPendingOutbound(const QString& chatId, const QString& messageId) {
  auto it = pendingOutbound.find(chatId);
  if (it == pendingOutbound.end()) return;
  it->remove(messageId);
  // An emptied chat must go, because hasWork() looks only at whether the outer hash is empty.
  if (it->isEmpty()) pendingOutbound.erase(it);
}

void ChatOutbox::recordOutboundSendResult(const QString& messageId, const std::optional<QString>& remoteId) {
  // A send without a remote id stays at sending. Once it is no longer in flight, ChatReader takes
  // such a message for a failed one.
  const bool sent = remoteId && !remoteId->isEmpty();
  setOutboundDelivery(messageId, sent ? MessageDeliveryStatus::sent : MessageDeliveryStatus::sending);
}

std::optional<MessageDeliveryStatus> ChatOutbox::parseDeliveryStatus(const QString& name) {
  return deliveryStatusFromName(name);
}

void ChatOutbox::setOutboundDelivery(const QString& messageId, MessageDeliveryStatus status,
                                     std::optional<qint64> readAtMillis) {
  // Callers have loaded the metadata: every send path and status handler
  // waits for the load before it gets here.
  const auto current = parseDeliveryStatus(_s.meta.messageDeliveryStatus.valueOr(messageId, QString()))
                           .value_or(MessageDeliveryStatus::sending);
  // An equal status passes, so a repeated report writes its time again.
  if (rankOf(status) < rankOf(current)) return;
  _s.meta.messageDeliveryStatus.insert(messageId, nameOf(status));
  const qint64 now = _clock.nowMillis();
  if (status == MessageDeliveryStatus::delivered) _s.meta.messageDeliveredAt.insert(messageId, now);
  if (readAtMillis) {
    _s.meta.messageReadAt.insert(messageId, *readAtMillis);
  } else if (status == MessageDeliveryStatus::read) {
    _s.meta.messageReadAt.insert(messageId, now);
  }
  _s.meta.saveDeliveryState();
}

ChatOutbox::OutboundDelivery ChatOutbox::outboundDeliveryFor(const QString& messageId,
                                                             qint64 createdAtMillis) const {
  OutboundDelivery delivery;
  // A message without a record reads as sent, while the setter starts it from sending so that a
  // first status is not refused.
  delivery.status = parseDeliveryStatus(_s.meta.messageDeliveryStatus.valueOr(messageId, QString()))
                        .value_or(MessageDeliveryStatus::sent);
  if (const qint64* delivered = _s.meta.messageDeliveredAt.find(messageId)) {
    delivery.deliveredAt = localTimeFromMillis(*delivered);
  } else if (delivery.status == MessageDeliveryStatus::delivered ||
             delivery.status == MessageDeliveryStatus::read) {
    // A message read without a recorded delivery still gets a delivery time: its creation time.
    delivery.deliveredAt = localTimeFromMillis(createdAtMillis);
  }
  if (const qint64* read = _s.meta.messageReadAt.find(messageId))
    delivery.readAt = localTimeFromMillis(*read);
  return delivery;
}

void ChatOutbox::clear() {
  pendingOutbound.clear();
  unsentOutbound.clear();
  outboundInFlight.clear();
}

}  // namespace lumex
