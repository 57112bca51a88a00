/*
 * Implements the composer's ChatComposerSource interface with a ChatsRepository that is only
 * forward declared, so code that includes the header does not pull in the repository's own.
 */
#pragma once
// The composer's source over the chats repository.

#include <memory>

#include "ui/composer/chat_composer_source.h"

namespace lumex {

class ChatsRepository;

class ChatsRepositoryComposerSource : public ChatComposerSource {
 public:
  explicit ChatsRepositoryComposerSource(ChatsRepository& repository);
  ~ChatsRepositoryComposerSource() override;

  bool isBlocked(const QString& chatId) const override;
  bool canPostInChat(const QString& chatId) const override;
  bool isChannelChat(const QString& chatId) const override;
  ChatMessage optimisticTextMessage(const QString& chatId, const QString& messageId, const QString& text,
                                    const std::optional<QString>& replyToMessageId,
                                    const std::optional<QString>& replySnippet) const override;
  void registerPendingOutbound(const ChatMessage& message) override;
  // The optional result is the repository's, handed on unchanged, so the caller has to handle
  // nullopt as well as an exception thrown when the task is awaited.
  QCoro::Task<std::optional<ChatMessage>> sendTextMessage(QString chatId, QString text, QString messageId,
                                                          std::optional<QString> replyToMessageId,
                                                          std::optional<QString> replySnippet) override;
  QCoro::Task<bool> editMessageText(QString chatId, QString messageId, QString text) override;
  void reportTyping(const QString& chatId, bool isTyping) override;

 private:
  // Not owned: the repository must outlive this object and any send or edit task that is still
  // running.
  ChatsRepository& _repository;
};

}  // namespace lumex
