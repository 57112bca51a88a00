/*
 * Records what the composer sends, edits and reports, and answers its permission questions from
 * plain flags. A send or an edit first waits at the gate if one is set and closed, then throws the
 * set error, and only then is recorded, so a failed one leaves no entry. A send that succeeds
 * answers with the same message the composer would show while waiting, now marked as sent.
 */
#pragma once
// The composer's source for app tests: records sends, edits and typing
// reports; a gate holds a send until the test lets it go on, and a set
// error makes the next send or edit throw.

#include <qcoro/qcorosignal.h>

#include <QStringList>
#include <exception>
#include <stdexcept>

#include "tests/ui/support/fake_shell_services.h"
#include "ui/composer/chat_composer_source.h"

namespace lumex::test {

class FakeComposerSource : public ChatComposerSource {
 public:
  struct Sent {
    QString chatId;
    QString text;
    QString messageId;
    std::optional<QString> replyToMessageId;
    std::optional<QString> replySnippet;
  };

  bool blocked = false;
  bool mayPost = true;
  bool channel = false;
  bool editAccepted = true;
  // Not owned; null means no waiting. The gate has to live until the calls waiting on it have gone
  // on.
  Gate* gate = nullptr;
  // Stays set after a throw, so sends and edits keep failing until the test clears it.
  std::exception_ptr error;
  QList<Sent> sent;
  QList<ChatMessage> pending;
  QStringList edits;
  QList<bool> typing;

  bool isBlocked(const QString&) const override { return blocked; }
  bool canPostInChat(const QString&) const override { return mayPost; }
  bool isChannelChat(const QString&) const override { return channel; }
  ChatMessage optimisticTextMessage(const QString& chatId, const QString& messageId, const QString& text,
                                    const std::optional<QString>& replyToMessageId,
                                    const std::optional<QString>& replySnippet) const override {
    ChatMessage message;
    message.id = messageId;
    message.chatId = chatId;
    message.senderId = QStringLiteral("u1");
    // The message text is trimmed, while the sent record keeps the text as it was passed: " hi "
    // shows as "hi" but is recorded with its spaces.
    message.text = text.trimmed();
    message.createdAt = QDateTime::currentDateTime();
    message.replyToMessageId = replyToMessageId;
    message.replySnippet = replySnippet;
    return message;
  }
  void registerPendingOutbound(const ChatMessage& message) override { pending.append(message); }
  QCoro::Task<std::optional<ChatMessage>> sendTextMessage(QString chatId, QString text, QString messageId,
                                                          std::optional<QString> replyToMessageId,
                                                          std::optional<QString> replySnippet) override {
    Gate* held = gate;
    // An open gate is passed without waiting, because its signal has already gone out and the call
    // would hang.
    if (held && !held->open) co_await qCoro(held, &Gate::released);
    // Read after the wait, so a test can hold a send first and then choose whether it fails.
    const std::exception_ptr failure = error;
    if (failure) std::rethrow_exception(failure);
    sent.append({chatId, text, messageId, replyToMessageId, replySnippet});
    std::optional<ChatMessage> stored =
        optimisticTextMessage(chatId, messageId, text, replyToMessageId, replySnippet);
    stored->deliveryStatus = MessageDeliveryStatus::sent;
    co_return stored;
  }
  QCoro::Task<bool> editMessageText(QString chatId, QString messageId, QString text) override {
    Gate* held = gate;
    if (held && !held->open) co_await qCoro(held, &Gate::released);
    const std::exception_ptr failure = error;
    if (failure) std::rethrow_exception(failure);
    // Recorded even when editAccepted is false and the edit is answered as refused.
    edits << chatId + "/" + messageId + "/" + text;
    const bool accepted = editAccepted;
    co_return accepted;
  }
  void reportTyping(const QString&, bool isTyping) override { typing.append(isTyping); }
};

}  // namespace lumex::test
