#pragma once
// The sync engine between the server's chat API and the local message file.
// It reaches the chats repository and the registry only through the callbacks
// below, which the registry sets once before first use: the repository is
// built on the engine, so a constructor argument would make a cycle.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/json/json.h"
#include "platform/clock.h"

namespace lumex {

class AuthSessionRepository;
class E2eeMessageCrypto;
class KorvoApi;
class LocalChatsDatabase;

class RemoteCloudDatabase {
 public:
  RemoteCloudDatabase(KorvoApi& api, AuthSessionRepository& auth, LocalChatsDatabase& localDb,
                      E2eeMessageCrypto& crypto, Clock& clock = Clock::system());
  RemoteCloudDatabase(const RemoteCloudDatabase&) = delete;
  RemoteCloudDatabase& operator=(const RemoteCloudDatabase&) = delete;

  // Given every fetched server chat list.
  std::function<QCoro::Task<>(QList<Json>)> syncRemoteChatMembers;
  // Given the ids of local chats the server no longer lists.
  std::function<QCoro::Task<>(QStringList)> purgeOrphanLocalChats;
  // After each merged server message: chat id and the message.
  std::function<QCoro::Task<>(QString, Json)> handleRemoteMessageMerged;
  // After a chat's messages were fetched.
  std::function<QCoro::Task<>(QString)> markMessagesSynced;
  // A chat id and the ids of the messages fetched for it.
  std::function<void(QString, QStringList)> onMessagesFetched;
  // Hidden chats are skipped.
  std::function<bool(QString)> isChatHidden;
  // The chat open on screen, if any.
  std::function<std::optional<QString>()> foregroundChatId;
  // The creation time of a chat's newest local message.
  std::function<QCoro::Task<std::optional<QDateTime>>(QString)> messageSyncSinceCursor;

  // Tells the user's other devices there is something to fetch: posts the
  // client-sync state event when an account is signed in. A failed post
  // reaches the caller.
  QCoro::Task<> syncChatsPush();

  // The notice itself, {"event":"client_sync","at":<local time>}.
  Json clientSyncPayload() const;
  // Local time as "yyyy-MM-ddTHH:mm:ss.zzz", with three more digits of
  // microseconds only when they are not zero; no zone designator.
  static QString localIsoWithoutZone(qint64 epochMicros);

  KorvoApi& api() { return _api; }
  AuthSessionRepository& auth() { return _auth; }
  LocalChatsDatabase& localDb() { return _localDb; }
  E2eeMessageCrypto& crypto() { return _crypto; }

 private:
  KorvoApi& _api;
  AuthSessionRepository& _auth;
  LocalChatsDatabase& _localDb;
  E2eeMessageCrypto& _crypto;
  Clock& _clock;
};

}  // namespace lumex
