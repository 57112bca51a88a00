#pragma once
// Who the user is and what each chat is: the own id, the stored chat
// metadata, avatars, the peer of a direct chat and the members and roles a
// server chat names.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "base/json/json.h"
#include "features/chats/sync/sync_engine_hooks.h"

namespace lumex {

class AccountRepository;
class AuthSessionRepository;
class ChatsSharedState;
class KorvoApi;
class LocalChatsDatabase;

class ChatDirectory {
 public:
  ChatDirectory(ChatsSharedState& state, AccountRepository& account, AuthSessionRepository& auth,
                LocalChatsDatabase& localDb, KorvoApi& api);

  QCoro::Task<> refreshUserIdCache();
  QCoro::Task<> loadChatMetadata();
  QCoro::Task<> ensureMetaLoaded();
  QCoro::Task<bool> mayPostInChat(QString chatId);
  // What a fetched message of the chat written by `writerId` may be, read
  // from what this device stored before, never from the message: in a
  // direct chat whose peer is known only the peer and the account write;
  // plain text only in a direct chat stored as a bot's, by the bot or the
  // account.
  QCoro::Task<FetchedWriterRights> fetchedWriterRights(QString chatId, QString writerId);
  bool isBlocked(const QString& chatId) const;

  QString chatAvatar(const QString& chatId, const QString& title, bool isChannel, bool isGroup) const;
  static QString initialFromTitle(const QString& title);
  void migrateStoredAvatarUrls();

  // Looks the peer of a direct chat up in the background when none is known.
  void schedulePeerResolve(const QString& chatId);
  QCoro::Task<> ensureDirectChatPeerResolved(QString chatId, std::optional<QString> phoneHint = std::nullopt);
  std::optional<Json> peerMemberFromRemoteChat(const Json& chat) const;
  void syncPeerUserFromRemoteChat(const Json& chat);
  // Members, roles and policy of a server group or channel into the
  // metadata; true when any changed. Saves nothing.
  bool applyGroupLikeChatFromRemote(const QString& chatId, const Json& chat);

 private:
  ChatsSharedState& _s;
  AccountRepository& _account;
  AuthSessionRepository& _auth;
  LocalChatsDatabase& _localDb;
  KorvoApi& _api;
};

}  // namespace lumex
