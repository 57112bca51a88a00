// Membership from the server's chat lists, avatars from contacts, and
// forgetting the local state of chats that are gone.
#include "features/chats/data/chat_membership_sync.h"

#include <QSet>

#include "features/chats/data/chat_directory.h"
#include "features/chats/data/chat_list_state.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/media/avatar_display_url.h"
#include "features/chats/sync/remote_cloud_database.h"
#include "features/settings/data/account_repository.h"

namespace lumex {

namespace {

// A chat summary without a type, or with an empty one, counts as a direct chat, so its avatar is
// taken from the peer and not from the chat itself.
QString typeOf(const Json& chat) {
  const QString type = textOr(chat, "type", QString());
  return type.isEmpty() ? QStringLiteral("direct") : type;
}

}  // namespace

ChatMembershipSync::ChatMembershipSync(ChatsSharedState& state, ChatDirectory& directory,
                                       ChatListState& listState, AccountRepository& account,
                                       LocalChatsDatabase& localDb)
    : _s(state), _directory(directory), _state(listState), _account(account), _localDb(localDb) {}

// Gives no value when there is no peer or the peer has no address. The caller then keeps the
// avatar it already has instead of clearing it.
std::optional<QString> ChatMembershipSync::_avatarFromPeerMember(const std::optional<Json>& peer) {
  if (!peer) return std::nullopt;
  const QString avatar = textOr(*peer, "avatarUrl", QString());
  if (avatar.isEmpty()) return std::nullopt;
  return resolveAvatarDisplayUrl(avatar, textOr(*peer, "id", QString()));
}

// Merges a server listing into the shared metadata, one chat at a time. Changes are gathered in a
// single flag so that the metadata is saved at most once by this method, after the vault chats
// have been removed. Chats absent from the list are left alone.
QCoro::Task<> ChatMembershipSync::syncRemoteChatMembers(QList<Json> chats) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  // Called after each co_await in this class, because the account may have changed during the
  // suspension and the listing must not be written into another account's metadata.
  ChatsSharedState::stopIfSwitched(alive);
  bool changed = false;
  // What the server marks as the user's vault is never kept here.
  QSet<QString> vaults;
  for (const Json& chat : chats) {
    if (!chat.is_object()) continue;
    const std::optional<QString> chatId = optionalText(chat, "id");
    // An entry without an id cannot be matched to local state, so it is skipped and the rest of
    // the list still counts.
    if (!chatId) continue;
    const QString id = *chatId;
    if (RemoteCloudDatabase::isVaultChatSummary(chat)) {
      vaults.insert(id);
      continue;
    }
    // These values are read before the directory call, which changes the metadata in place;
    // comparing before and after is how a change is noticed.
    const std::optional<QString> peerBefore = _s.meta.peerUserId.value(id);
    const std::optional<QString> avatarBefore = _s.meta.avatars.value(id);
    const bool botBefore = _s.meta.botChatIds.contains(id);

    _directory.syncPeerUserFromRemoteChat(chat);
    if (_s.meta.peerUserId.value(id) != peerBefore || _s.meta.botChatIds.contains(id) != botBefore)
      changed = true;

    const QString type = typeOf(chat);
    if (type == QLatin1String("group") || type == QLatin1String("channel")) {
      // Leaving hid the chat; the server lists it again only once this
      // account is a member again, and then it is shown again.
      if (_s.meta.hiddenChats.remove(id)) changed = true;
      if (_directory.applyGroupLikeChatFromRemote(id, chat)) changed = true;
    }
    if (type == QLatin1String("direct")) {
      const std::optional<Json> peer = _directory.peerMemberFromRemoteChat(chat);
      const std::optional<QString> avatar = _avatarFromPeerMember(peer);
      // The avatar is written only when an address came and it differs. The comparison with
      // avatarBefore at the end of the loop then sets the flag for both kinds of chats.
      if (avatar && _s.meta.avatars.value(id) != avatar) _s.meta.avatars.insert(id, *avatar);
      const QString phone = peer ? textOr(*peer, "phone", QString()) : QString();
      // The contact gets the same avatar, found by phone number. This runs even if the chat's own
      // avatar did not change, so a contact that lags behind catches up.
      if (avatar && !phone.isEmpty()) {
        co_await _account.updateContactAvatar(phone, *avatar);
        ChatsSharedState::stopIfSwitched(alive);
      }
    } else {
      const QString avatar = chatAvatarAddress(id, textOr(chat, "avatarUrl", QString()));
      if (!avatar.isEmpty() && _s.meta.avatars.value(id) != avatar) _s.meta.avatars.insert(id, avatar);
    }
    if (_s.meta.avatars.value(id) != avatarBefore) changed = true;
  }
  // Vault chats are removed together after the loop, so the local chats are listed once and not
  // for each vault.
  const bool purged = co_await _purgeLocalVaults(vaults);
  ChatsSharedState::stopIfSwitched(alive);
  if (purged) changed = true;
  if (changed) _s.persistMeta();
  _directory.migrateStoredAvatarUrls();
}

// Walks the local chats rather than the given ids, so the result is true only if a row was really
// there to delete. The in-memory state is forgotten after the row has gone; saving the metadata is
// left to the caller.
QCoro::Task<bool> ChatMembershipSync::_purgeLocalVaults(QSet<QString> vaults) {
  if (vaults.isEmpty()) co_return false;
  const Lifetime::Guard alive = _s.lifetime.guard();
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  ChatsSharedState::stopIfSwitched(alive);
  bool purged = false;
  for (const LocalChatRecord& chat : chats) {
    if (!vaults.contains(chat.id)) continue;
    co_await _localDb.deleteChat(chat.id);
    ChatsSharedState::stopIfSwitched(alive);
    _state.forgetLocalChatState(chat.id);
    purged = true;
  }
  co_return purged;
}

// Forgets the state of the named chats and saves once at the end. Unlike _purgeLocalVaults it
// deletes no database rows itself.
QCoro::Task<> ChatMembershipSync::purgeOrphanLocalChats(QStringList chatIds) {
  if (chatIds.isEmpty()) co_return;
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  ChatsSharedState::stopIfSwitched(alive);
  for (const QString& chatId : chatIds) _state.forgetLocalChatState(chatId);
  _s.persistMeta();
}

// Goes the other way round from the listing: for each known phone number of a direct chat it takes
// the avatar from the contact. A missing contact or an empty address leaves the chat's present
// avatar.
QCoro::Task<> ChatMembershipSync::syncDirectChatAvatarsFromContacts() {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  ChatsSharedState::stopIfSwitched(alive);
  bool changed = false;
  const auto pairs = _s.meta.directByPhone;
  for (const auto& [phone, chatId] : pairs) {
    const std::optional<ContactEntry> contact = _account.findContactByPhone(phone);
    if (!contact) continue;
    const QString address = contact->avatarUrl.value_or(QString());
    if (address.isEmpty()) continue;
    // If the address cannot be resolved to a display form, the contact's address is used as it
    // stands.
    const QString avatar = resolveAvatarDisplayUrl(address, contact->userId).value_or(address);
    if (!avatar.isEmpty() && _s.meta.avatars.value(chatId) != avatar) {
      _s.meta.avatars.insert(chatId, avatar);
      changed = true;
    }
  }
  if (changed) _s.persistMeta();
}

}  // namespace lumex
