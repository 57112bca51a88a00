/*
 * Lets the thread screen work with one QObject, whichever of the repository, the cloud database or
 * a hook answers a call. Calls go down through the overridden methods, and news comes back through
 * signals inherited from ChatThreadSource, which the constructor connects. Tasks are to be awaited
 * by the caller; the const queries return at once.
 */
#pragma once
// The chat thread's source over the chats repository and the sync engine,
// whose signals of decrypted, sent and fetched messages it passes on. What
// belongs to the service registry (the foreground chat of every service, the
// call log, scheduled items, send error texts, the chat-state, reaction and
// presence notices) comes in as hooks and signals the registry wires.

#include <functional>

#include "ui/thread/chat_thread_source.h"

namespace lumex {

class ChatsRepository;
class RemoteCloudDatabase;

class ChatsRepositoryThreadSource : public ChatThreadSource {
  Q_OBJECT
 public:
  // Moved into the source by the constructor and not changed afterwards, so a callable left empty
  // stays empty for the life of the source. Each is tested before use, which makes all of them
  // optional.
  struct Hooks {
    // Without it the repository's own foreground chat is set.
    std::function<void(std::optional<QString>)> setForegroundChat;
    // Without it there are no call entries.
    std::function<QList<ChatMessage>(const QString& chatId)> callEntries;
    // Receives the exception of the failed send; without it one fixed text serves for every error.
    std::function<QString(std::exception_ptr)> sendErrorText;
    // Without it the list of contacts is empty.
    std::function<QList<ContactEntry>()> savedContacts;
    // Without it a call is refused.
    std::function<QCoro::Task<>(QString chatId, QString peerName, bool video)> startCall;
    // A fixed setting that hasServer() returns as it is, not a live state of the connection.
    bool hasServer = true;
  };

  // The hooks have no default here, so a caller with nothing to wire still passes an empty Hooks.
  ChatsRepositoryThreadSource(ChatsRepository& repository, RemoteCloudDatabase& cloud, Hooks hooks,
                              QObject* parent = nullptr);

  QString ownId() const override;
  bool hasServer() const override { return _hooks.hasServer; }
  bool isGroupChat(const QString& chatId) const override;
  bool isChannelChat(const QString& chatId) const override;
  int memberCount(const QString& chatId) const override;
  bool isBotChat(const QString& chatId) const override;
  bool isBlocked(const QString& chatId) const override;
  bool canPostInChat(const QString& chatId) const override;
  QCoro::Task<std::optional<QString>> storedChatTitle(QString chatId) override;
  QString chatAvatar(const QString& chatId, const QString& title, bool isChannel,
                     bool isGroup) const override;
  bool isOnline(const QString& chatId) const override;
  bool isTyping(const QString& chatId) const override;
  std::optional<QDateTime> lastSeen(const QString& chatId) const override;

  QCoro::Task<QList<ChatMessage>> listMessages(QString chatId) override;
  QCoro::Task<QList<ChatMessage>> listMessagesByIds(QString chatId, QStringList messageIds) override;
  QCoro::Task<QStringList> listLocalMessageIdsBefore(QString chatId, QDateTime before) override;
  QCoro::Task<QStringList> listUnreadIncomingMessageIds(QString chatId) override;
  QCoro::Task<> markChatAsRead(QString chatId) override;
  void setForegroundChat(std::optional<QString> chatId) override;
  QCoro::Task<bool> needsRemoteMessageSync(QString chatId) override;
  QCoro::Task<QStringList> syncChatMessages(QString chatId) override;
  QCoro::Task<QStringList> loadOlderChatMessages(QString chatId, QDateTime before) override;
  QCoro::Task<std::optional<QString>> pinnedMessageText(QString chatId) override;
  QList<ChatMessage> callEntries(const QString& chatId) override;
  QCoro::Task<> refreshPeerPresence(QString chatId) override;
  // Takes an exception_ptr so that any exception type fits; a caller gets one from
  // std::current_exception() inside its catch block.
  QString sendErrorText(std::exception_ptr error) const override;
  std::optional<QString> peerUserIdForChat(const QString& chatId) const override;
  QList<ContactEntry> savedContacts() const override;
  QCoro::Task<> clearChatHistory(QString chatId) override;
  QCoro::Task<> startCall(QString chatId, QString peerName, bool video) override;

  QCoro::Task<bool> forwardChatMessage(QString sourceChatId, ChatMessage message,
                                       QString targetChatId) override;
  QCoro::Task<bool> deleteMessageForAll(QString chatId, QString messageId) override;
  QCoro::Task<> deleteMessageForMe(QString chatId, QString messageId) override;
  QCoro::Task<> toggleMessageReaction(QString chatId, QString emoji, QString messageId) override;
  void pinChatMessage(const QString& chatId, const QString& messageId, const QString& preview) override;
  void unpinChatMessage(const QString& chatId) override;
  std::optional<QString> pinnedMessageId(const QString& chatId) const override;
  QCoro::Task<> retryUnsent(QString chatId) override;
  QCoro::Task<> cancelUnsent(QString chatId, QString messageId) override;

 private:
  // Neither the repository nor the cloud database is owned; both must outlive this source and its
  // running tasks.
  ChatsRepository& _repository;
  RemoteCloudDatabase& _cloud;
  Hooks _hooks;
};

}  // namespace lumex
