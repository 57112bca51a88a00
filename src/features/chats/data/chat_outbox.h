#pragma once
// The user's messages on their way out: those being sent now, those whose
// send failed (the unsent map, in the order they failed), and the delivery
// status of each own message, which never falls.

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

#include "base/containers/ordered_map.h"
#include "features/chats/domain/chat_message.h"
#include "platform/clock.h"

namespace lumex {

class ChatsSharedState;

class ChatOutbox {
 public:
  struct UnsentEntry {
    QString chatId;
    QString plaintext;
  };
  struct OutboundDelivery {
    MessageDeliveryStatus status = MessageDeliveryStatus::sent;
    std::optional<QDateTime> deliveredAt;
    std::optional<QDateTime> readAt;
  };

  ChatOutbox(ChatsSharedState& state, Clock& clock);

  void registerPendingOutbound(const ChatMessage& message);
  void unregisterPendingOutbound(const QString& chatId, const QString& messageId);
  bool isUnsent(const QString& messageId) const { return unsentOutbound.contains(messageId); }

  // Callers have loaded the metadata: every send path and status handler
  // waits for the load before it gets here.
  void setOutboundDelivery(const QString& messageId, MessageDeliveryStatus status,
                           std::optional<qint64> readAtMillis = std::nullopt);
  void recordOutboundSendResult(const QString& messageId, const std::optional<QString>& remoteId);
  OutboundDelivery outboundDeliveryFor(const QString& messageId, qint64 createdAtMillis) const;
  static std::optional<MessageDeliveryStatus> parseDeliveryStatus(const QString& name);

  bool hasWork() const { return !pendingOutbound.isEmpty() || !outboundInFlight.isEmpty(); }
  // The account was left: what it was sending is no longer this user's.
  void clear();

  // Messages shown while their send runs, by chat.
  QHash<QString, OrderedMap<QString, ChatMessage>> pendingOutbound;
  // In the order the sends failed: a retry sends them in that order.
  OrderedMap<QString, UnsentEntry> unsentOutbound;
  // Messages whose background send runs now (first send or retry).
  QSet<QString> outboundInFlight;

 private:
  ChatsSharedState& _s;
  Clock& _clock;
};

}  // namespace lumex
