#pragma once
// The chat list's source over the chats repository. The steps that belong
// to the sync engine and the app's service registry (the callbacks, the
// heavy start-up tasks, the full pull, the sync and stories notices) come in
// as hooks and signals the registry wires.

#include <functional>

#include "ui/chatlist/chat_list_source.h"

namespace lumex {

class ChatsRepository;

class ChatsRepositoryListSource : public ChatListSource {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<void()> ensureCloudCallbacks;
    std::function<void()> scheduleHeavyStartupTasksOnce;
    std::function<QCoro::Task<>()> syncChatsPull;
    std::function<bool()> messagesLoading;
  };

  explicit ChatsRepositoryListSource(ChatsRepository& repository, Hooks hooks = {},
                                     QObject* parent = nullptr);

  void ensureCloudCallbacks() override;
  void scheduleHeavyStartupTasksOnce() override;
  QCoro::Task<std::optional<QList<ChatSummary>>> readDeviceCachedChatList() override;
  QCoro::Task<QList<ChatSummary>> listChats(bool enrichDetails) override;
  QCoro::Task<QList<ChatSummary>> listArchivedChats() override;
  QCoro::Task<QList<ChatSearchHit>> searchChatContent(QString query) override;
  QCoro::Task<> syncChatsPull() override;
  QCoro::Task<> togglePinned(QString chatId) override;
  QCoro::Task<> toggleMuted(QString chatId) override;
  QCoro::Task<> toggleArchived(QString chatId) override;
  QCoro::Task<> deleteChat(QString chatId) override;
  std::optional<QString> peerUserIdForChat(const QString& chatId) const override;
  bool messagesLoading() const override { return _hooks.messagesLoading && _hooks.messagesLoading(); }

 private:
  ChatsRepository& _repository;
  Hooks _hooks;
};

}  // namespace lumex
