/*
 * Implements the thread source interface with constants and empty results, adding no fields of its
 * own. Plain questions are answered inline here, while the operations that return tasks are
 * defined as coroutines in the source file. Since nothing is stored, no call changes what a later
 * one returns, and the methods need no particular order.
 */
#pragma once
// The chat thread's source while no service registry is installed: no
// messages, no server, a direct chat nobody is typing in, no calls.

#include "ui/thread/chat_thread_source.h"

namespace lumex {

// The inherited constructors are used as they are, as there is nothing here to set up.
class StandaloneChatThreadSource : public ChatThreadSource {
  Q_OBJECT
 public:
  using ChatThreadSource::ChatThreadSource;

  // A fixed, non-empty id, the same in every instance.
  QString ownId() const override { return QStringLiteral("me"); }
  // Goes together with the sync methods below, which report nothing to fetch and bring no ids.
  bool hasServer() const override { return false; }
  bool isGroupChat(const QString&) const override { return false; }
  bool isChannelChat(const QString&) const override { return false; }
  bool isBotChat(const QString&) const override { return false; }
  bool isBlocked(const QString&) const override { return false; }
  // Posting is allowed even though there is no server, so a caller can't take this answer as a
  // sign that a message can be delivered.
  bool canPostInChat(const QString&) const override { return true; }
  QString chatAvatar(const QString& chatId, const QString& title, bool isChannel,
                     bool isGroup) const override;
  bool isOnline(const QString&) const override { return false; }
  bool isTyping(const QString&) const override { return false; }
  // No value means the time is unknown, which differs from a peer seen at some date; together with
  // the false answer of isOnline it leaves no presence to show.
  std::optional<QDateTime> lastSeen(const QString&) const override { return std::nullopt; }

  // The task methods take their arguments by value: a coroutine keeps its own copies, while a
  // reference could dangle once a caller's temporary is gone.
  QCoro::Task<QList<ChatMessage>> listMessages(QString chatId) override;
  QCoro::Task<QList<ChatMessage>> listMessagesByIds(QString chatId, QStringList messageIds) override;
  QCoro::Task<QStringList> listLocalMessageIdsBefore(QString chatId, QDateTime before) override;
  QCoro::Task<QStringList> listUnreadIncomingMessageIds(QString chatId) override;
  QCoro::Task<> markChatAsRead(QString chatId) override;
  // The foreground chat is not remembered, and no other method here depends on it.
  void setForegroundChat(std::optional<QString>) override {}
  QCoro::Task<bool> needsRemoteMessageSync(QString chatId) override;
  QCoro::Task<QStringList> syncChatMessages(QString chatId) override;
  QCoro::Task<QStringList> loadOlderChatMessages(QString chatId, QDateTime before) override;
  QCoro::Task<std::optional<QString>> pinnedMessageText(QString chatId) override;
  QList<ChatMessage> callEntries(const QString&) override { return {}; }
  QCoro::Task<> refreshPeerPresence(QString chatId) override;
  QString sendErrorText(std::exception_ptr) const override;
  // No peer id is known even though the chat counts as a direct one, so callers must handle a
  // direct chat without a peer.
  std::optional<QString> peerUserIdForChat(const QString&) const override { return std::nullopt; }
  QList<ContactEntry> savedContacts() const override { return {}; }
  QCoro::Task<> clearChatHistory(QString chatId) override;
  // Refused: there is no call service.
  QCoro::Task<> startCall(QString chatId, QString peerName, bool video) override;
  // No messages, so nothing to act on.
  QCoro::Task<bool> forwardChatMessage(QString sourceChatId, ChatMessage message,
                                       QString targetChatId) override;
  // Deleting for all reports false, while deleting for oneself has no result and just finishes.
  QCoro::Task<bool> deleteMessageForAll(QString chatId, QString messageId) override;
  QCoro::Task<> deleteMessageForMe(QString chatId, QString messageId) override;
  QCoro::Task<> toggleMessageReaction(QString chatId, QString emoji, QString messageId) override;
  void pinChatMessage(const QString&, const QString&, const QString&) override {}
  void unpinChatMessage(const QString&) override {}
  // Stays empty even after pinChatMessage, which stores nothing.
  std::optional<QString> pinnedMessageId(const QString&) const override { return std::nullopt; }
  QCoro::Task<> retryUnsent(QString chatId) override;
  QCoro::Task<> cancelUnsent(QString chatId, QString messageId) override;
};

}  // namespace lumex
