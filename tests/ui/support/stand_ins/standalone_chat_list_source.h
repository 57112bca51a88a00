#pragma once
// The chat list's stand-in in test windows that bring none of their own:
// nobody is signed in, so there are no chats, no hits and no stories.

#include "ui/chatlist/chat_list_source.h"
#include "ui/shell/story_source.h"

namespace lumex {

class StandaloneChatListSource : public ChatListSource, public StorySource {
  Q_OBJECT
 public:
  using ChatListSource::ChatListSource;

  void ensureCloudCallbacks() override {}
  void scheduleHeavyStartupTasksOnce() override {}
  QCoro::Task<std::optional<QList<ChatSummary>>> readDeviceCachedChatList() override;
  QCoro::Task<QList<ChatSummary>> listChats(bool enrichDetails) override;
  QCoro::Task<QList<ChatSummary>> listArchivedChats() override;
  QCoro::Task<QList<ChatSearchHit>> searchChatContent(QString query) override;
  QCoro::Task<> syncChatsPull() override;
  QCoro::Task<> togglePinned(QString chatId) override;
  QCoro::Task<> toggleMuted(QString chatId) override;
  QCoro::Task<> toggleArchived(QString chatId) override;
  QCoro::Task<> deleteChat(QString chatId) override;
  std::optional<QString> peerUserIdForChat(const QString&) const override { return std::nullopt; }

  bool hasApi() const override { return true; }
  QCoro::Task<> syncFromServer(QString activeUserId) override;
  QList<StoryBucket> listStoryBuckets(const QString&, const QString&) override { return {}; }
  QCoro::Task<> showViewer(QList<StoryBucket> buckets, int initialBucket, QString myUserId,
                           QString myDisplayName) override;
};

}  // namespace lumex
