#pragma once
// What the chat thread's composer uses to send and edit text: the chat's
// posting state, the optimistic message, the send and edit operations and
// the typing report. The service registry implements it over the chats
// repository (ChatsRepositoryComposerSource); tests give their own.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <optional>

#include "features/chats/domain/chat_message.h"

namespace lumex {

class ChatComposerSource {
 public:
  virtual ~ChatComposerSource() = default;

  virtual bool isBlocked(const QString& chatId) const = 0;
  virtual bool canPostInChat(const QString& chatId) const = 0;
  virtual bool isChannelChat(const QString& chatId) const = 0;

  // The message shown at once while the send runs.
  virtual ChatMessage optimisticTextMessage(const QString& chatId, const QString& messageId,
                                            const QString& text,
                                            const std::optional<QString>& replyToMessageId,
                                            const std::optional<QString>& replySnippet) const = 0;
  virtual void registerPendingOutbound(const ChatMessage& message) = 0;
  // Stores the message and returns it; the delivery runs on. Throws when the
  // chat refuses the post or the store fails.
  virtual QCoro::Task<std::optional<ChatMessage>> sendTextMessage(QString chatId, QString text,
                                                                  QString messageId,
                                                                  std::optional<QString> replyToMessageId,
                                                                  std::optional<QString> replySnippet) = 0;
  // False when the edit is refused (not own, not text, too old, blank).
  virtual QCoro::Task<bool> editMessageText(QString chatId, QString messageId, QString text) = 0;
  // Started without waiting; never fails.
  virtual void reportTyping(const QString& chatId, bool isTyping) = 0;
};

}  // namespace lumex
