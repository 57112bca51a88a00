#pragma once
// The quoting text of a message: what a reply, a pin and the reply banner
// show of it.

#include <QString>

#include "features/chats/domain/chat_message.h"

namespace lumex {

// By kind: a poll's question, the trimmed text cut at 100 units with "…",
// a fixed word for media, the contact's name; a call entry (and a poll
// without its poll) gives its text unchanged.
QString replySnippetFor(const ChatMessage& message);

}  // namespace lumex
