#pragma once
// What the chat list and the archive read and change: the chat rows, the
// device snapshot, the content search, the full pull, the per-chat toggles,
// and the change notices they reload on. The service registry implements it
// over the chats repository (ChatsRepositoryListSource); tests give their own.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "features/chats/domain/chat_search_hit.h"
#include "features/chats/domain/chat_summary.h"

namespace lumex {

class ChatListSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Installs the sync engine's callbacks; nothing after the first time.
  virtual void ensureCloudCallbacks() = 0;
  // The heavy start-up tasks run once per sign-in.
  virtual void scheduleHeavyStartupTasksOnce() = 0;

  // The list cached on the device for the current user, or none.
  virtual QCoro::Task<std::optional<QList<ChatSummary>>> readDeviceCachedChatList() = 0;
  // Non-archived chats. With `enrichDetails` the unread counts are counted
  // and stale previews refreshed in the background (announced on
  // chatPreviewsUpdated).
  virtual QCoro::Task<QList<ChatSummary>> listChats(bool enrichDetails) = 0;
  virtual QCoro::Task<QList<ChatSummary>> listArchivedChats() = 0;
  virtual QCoro::Task<QList<ChatSearchHit>> searchChatContent(QString query) = 0;
  // One full pull of the server's chats and events.
  virtual QCoro::Task<> syncChatsPull() = 0;

  virtual QCoro::Task<> togglePinned(QString chatId) = 0;
  virtual QCoro::Task<> toggleMuted(QString chatId) = 0;
  virtual QCoro::Task<> toggleArchived(QString chatId) = 0;
  virtual QCoro::Task<> deleteChat(QString chatId) = 0;

  // The stored peer of a direct chat; none for others.
  virtual std::optional<QString> peerUserIdForChat(const QString& chatId) const = 0;
  // Whether the messages stored on the device are still being read: a
  // content search meanwhile waits for them (announced on
  // messagesLoadingChanged).
  virtual bool messagesLoading() const { return false; }

 signals:
  // Some chat (or, without an id, any chat) changed through a sync.
  void chatSynced(const std::optional<QString>& chatId);
  void chatPreviewsUpdated();
  // Stories may have changed on the server.
  void storiesChanged();
  // The stories held in memory changed: the strip is rebuilt from them.
  void storiesStoreChanged();
  void messagesLoadingChanged();
};

}  // namespace lumex
