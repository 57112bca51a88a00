/*
 * Builds a chat message from a call log entry, with the label text already rendered and the raw
 * call facts attached beside it.
 */
#include "features/calls/domain/call_history_mapper.h"

#include "features/calls/domain/call_history_formatter.h"

namespace lumex {

ChatMessage CallHistoryMapper::toChatMessage(const CallHistoryEntry& entry, const QString& ownUserId) {
  ChatMessage message;
  message.id = QStringLiteral("call_") + entry.id;
  message.chatId = entry.chatId;
  message.senderId = entry.isOutgoing ? ownUserId : entry.peerUserId;
  message.text = CallHistoryFormatter::entryLabel(entry);
  message.createdAt = entry.startedAt;
  message.sentAt = entry.startedAt;
  message.deliveryStatus = MessageDeliveryStatus::delivered;
  message.kind = ChatMessageKind::call;
  // An absent duration becomes 0 here; the formatter shows neither, so a label made from this
  // record still matches message.text.
  message.call = CallRecord{entry.isOutgoing, entry.video, entry.status, entry.durationSec.value_or(0)};
  return message;
}

}  // namespace lumex
