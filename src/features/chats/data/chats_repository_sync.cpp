// Membership from the server's chat lists, avatars from contacts, and
// forgetting the local state of chats that are gone.
#include <QSet>

#include "core/cloud/remote_cloud_database.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/media/avatar_display_url.h"
#include "features/settings/data/account_repository.h"

namespace lumex {

namespace {

// Brings chat metadata in line with the server's chat lists and the device's contacts; a chat
// without a type counts as direct. installSyncCallbacks gives the cloud sync its way in, and
// through it syncRemoteChatMembers records peers, members and avatars while purgeOrphanLocalChats
// forgets chats that are gone. Metadata is loaded before it is touched, changed in memory chat by
// chat, and saved with one _persistMeta at the end of a pass.
QString typeOf(const Json& chat) {
  const QString type = textOr(chat, "type", QString());
  return type.isEmpty() ? QStringLiteral("direct") : type;
}

}  // namespace

// The callbacks hold a bare this, so they must be taken off _cloud before the repository goes
// away. A callback added here also needs its line in _uninstallSyncCallbacks.
void ChatsRepository::installSyncCallbacks() {
  _cloud.syncRemoteChatMembers = [this](QList<Json> chats) { return syncRemoteChatMembers(std::move(chats)); };
  _cloud.purgeOrphanLocalChats = [this](QStringList chatIds) { return purgeOrphanLocalChats(std::move(chatIds)); };
  _cloud.handleRemoteMessageMerged = [this](QString chatId, Json message) {
    return handleRemoteMessageMerged(std::move(chatId), std::move(message));
  };
  _cloud.beginMergingPage = [this](QString chatId) { beginMergingPage(chatId); };
  _cloud.endMergingPage = [this](QString chatId) { return endMergingPage(std::move(chatId)); };
  _cloud.markMessagesSynced = [this](QString chatId) { return markMessagesSynced(std::move(chatId)); };
  _cloud.isChatHidden = [this](QString chatId) { return isChatHidden(chatId); };
  _cloud.foregroundChatId = [this]() { return foregroundChatId(); };
  _cloud.messageSyncSinceCursor = [this](QString chatId) { return messageSyncSinceCursor(std::move(chatId)); };
  _installedSyncCallbacks = true;
}

void ChatsRepository::_uninstallSyncCallbacks() {
  // A repository that never installed its callbacks leaves _cloud alone and cannot clear those set
  // by another.
  if (!_installedSyncCallbacks) return;
  _cloud.syncRemoteChatMembers = nullptr;
  _cloud.purgeOrphanLocalChats = nullptr;
  _cloud.handleRemoteMessageMerged = nullptr;
  _cloud.beginMergingPage = nullptr;
  _cloud.endMergingPage = nullptr;
  _cloud.markMessagesSynced = nullptr;
  _cloud.isChatHidden = nullptr;
  _cloud.foregroundChatId = nullptr;
  _cloud.messageSyncSinceCursor = nullptr;
  _installedSyncCallbacks = false;
}

// An empty result means the server named no picture; the caller then keeps the avatar it has
// instead of clearing it.
std::optional<QString> ChatsRepository::_avatarFromPeerMember(const std::optional<Json>& peer) {
  if (!peer) return std::nullopt;
  const QString avatar = textOr(*peer, "avatarUrl", QString());
  if (avatar.isEmpty()) return std::nullopt;
  return resolveAvatarDisplayUrl(avatar, textOr(*peer, "id", QString()));
}

// The list is taken by value because the loop waits in its middle and the coroutine's frame must
// keep the entries alive. An entry that is not an object or has no id is skipped without stopping
// the rest.
QCoro::Task<> ChatsRepository::syncRemoteChatMembers(QList<Json> chats) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  _stopIfSwitched(alive);
  bool changed = false;
  // Groups the server lists with their members are kept by the purge below
  // even while the local row still looks like a vault.
  QSet<QString> listedGroups;
  for (const Json& chat : chats) {
    if (!chat.is_object()) continue;
    const std::optional<QString> chatId = optionalText(chat, "id");
    if (!chatId) continue;
    const QString id = *chatId;
    // syncPeerUserFromRemoteChat returns nothing that is used here, so a change is found by
    // comparing the values from before and after. The avatar is compared last, since both branches
    // below may set it.
    const std::optional<QString> peerBefore = _meta.peerUserId.value(id);
    const std::optional<QString> avatarBefore = _meta.avatars.value(id);
    const bool botBefore = _meta.botChatIds.contains(id);

    syncPeerUserFromRemoteChat(chat);
    if (_meta.peerUserId.value(id) != peerBefore || _meta.botChatIds.contains(id) != botBefore) changed = true;

    const QString type = typeOf(chat);
    if (type == QLatin1String("group") || type == QLatin1String("channel")) {
      if (_applyGroupLikeChatFromRemote(id, chat)) changed = true;
      if (type == QLatin1String("group") && !RemoteCloudDatabase::isVaultChatSummary(chat)) listedGroups.insert(id);
    }
    if (type == QLatin1String("direct")) {
      const std::optional<Json> peer = _peerMemberFromRemoteChat(chat);
      const std::optional<QString> avatar = _avatarFromPeerMember(peer);
      if (avatar && _meta.avatars.value(id) != avatar) _meta.avatars.insert(id, *avatar);
      const QString phone = peer ? textOr(*peer, "phone", QString()) : QString();
      if (avatar && !phone.isEmpty()) {
        // Runs even when the chat's own avatar is unchanged, so the contact is brought up to date
        // as well.
        co_await _account.updateContactAvatar(phone, *avatar);
        _stopIfSwitched(alive);
      }
    } else {
      const QString avatar = textOr(chat, "avatarUrl", QString());
      if (!avatar.isEmpty() && _meta.avatars.value(id) != avatar) _meta.avatars.insert(id, avatar);
    }
    if (_meta.avatars.value(id) != avatarBefore) changed = true;
  }
  // Comes after the loop because listedGroups has to be complete: a group not yet in it could be
  // purged. The purge saves nothing itself, so its result feeds the save below.
  const bool purged = co_await _purgeLocalVaultLikeChats(listedGroups);
  _stopIfSwitched(alive);
  if (purged) changed = true;
  if (changed) _persistMeta();
  _migrateStoredAvatarUrls();
}

