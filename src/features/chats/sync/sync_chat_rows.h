#pragma once
// Chat rows from the server's chat lists: a chat's row and its members
// stored from the list, and the chats whose rows a pull running now stored
// already, so syncing their messages does not ask for the list again.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>
#include <QString>
#include <memory>

#include "base/json/json.h"
#include "features/chats/sync/sync_shared_state.h"
#include "platform/lifetime.h"

namespace lumex {

class SyncChatRows {
 public:
  explicit SyncChatRows(SyncSharedState& state);

  // The id of a server chat summary, or empty.
  static QString chatIdOf(const Json& chat);

  // Stores the chat's row from its server summary, keeping the preview and
  // time of a row stored already; false for a summary without an id.
  QCoro::Task<bool> upsertRemoteChatSummary(Json chat);
  QCoro::Task<bool> localHasChat(QString chatId);
  QCoro::Task<QList<Json>> fetchChatListAndSyncMembers();
  // Syncs the members of the listed chats and stores the chat's row when the
  // server lists it; false for the vault.
  QCoro::Task<bool> refreshChatRow(QString chatId);

  // Held by a pull while it runs: the chats whose rows and members it stored
  // from the chat list it fetched (none of them is the vault), for the
  // account it stored them for (a pull of an account switched away from may
  // still be unwinding).
  class RefreshedInPull {
   public:
    RefreshedInPull(SyncChatRows& rows, std::shared_ptr<const QSet<QString>> chatIds);
    ~RefreshedInPull();
    RefreshedInPull(const RefreshedInPull&) = delete;
    RefreshedInPull& operator=(const RefreshedInPull&) = delete;

   private:
    SyncChatRows& _rows;
    // A pull stopped by the engine's end unwinds after it.
    Lifetime::Guard _engine;
    std::shared_ptr<const QSet<QString>> _chatIds;
  };

 private:
  bool _refreshedInPull(const QString& chatId) const;

  SyncSharedState& _s;
  struct PullRows {
    std::shared_ptr<const QSet<QString>> chatIds;
    // Ends with the account the pull stored them for.
    SyncGuard alive;
  };
  // One entry per pull running.
  QList<PullRows> _refreshedInPulls;
};

}  // namespace lumex
