#pragma once
// Change notices for an open chat thread: messages the sync fetched, and
// messages that background decryption made readable.

#include <QList>
#include <QString>
#include <QStringList>

#include "features/chats/domain/chat_message.h"

namespace lumex {

struct ChatMessageSyncEvent {
  QString chatId;
  // Never empty.
  QStringList messageIds;

  friend bool operator==(const ChatMessageSyncEvent&, const ChatMessageSyncEvent&) = default;
};

struct DecryptedChatMessages {
  QString chatId;
  // All of that chat.
  QList<ChatMessage> messages;

  friend bool operator==(const DecryptedChatMessages&, const DecryptedChatMessages&) = default;
};

// What the server says changed in a group or channel.
enum class GroupServerChange { created, updated, memberJoined, memberLeft, memberKicked };

}  // namespace lumex