QCoro::Task<bool> ChatsRepository::_purgeLocalVaultLikeChats(QSet<QString> keep) {
  std::weak_ptr<char> alive = _lifetime;
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  _stopIfSwitched(alive);
  bool purged = false;
  for (const LocalChatRecord& chat : chats) {
    if (keep.contains(chat.id) || !_isLocalVaultChat(chat)) continue;
    // The row goes first; if deleting it throws, the chat's metadata is still in place.
    co_await _localDb.deleteChat(chat.id);
    _stopIfSwitched(alive);
    _forgetLocalChatState(chat.id);
    purged = true;
  }
  co_return purged;
}

// Forgets only metadata and in-memory state; no database row is deleted here. An empty list
// returns before the metadata is even loaded.
QCoro::Task<> ChatsRepository::purgeOrphanLocalChats(QStringList chatIds) {
  if (chatIds.isEmpty()) co_return;
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  _stopIfSwitched(alive);
  for (const QString& chatId : chatIds) _forgetLocalChatState(chatId);
  _persistMeta();
}

// Reaches only chats listed in directByPhone. It writes the same avatars map as
// syncRemoteChatMembers, so where contact and server differ, the pass that ran last wins.
QCoro::Task<> ChatsRepository::syncDirectChatAvatarsFromContacts() {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  _stopIfSwitched(alive);
  bool changed = false;
  const auto pairs = _meta.directByPhone;
  for (const auto& [phone, chatId] : pairs) {
    const std::optional<ContactEntry> contact = _account.findContactByPhone(phone);
    if (!contact) continue;
    const QString address = contact->avatarUrl.value_or(QString());
    if (address.isEmpty()) continue;
    // An address that cannot be resolved is used as it stands, so the contact's picture is not
    // lost.
    const QString avatar = resolveAvatarDisplayUrl(address, contact->userId).value_or(address);
    if (!avatar.isEmpty() && _meta.avatars.value(chatId) != avatar) {
      _meta.avatars.insert(chatId, avatar);
      changed = true;
    }
  }
  if (changed) _persistMeta();
}

}  // namespace lumex
