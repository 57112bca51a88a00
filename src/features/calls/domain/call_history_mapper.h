#pragma once
// A call log row as a chat message of kind call, so that a chat thread shows
// the chat's calls between its messages.

#include <QString>

#include "features/calls/domain/call_history_entry.h"
#include "features/chats/domain/chat_message.h"

namespace lumex {

class CallHistoryMapper {
 public:
  CallHistoryMapper() = delete;

  // Sent by `ownUserId` when the call was outgoing, else by the peer.
  static ChatMessage toChatMessage(const CallHistoryEntry& entry, const QString& ownUserId);
};

}  // namespace lumex
