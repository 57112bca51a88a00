#pragma once
// One message as the chat thread shows it, with its content kind, delivery
// state, poll and contact card. Plain values: a change makes a new message.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

#include "base/containers/ordered_map.h"
#include "features/chats/domain/call_record.h"

namespace lumex {

enum class ChatMessageKind {
  text,
  photoAlbum,
  video,
  document,
  audio,
  voice,
  videoNote,
  poll,
  call,
  contact
};

// Ordered: an own message's status only ever moves forward.
enum class MessageDeliveryStatus { sending, sent, delivered, read };

// The value's own name ("photoAlbum", "read"), as stored and as written into
// media bodies.
QString nameOf(ChatMessageKind kind);
QString nameOf(MessageDeliveryStatus status);
std::optional<MessageDeliveryStatus> deliveryStatusFromName(const QString& name);
// The printed form: "ChatMessageKind.video", "MessageDeliveryStatus.read".
QString toString(ChatMessageKind kind);
QString toString(MessageDeliveryStatus status);

struct ChatPoll {
  QString question;
  QStringList options;
  PollVotes votes;

  friend bool operator==(const ChatPoll&, const ChatPoll&) = default;
};

struct SharedContact {
  QString phone;
  QString name;
  std::optional<QString> userId;
  std::optional<QString> avatar;

  friend bool operator==(const SharedContact&, const SharedContact&) = default;
};

struct ChatMessage {
  QString id;
  QString chatId;
  QString senderId;
  QString text;
  QDateTime createdAt;
  bool isDeletedForMe = false;
  bool isDeletedForAll = false;
  bool isSystem = false;
  bool isForwarded = false;
  MessageDeliveryStatus deliveryStatus = MessageDeliveryStatus::sending;
  ChatMessageKind kind = ChatMessageKind::text;
  QStringList mediaItems;
  std::optional<QString> fileName;
  bool isUnsent = false;
  std::optional<QDateTime> sentAt;
  std::optional<QDateTime> deliveredAt;
  std::optional<QDateTime> readAt;
  std::optional<qint64> voiceDurationSeconds;
  std::optional<QString> voiceRef;
  std::optional<QString> videoNotePath;
  std::optional<QString> replyToMessageId;
  std::optional<QString> replySnippet;
  std::optional<QDateTime> editedAt;
  ReactionMap reactions;
  std::optional<ChatPoll> poll;
  std::optional<CallRecord> call;
  std::optional<SharedContact> sharedContact;
  bool isPendingDecrypt = false;

  // The lower-cased text the in-chat search matches: the text, the reply
  // snippet when present (also when empty) and the poll's question and options,
  // joined by single spaces.
  QString searchableText() const;

  // The same message with other reactions.
  ChatMessage copyWith(ReactionMap newReactions) const;

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// Local time of a stored milliseconds-since-epoch value.
QDateTime localTimeFromMillis(qint64 millis);

}  // namespace lumex
