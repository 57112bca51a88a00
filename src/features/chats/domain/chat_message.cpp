/*
 * Maps message kinds and delivery states to their stored names and back, and derives search text,
 * copies with new reactions and local times from message data. The two name tables are indexed by
 * enum value, and both the short and the printed forms come from them.
 */
#include "features/chats/domain/chat_message.h"

#include <array>

namespace lumex {

namespace {

// The order must match ChatMessageKind, since nameOf uses the numeric value as index: photoAlbum
// is 1 and reads the second name. A kind beyond the table makes at() throw std::out_of_range.
constexpr std::array<const char*, 10> kKindNames = {"text",  "photoAlbum", "video", "document", "audio",
                                                    "voice", "videoNote",  "poll",  "call",     "contact"};
constexpr std::array<const char*, 4> kStatusNames = {"sending", "sent", "delivered", "read"};

}  // namespace

QString nameOf(ChatMessageKind kind) { return QString::fromLatin1(kKindNames.at(static_cast<size_t>(kind))); }

QString nameOf(MessageDeliveryStatus status) {
  return QString::fromLatin1(kStatusNames.at(static_cast<size_t>(status)));
}

// The match is exact and case-sensitive: "read" is at index 3 and gives read, while "Read" gives
// nothing.
std::optional<MessageDeliveryStatus> deliveryStatusFromName(const QString& name) {
  for (size_t i = 0; i < kStatusNames.size(); ++i) {
    if (name == QLatin1String(kStatusNames[i])) return static_cast<MessageDeliveryStatus>(i);
  }
  return std::nullopt;
}

QString toString(ChatMessageKind kind) { return QStringLiteral("ChatMessageKind.") + nameOf(kind); }

QString toString(MessageDeliveryStatus status) {
  return QStringLiteral("MessageDeliveryStatus.") + nameOf(status);
}

QString ChatMessage::searchableText() const {
  QStringList pieces{text};
  if (replySnippet) pieces.append(*replySnippet);
  if (poll) {
    pieces.append(poll->question);
    pieces.append(poll->options);
  }
  // QString::toLower is locale-independent Unicode lower case.
  return pieces.join(QLatin1Char(' ')).toLower();
}

ChatMessage ChatMessage::copyWith(ReactionMap newReactions) const {
  ChatMessage copy = *this;
  copy.reactions = std::move(newReactions);
  return copy;
}

QDateTime localTimeFromMillis(qint64 millis) { return QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime); }

}  // namespace lumex
