#pragma once
// The routines through which the sync engine reaches the chats repository:
// the repository is built on the engine, so a constructor argument would make
// a cycle. ChatsRepository::attachSyncEngine sets them; the registry calls it
// once before first use. What the engine fetched leaves it as its signal
// (RemoteCloudDatabase::messagesFetched), not through a routine here.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "base/json/json.h"

namespace lumex {

struct FetchedWriterRights {
  bool mayWrite = true;
  bool mayWritePlain = false;
};

struct SyncEngineHooks {
  // Given every fetched server chat list.
  std::function<QCoro::Task<>(QList<Json>)> syncRemoteChatMembers;
  // Given the ids of local chats the server no longer lists.
  std::function<QCoro::Task<>(QStringList)> purgeOrphanLocalChats;
  // After each merged server message: chat id and the message.
  std::function<QCoro::Task<>(QString, Json)> handleRemoteMessageMerged;
  // Around the merges of one fetched page of a chat, also when a merge
  // fails: work that needs doing once per page rather than once per message
  // (the chat's preview) waits for the end.
  std::function<void(QString)> beginMergingPage;
  std::function<QCoro::Task<>(QString)> endMergingPage;
  // After a chat's messages were fetched.
  std::function<QCoro::Task<>(QString)> markMessagesSynced;
  // Hidden chats are skipped.
  std::function<bool(QString)> isChatHidden;
  // What a fetched message of the chat written by this user may be, from
  // what this device stored before (never from the message): the user may
  // write there at all (a direct chat's messages come from its two sides
  // only), and may write plain text (a bot in its own chat, or the account
  // itself there). Without the hook anyone may write and nobody plainly.
  std::function<QCoro::Task<FetchedWriterRights>(QString, QString)> fetchedWriterRights;
  // The chat open on screen, if any.
  std::function<std::optional<QString>()> foregroundChatId;
};

}  // namespace lumex
