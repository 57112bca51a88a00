#pragma once
// What the composer needs of the open chat thread: the message being replied
// to or edited (the thread's view state), the list that shows a sent message
// at once, and the reload after an edit. The thread's view-model provides
// it; a QObject implementing it also announces `replyEditChanged()`, and
// `postingStateChanged()` when the chat may have been blocked or unblocked.

#include <qcoro/qcorotask.h>

#include <QStringList>
#include <optional>

#include "features/chats/domain/chat_message.h"

namespace lumex {

class ChatComposerThread {
 public:
  virtual ~ChatComposerThread() = default;

  virtual std::optional<ChatMessage> composerReplyTo() const = 0;
  virtual std::optional<ChatMessage> composerEditing() const = 0;
  virtual void clearReplyAndEdit() = 0;
  // A message shown at once on send, then its stored form.
  virtual void appendOrUpdateMessage(const ChatMessage& message) = 0;
  virtual QCoro::Task<> reloadMessagesByIds(QStringList messageIds) = 0;
};

}  // namespace lumex
