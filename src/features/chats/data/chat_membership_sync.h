#pragma once
// Membership from the server's chat lists, avatars from contacts, and
// forgetting the local state of chats that are gone.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "base/json/json.h"

namespace lumex {

class AccountRepository;
class ChatDirectory;
class ChatListState;
class ChatsSharedState;
class LocalChatsDatabase;

class ChatMembershipSync {
 public:
  ChatMembershipSync(ChatsSharedState& state, ChatDirectory& directory, ChatListState& listState,
                     AccountRepository& account, LocalChatsDatabase& localDb);

  QCoro::Task<> syncRemoteChatMembers(QList<Json> chats);
  QCoro::Task<> purgeOrphanLocalChats(QStringList chatIds);
  QCoro::Task<> syncDirectChatAvatarsFromContacts();

 private:
  static std::optional<QString> _avatarFromPeerMember(const std::optional<Json>& peer);
  // Deletes the local rows of the chats in `vaults` (the server's marks,
  // never a member count); true when any went. Does not persist.
  QCoro::Task<bool> _purgeLocalVaults(QSet<QString> vaults);

  ChatsSharedState& _s;
  ChatDirectory& _directory;
  ChatListState& _state;
  AccountRepository& _account;
  LocalChatsDatabase& _localDb;
};

}  // namespace lumex
