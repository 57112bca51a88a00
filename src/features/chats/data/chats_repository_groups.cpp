// Opening direct chats, creating groups and channels, members, roles,
// settings and the local notices about them. The server is asked first; the
// local rows and metadata follow its answer.
#include <algorithm>

#include "core/api/korvo_api.h"
#include "core/cloud/remote_cloud_database.h"
#include "core/errors/argument_error.h"
#include "core/errors/state_error.h"
#include "core/phone/phone_number.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/media/avatar_display_url.h"
#include "features/settings/data/account_repository.h"

namespace lumex {

namespace {

// The opening and creating methods throw this text when nobody is signed in. Removing a member and
// leaving a group throw the shorter one below.
const QString noConnectionSignInText =
    QStringLiteral("Нет соединения с сервером. Войдите снова и проверьте интернет.");
const QString noConnectionText = QStringLiteral("Нет соединения с сервером");
const QString openFailedText = QStringLiteral("Не удалось открыть чат. Попробуйте ещё раз.");
const QString groupTitleEmptyText = QStringLiteral("Название группы не может быть пустым");
const QString groupMembersEmptyText = QStringLiteral("Для группы выберите хотя бы одного участника");
const QString groupCreateFailedText = QStringLiteral("Не удалось создать группу. Попробуйте ещё раз.");
const QString channelTitleEmptyText = QStringLiteral("Название канала не может быть пустым");
const QString channelCreateFailedText = QStringLiteral("Не удалось создать канал. Попробуйте ещё раз.");
const QString addDeniedText = QStringLiteral("Недостаточно прав для добавления участников");
const QString addFailedText = QStringLiteral("Не удалось добавить участника. Попробуйте ещё раз.");
const QString removeDeniedText = QStringLiteral("Исключать участников могут только администраторы");
const QString removeUnknownText = QStringLiteral("Не удалось определить пользователя для исключения");
// Channel and group emoji go into the same _meta.avatars map as image addresses and title
// initials, so code reading that map has to tell the kinds apart.
const QString channelAvatar = QStringLiteral("📢");
const QString groupAvatar = QStringLiteral("👥");

// The two words are the same ones _applyGroupLikeChatFromRemote accepts in addMembersPolicy.
// Changing a word here without changing it there would make the server's answer be ignored.
QString policyName(bool onlyAdminsAdd) { return onlyAdminsAdd ? QStringLiteral("admins") : QStringLiteral("all"); }

// Hands back a copy, so the caller can keep the row across later awaits after the list is gone. No
// match gives nullopt, which callers read as "no such chat locally".
std::optional<LocalChatRecord> findRow(const QList<LocalChatRecord>& rows, const QString& chatId) {
  for (const LocalChatRecord& row : rows) {
    if (row.id == chatId) return row;
  }
  return std::nullopt;
}

}  // namespace

// ---- Roles ----

bool ChatsRepository::isGroupAdmin(const QString& chatId) const {
  // Two sources make an admin: the stored admin ids, or being the recorded creator. The second
  // matters right after createGroupChat, which records a creator but no admin list.
  const QString me = ownId();
  const QStringList* admins = _meta.chatAdminUserIds.find(chatId);
  if (admins && admins->contains(me)) return true;
  const QString* creator = _meta.groupCreator.find(chatId);
  return creator && *creator == me;
}

// A chat with no stored policy counts as open, so anyone may add members until a policy is
// recorded.
bool ChatsRepository::groupOnlyAdminsCanAdd(const QString& chatId) const {
  return _meta.groupOnlyAdminsAdd.valueOr(chatId, false);
}

// This rule covers adding only. removeGroupParticipant asks isGroupAdmin directly, so an open
// policy does not let ordinary members exclude others.
bool ChatsRepository::canManageGroupMembers(const QString& chatId) const {
  return groupOnlyAdminsCanAdd(chatId) ? isGroupAdmin(chatId) : true;
}

// Whatever isChannelChat does not recognise is worded as a group, including a chat id that is
// unknown here.
QString ChatsRepository::_groupLikeKindLabel(const QString& chatId) const {
  return isChannelChat(chatId) ? QStringLiteral("канала") : QStringLiteral("группы");
}

// ---- Direct chats ----

void ChatsRepository::_unhideChat(const QString& chatId) {
  // The metadata is saved only if the chat really was hidden, so opening a visible chat costs no
  // extra write.
  if (_meta.hiddenChats.remove(chatId)) _persistMeta();
}

QCoro::Task<LocalChatRecord> ChatsRepository::_writeOpenedDirectRow(QString chatId, QString title,
                                                                    std::optional<LocalChatRecord> existing) {
  // The title comes from the caller, while preview and time come from the existing row if there is
  // one. Keeping the old time means that merely opening a chat does not make it look newly active.
  LocalChatRecord record;
  record.id = chatId;
  record.title = title;
  if (existing) {
    record.lastMessagePreview = existing->lastMessagePreview;
    record.updatedAtMillis = existing->updatedAtMillis;
  } else {
    // Without an earlier row the chat gets a starter line and the current time, so it has
    // something to show before the first message.
    record.lastMessagePreview = QStringLiteral("Начните переписку");
    record.updatedAtMillis = _clock.nowMillis();
  }
  co_await _localDb.upsertChat(record);
  co_return record;
}

QCoro::Task<> ChatsRepository::_announceDirectChatOpened(QString chatId) {
  // The opening is fed to the sync code in the shape of a realtime event. By now the chat exists
  // on the server and in the local rows, so a failure here must not turn a successful opening into
  // an error.
  try {
    Json payload = Json::object();
    payload["chatId"] = toJson(chatId);
    payload["event"] = "direct_chat_opened";
    const QString kind = QStringLiteral("state");
    co_await _cloud.handleRealtimeSync(kind, payload);
  } catch (...) {
    // The chat's messages arrive with the next sync.
  }
}

QCoro::Task<QString> ChatsRepository::openOrCreateDirectChat(QString title, QString phone) {
  // The token is taken before the first await and checked after the awaits that follow, because
  // the repository may have been switched to another account while the coroutine was suspended.
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  _stopIfSwitched(alive);
  co_await refreshUserIdCache();
  _stopIfSwitched(alive);
  // The normalised number is the key for the server request, the directByPhone entry and the
  // contact avatar. Using the raw spelling in one of them would split one person into two entries.
  const QString normalized = normalizePhone(phone);
  const bool loggedIn = co_await _auth.isLoggedIn();
  _stopIfSwitched(alive);
  if (!loggedIn) throw StateError(noConnectionSignInText);
  const Json chat = co_await _api.createDirectChat(normalized);
  _stopIfSwitched(alive);
  const QString chatId = textOr(chat, "id", QString());
  // An answer without an id ends the opening before a row or mapping is written, so no chat with
  // an empty id appears locally.
  if (chatId.isEmpty()) throw StateError(openFailedText);

  const QList<LocalChatRecord> rows = co_await _localDb.listChats();
  _stopIfSwitched(alive);
  std::optional<LocalChatRecord> existing = findRow(rows, chatId);
  if (!existing) {
    // The server may now answer with a different chat for this number. If directByPhone says "a",
    // the server says "b" and there is no row "b", row "a" lends its preview and time to the new
    // row "b". Row "a" itself is left as it is.
    const QString previousId = _meta.directByPhone.valueOr(normalized, QString());
    if (!previousId.isEmpty() && previousId != chatId) existing = findRow(rows, previousId);
  }
  const QString trimmed = title.trimmed();
  // A blank title falls back to the number, so the row is not nameless.
  const QString rowTitle = trimmed.isEmpty() ? normalized : trimmed;
  co_await _writeOpenedDirectRow(chatId, rowTitle, existing);
  _stopIfSwitched(alive);

  // The mapping moves to the new id only after the row is stored, and after the previous id was
  // read from it above. Doing it earlier would lose the link to the old row.
  _meta.directByPhone.insert(normalized, chatId);
  _unhideChat(chatId);
  syncPeerUserFromRemoteChat(chat);

  // The avatar already known for the contact is the starting value; it stays in use if the server
  // has none or cannot be reached.
  QString avatar = _account.avatarUrlForPhone(normalized).value_or(QString());
  try {
    const Json user = co_await _api.fetchUserByPhone(normalized);
    _stopIfSwitched(alive);
    const QString userId = textOr(user, "id", QString());
    // The user's own id is not stored as a peer, which matters when the number looked up is the
    // user's own.
    if (!userId.isEmpty() && userId != ownId()) _meta.peerUserId.insert(chatId, userId);
    const QString remoteAvatar = textOr(user, "avatarUrl", QString());
    if (!remoteAvatar.isEmpty()) {
      // If no display address can be made, the server's text is used unchanged. The variable is
      // set before the contact is updated, so the chat still gets the new avatar when that update
      // throws.
      avatar = resolveAvatarDisplayUrl(remoteAvatar, userId).value_or(remoteAvatar);
      co_await _account.updateContactAvatar(normalized, avatar);
    }
  } catch (...) {
    // The chat opens without the server's avatar or peer; both follow later.
  }
  // The check is repeated outside the try block, because the catch above would swallow anything
  // thrown by the one inside it.
  _stopIfSwitched(alive);
  try {
    co_await ensureDirectChatPeerResolved(chatId, normalized);
  } catch (...) {
  }
  _stopIfSwitched(alive);
  // An empty avatar is replaced by text made from the title. The save that follows also covers the
  // phone mapping and the peer id set above.
  _meta.avatars.insert(chatId, avatar.isEmpty() ? _initialFromTitle(title) : avatar);
  _persistMeta();

  co_await _announceDirectChatOpened(chatId);
  _stopIfSwitched(alive);
  // A preview taken over from an earlier row may be out of date, so it is rebuilt. A brand-new
  // chat keeps its starter line. Failure is ignored, since the chat is already open.
  if (existing) {
    try {
      co_await _refreshChatLastMessagePreview(chatId);
    } catch (...) {
    }
    _stopIfSwitched(alive);
  }
  co_return chatId;
}

QCoro::Task<QString> ChatsRepository::openOrCreateDirectChatByUserId(QString title, QString userId) {
  // Works like openOrCreateDirectChat but is keyed by user id, so there is no phone mapping and no
  // profile lookup. Chats opened this way are registered as bot chats, so the id passed in must be
  // a bot's.
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  _stopIfSwitched(alive);
  co_await refreshUserIdCache();
  _stopIfSwitched(alive);
  const bool loggedIn = co_await _auth.isLoggedIn();
  _stopIfSwitched(alive);
  if (!loggedIn) throw StateError(noConnectionSignInText);
  const Json chat = co_await _api.createDirectChatByUserId(userId);
  _stopIfSwitched(alive);
  const QString chatId = textOr(chat, "id", QString());
  if (chatId.isEmpty()) throw StateError(openFailedText);

  const QList<LocalChatRecord> rows = co_await _localDb.listChats();
  _stopIfSwitched(alive);
  // Only the chat id is searched. With no phone number there is no earlier id to take a preview
  // from.
  const std::optional<LocalChatRecord> existing = findRow(rows, chatId);
  const QString trimmed = title.trimmed();
  const QString rowTitle = trimmed.isEmpty() ? QStringLiteral("Бот") : trimmed;
  co_await _writeOpenedDirectRow(chatId, rowTitle, existing);
  _stopIfSwitched(alive);
  _unhideChat(chatId);
  syncPeerUserFromRemoteChat(chat);
  // The bot is the peer whatever the member list said.
  _meta.peerUserId.insert(chatId, userId);
  // Set together with the peer id and stored by the save below. Bot chats are kept in a different
  // local form: _persistLocalPlainEnvelope writes their text without encryption.
  _meta.botChatIds.insert(chatId);
  _meta.avatars.insert(chatId, _initialFromTitle(title));
  _persistMeta();

  co_await _announceDirectChatOpened(chatId);
  _stopIfSwitched(alive);
  co_return chatId;
}

// ---- Creating groups and channels ----

QCoro::Task<QString> ChatsRepository::createGroupChat(QString avatar, bool onlyAdminsAdd, QStringList phones,
                                                      QString title) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  _stopIfSwitched(alive);
  const QString name = title.trimmed();
  // Bad arguments are refused before the server is asked, so a blank title or an empty member list
  // cannot leave a half-made group there.
  if (name.isEmpty()) throw ArgumentError(groupTitleEmptyText);
  QStringList members;
  for (const QString& phone : phones) {
    const QString normalized = normalizePhone(phone);
    // Numbers are compared after normalising, so two spellings of one number count once. Of three
    // entries where two normalise to the same number and one to nothing, a single member remains.
    // The order of first appearance is kept.
    if (!normalized.isEmpty() && !members.contains(normalized)) members.append(normalized);
  }
  if (members.isEmpty()) throw ArgumentError(groupMembersEmptyText);
  const bool loggedIn = co_await _auth.isLoggedIn();
  _stopIfSwitched(alive);
  if (!loggedIn) throw StateError(noConnectionSignInText);

  const std::optional<QString> titleArgument = name;
  const std::optional<QString> policy = policyName(onlyAdminsAdd);
  const Json chat = co_await _api.createGroupChat(titleArgument, members, policy);
  _stopIfSwitched(alive);
  const QString chatId = textOr(chat, "id", QString());
  if (chatId.isEmpty()) throw StateError(groupCreateFailedText);

  // The row is written before the metadata. If storing it fails, the exception leaves no avatar,
  // creator or member entries behind for a chat without a row.
  LocalChatRecord record;
  record.id = chatId;
  record.title = name;
  record.isGroup = true;
  record.lastMessagePreview = QStringLiteral("Группа создана");
  record.updatedAtMillis = _clock.nowMillis();
  co_await _localDb.upsertChat(record);
  _stopIfSwitched(alive);

  const QString chosen = avatar.trimmed();
  _meta.avatars.insert(chatId, chosen.isEmpty() ? groupAvatar : chosen);
  // The requested numbers stand in as the member list until a server answer with members replaces
  // them in _applyGroupLikeChatFromRemote.
  _meta.groupParticipants.insert(chatId, members);
  // Recording the creator makes isGroupAdmin true at once, so the user can manage the new group
  // without waiting for the server's admin list.
  _meta.groupCreator.insert(chatId, ownId());
  _meta.groupOnlyAdminsAdd.insert(chatId, onlyAdminsAdd);
  _persistMeta();
  co_return chatId;
}

QCoro::Task<QString> ChatsRepository::createChannelChat(QString avatar, QString title) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  _stopIfSwitched(alive);
  const QString name = title.trimmed();
  if (name.isEmpty()) throw ArgumentError(channelTitleEmptyText);
  const bool loggedIn = co_await _auth.isLoggedIn();
  _stopIfSwitched(alive);
  if (!loggedIn) throw StateError(noConnectionSignInText);

  const std::optional<QString> titleArgument = name;
  // A channel starts without members, so unlike a group an empty list is normal here and is not
  // refused.
  const QStringList noMembers;
  const Json chat = co_await _api.createChannelChat(titleArgument, noMembers);
  _stopIfSwitched(alive);
  const QString chatId = textOr(chat, "id", QString());
  if (chatId.isEmpty()) throw StateError(channelCreateFailedText);

  LocalChatRecord record;
  record.id = chatId;
  record.title = name;
  record.isChannel = true;
  record.lastMessagePreview = QStringLiteral("Канал создан");
  record.updatedAtMillis = _clock.nowMillis();
  co_await _localDb.upsertChat(record);
  _stopIfSwitched(alive);
  // The server's answer to a later fetch fills the same set when its type is "channel". Adding the
  // id now means the new channel need not wait for that.
  _knownChannelIds.insert(chatId);

  const QString chosen = avatar.trimmed();
  _meta.avatars.insert(chatId, chosen.isEmpty() ? channelAvatar : chosen);
  _meta.groupParticipants.insert(chatId, QStringList());
  _meta.groupCreator.insert(chatId, ownId());
  // Besides the creator, the admin list is recorded too, with the user as its one entry. A later
  // server list replaces it.
  _meta.chatAdminUserIds.insert(chatId, QStringList{ownId()});
  _persistMeta();
  co_return chatId;
}

// ---- Members ----

QCoro::Task<> ChatsRepository::_pullChatListQuietly() {
  // This runs after the member change has gone through. Passing on a failed pull would tell the
  // user that the change itself had failed.
  try {
    co_await _cloud.syncChatsPull();
  } catch (...) {
    // The list follows at the next pull.
  }
}

QCoro::Task<> ChatsRepository::addGroupParticipants(QString chatId, QStringList phones) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  _stopIfSwitched(alive);
  // The right to add is judged from the local metadata, which is why it has to be loaded first.
  // The server can still refuse later.
  if (!canManageGroupMembers(chatId)) throw StateError(addDeniedText);
  QStringList wanted;
  for (const QString& phone : phones) {
    const QString normalized = normalizePhone(phone);
    if (!normalized.isEmpty()) wanted.append(normalized);
  }
  // If nothing usable is left after normalising, the call ends quietly, with no request and no
  // notice.
  if (wanted.isEmpty()) co_return;
  if (!_meta.groupParticipants.contains(chatId)) _meta.groupParticipants.insert(chatId, QStringList());
  // A copy, not a reference into the map: the loop below replaces the stored list while this one
  // is still being compared against. Numbers already in it get neither a request nor a notice.
  const QStringList current = _meta.groupParticipants.valueOr(chatId, QStringList());

  const bool signedIn = co_await _auth.isLoggedIn();
  _stopIfSwitched(alive);
  QStringList added;
  for (const QString& phone : wanted) {
    if (current.contains(phone)) continue;
    // Without a sign-in the number is added to the local list alone. It still gets its notice, but
    // the chat-list pull at the end is skipped.
    if (!signedIn) {
      QStringList list = _meta.groupParticipants.valueOr(chatId, QStringList());
      list.append(phone);
      _meta.groupParticipants.insert(chatId, list);
      added.append(phone);
      continue;
    }
    // One request is made per number. If the third of five fails, the first two are already
    // members on the server and the last two are not sent.
    try {
      const Json chat = co_await _api.addGroupMember(chatId, phone);
      _applyGroupLikeChatFromRemote(chatId, chat);
    } catch (...) {
      throw StateError(addFailedText);
    }
    _stopIfSwitched(alive);
    // A number is announced only if the stored list contains it after the server's answer was
    // applied. A request that succeeds without listing the number produces no notice.
    if (_meta.groupParticipants.valueOr(chatId, QStringList()).contains(phone)) added.append(phone);
  }
  _persistMeta();

  const QString label = _groupLikeKindLabel(chatId);
  for (const QString& phone : added) {
    // The notice uses the contact's name where the number is known, else the number itself.
    const std::optional<ContactEntry> contact = _account.findContactByPhone(phone);
    const QString notice = (contact ? contact->name : phone) + QStringLiteral(" добавлен(а) в ") + label;
    co_await addSystemEvent(chatId, notice);
    _stopIfSwitched(alive);
  }
  if (signedIn) co_await _pullChatListQuietly();
  _stopIfSwitched(alive);
}

QCoro::Task<std::optional<QString>> ChatsRepository::_userIdForGroupMemberPhone(QString chatId, QString phone) {
  const QString normalized = normalizePhone(phone);
  // The id remembered from an earlier member list or lookup is used first, so the server is asked
  // only for numbers not yet matched in this chat.
  const QString known = _meta.memberUserIdByPhone.valueOr(chatId, {}).valueOr(normalized, QString());
  if (!known.isEmpty()) co_return known;
  std::weak_ptr<char> alive = _lifetime;
  try {
    const bool loggedIn = co_await _auth.isLoggedIn();
    // Every way of not finding an id ends in nullopt, be it no sign-in, an account switch, an
    // unknown number or an error. The caller turns that into one message.
    if (!loggedIn || alive.expired()) co_return std::nullopt;
    const Json user = co_await _api.fetchUserByPhone(normalized);
    const QString id = textOr(user, "id", QString());
    if (id.isEmpty() || alive.expired()) co_return std::nullopt;
    // The map is read again after the awaits and then extended, so ids stored for other members in
    // the meantime are not lost.
    OrderedMap<QString, QString> byPhone = _meta.memberUserIdByPhone.valueOr(chatId, {});
    byPhone.insert(normalized, id);
    _meta.memberUserIdByPhone.insert(chatId, byPhone);
    _persistMeta();
    co_return id;
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<> ChatsRepository::_refreshGroupChatFromApi(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  // Nothing is thrown from here. In removeGroupParticipant the exclusion has already succeeded,
  // and a failed refresh must not hide that.
  try {
    const bool loggedIn = co_await _auth.isLoggedIn();
    if (!loggedIn || alive.expired()) co_return;
    const Json chat = co_await _api.fetchChat(chatId);
    if (alive.expired()) co_return;
    _applyGroupLikeChatFromRemote(chatId, chat);
    _persistMeta();
  } catch (...) {
    // The next chat-list pull brings the member list.
  }
}

QCoro::Task<> ChatsRepository::removeGroupParticipant(QString chatId, QString phone) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  _stopIfSwitched(alive);
  // Stricter than adding: the group's policy plays no part, and only an admin or the creator
  // passes.
  if (!isGroupAdmin(chatId)) throw StateError(removeDeniedText);
  const QString normalized = normalizePhone(phone);
  const QStringList* participants = _meta.groupParticipants.find(chatId);
  // Excluding someone who is not in the list is not an error. The pointer is used before the next
  // await and not after, since a metadata change could invalidate it.
  if (!participants || !participants->contains(normalized)) co_return;
  const bool loggedIn = co_await _auth.isLoggedIn();
  _stopIfSwitched(alive);
  if (!loggedIn) throw StateError(noConnectionText);
  const std::optional<QString> userId = co_await _userIdForGroupMemberPhone(chatId, normalized);
  _stopIfSwitched(alive);
  if (!userId) throw StateError(removeUnknownText);

  // A refusal by the server goes straight to the caller, before any local change or notice.
  co_await _api.kickGroupMember(chatId, *userId);
  _stopIfSwitched(alive);
  // The member is not taken out of the local list by hand; the list changes when the server's
  // current one is applied here or pulled below.
  co_await _refreshGroupChatFromApi(chatId);
  _stopIfSwitched(alive);
  const QString notice =
      _account.displayNameForPhone(normalized) + QStringLiteral(" исключён(а) из ") + _groupLikeKindLabel(chatId);
  co_await addSystemEvent(chatId, notice);
  _stopIfSwitched(alive);
  co_await _pullChatListQuietly();
  _stopIfSwitched(alive);
}

QCoro::Task<> ChatsRepository::leaveGroup(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  _stopIfSwitched(alive);
  // The notice is written before leaving, while the user still belongs to the chat and its row has
  // not been deleted.
  const QString notice =
      _account.displayName() + QStringLiteral(" вышел(а) из ") + _groupLikeKindLabel(chatId);
  co_await addSystemEvent(chatId, notice);
  _stopIfSwitched(alive);
  const bool loggedIn = co_await _auth.isLoggedIn();
  _stopIfSwitched(alive);
  if (!loggedIn) throw StateError(noConnectionText);
  co_await _api.leaveGroup(chatId);
  _stopIfSwitched(alive);
  // The local copy goes only after the server has accepted the leaving. If that request throws,
  // the chat and its messages stay.
  co_await deleteChat(chatId);
  _stopIfSwitched(alive);
  co_await _pullChatListQuietly();
  _stopIfSwitched(alive);
}

// ---- Settings ----

QCoro::Task<> ChatsRepository::updateGroupSettings(QString avatar, QString chatId, bool onlyAdminsAdd, QString title) {
  std::weak_ptr<char> alive = _lifetime;
  const QString name = title.trimmed();
  // A blank title is ignored without an error, unlike in createGroupChat, where it throws. An
  // unknown chat below is treated the same way.
  if (name.isEmpty()) co_return;
  const QList<LocalChatRecord> rows = co_await _localDb.listChats();
  _stopIfSwitched(alive);
  const std::optional<LocalChatRecord> row = findRow(rows, chatId);
  if (!row) co_return;
  // The notice compares with the policy the user saw before the change.
  const bool previousPolicy = _meta.groupOnlyAdminsAdd.valueOr(chatId, false);

  const bool loggedIn = co_await _auth.isLoggedIn();
  _stopIfSwitched(alive);
  // When signed out the whole request is skipped and the new settings are stored on this device
  // only.
  if (loggedIn) {
    // A refusal reaches the user and changes nothing here.
    const std::optional<QString> titleArgument = name;
    const std::optional<QString> policy = policyName(onlyAdminsAdd);
    const Json chat = co_await _api.updateGroupChat(chatId, titleArgument, policy);
    _stopIfSwitched(alive);
    _applyGroupLikeChatFromRemote(chatId, chat);
  }

  // Starting from the stored row keeps its preview and type flags; only the title and the time
  // change.
  LocalChatRecord record = *row;
  record.title = name;
  record.updatedAtMillis = _clock.nowMillis();
  co_await _localDb.upsertChat(record);
  _stopIfSwitched(alive);
  const QString chosen = avatar.trimmed();
  // A blank avatar does not mean "unchanged": it resets the chat to the channel or group emoji. To
  // keep the current picture the caller has to pass it in again.
  if (!chosen.isEmpty()) {
    _meta.avatars.insert(chatId, chosen);
  } else {
    _meta.avatars.insert(chatId, isChannelChat(chatId) ? channelAvatar : groupAvatar);
  }
  // Written after the server's answer was applied, so the user's choice stands even if the answer
  // had no policy or the user was signed out.
  _meta.groupOnlyAdminsAdd.insert(chatId, onlyAdminsAdd);
  _persistMeta();
  // Changing from "all" to "admins" or back gives one notice; saving the same policy again, or
  // only a new title, gives none.
  if (onlyAdminsAdd != previousPolicy) {
    const QString notice = onlyAdminsAdd ? QStringLiteral("Только админы могут добавлять участников")
                                         : QStringLiteral("Все участники могут добавлять участников");
    co_await addSystemEvent(chatId, notice);
    _stopIfSwitched(alive);
  }
}

QCoro::Task<QStringList> ChatsRepository::listGroupParticipants(QString chatId) {
  co_await _ensureMetaLoaded();
  QStringList phones = _meta.groupParticipants.valueOr(chatId, QStringList());
  // Sorting is done on a copy, as plain text, so the stored order stays as it was. An unknown chat
  // gives an empty list.
  std::sort(phones.begin(), phones.end());
  co_return phones;
}

bool ChatsRepository::_applyGroupLikeChatFromRemote(const QString& chatId, const Json& chat) {
  // Merges what the answer contains and leaves stored values alone where it says nothing. The
  // result tells whether metadata changed; saving is left to the caller. A newly known channel id
  // alone does not count as a change.
  if (!chat.is_object()) return false;
  if (textOr(chat, "type", QString()) == QLatin1String("channel")) _knownChannelIds.insert(chatId);
  bool changed = false;
  // Equal values are not written again, so repeating the same answer leaves changed false.
  const auto replace = [&changed](auto& map, const QString& key, auto value) {
    if (map.value(key) == value) return;
    map.insert(key, std::move(value));
    changed = true;
  };
  const Json* members = member(chat, "members");
  if (members && members->is_array()) {
    QStringList phones;
    OrderedMap<QString, QString> idsByPhone;
    QStringList admins;
    for (const Json& entry : *members) {
      if (!entry.is_object()) continue;
      const QString phone = textOr(entry, "phone", QString());
      const QString id = textOr(entry, "id", QString());
      // A member without a phone cannot be listed as a participant but can still be an admin.
      // Members with phone and id, phone and id as admin, and id only as admin give two phones,
      // two ids by phone and two admins.
      if (!phone.isEmpty()) {
        const QString normalized = normalizePhone(phone);
        phones.append(normalized);
        if (!id.isEmpty()) idsByPhone.insert(normalized, id);
      }
      if (!id.isEmpty() && textOr(entry, "role", QString()) == QLatin1String("admin")) admins.append(id);
    }
    // An empty result is read as "not reported", not as "no members left", so an answer with bare
    // or unusable entries does not wipe the known lists.
    if (!phones.isEmpty()) replace(_meta.groupParticipants, chatId, phones);
    if (!idsByPhone.isEmpty()) replace(_meta.memberUserIdByPhone, chatId, idsByPhone);
    if (!admins.isEmpty()) replace(_meta.chatAdminUserIds, chatId, admins);
  }
  const QString policy = textOr(chat, "addMembersPolicy", QString());
  // Any other word, or none, leaves the stored policy in place.
  if (policy == QLatin1String("admins") || policy == QLatin1String("all")) {
    replace(_meta.groupOnlyAdminsAdd, chatId, policy == QLatin1String("admins"));
  }
  const QString creator = textOr(chat, "createdByUserId", QString());
  if (!creator.isEmpty()) replace(_meta.groupCreator, chatId, creator);
  const Json* adminIds = member(chat, "adminUserIds");
  // This explicit list is applied after the roles found among the members, so it wins when both
  // are present: roles naming one admin and a list naming two leave two.
  if (adminIds && adminIds->is_array() && !adminIds->empty()) {
    QStringList ids;
    for (const Json& entry : *adminIds) {
      if (entry.is_null()) continue;
      const QString id = textForm(entry);
      if (!id.isEmpty()) ids.append(id);
    }
    replace(_meta.chatAdminUserIds, chatId, ids);
  }
  return changed;
}

// ---- Notices ----

QCoro::Task<> ChatsRepository::addSystemEvent(QString chatId, QString text) {
  // A notice takes the ordinary message path with its optional ids left empty. If sending throws,
  // the caller's remaining steps do not run.
  const std::optional<QString> noId;
  co_await sendTextMessage(chatId, text, false, true, noId, noId, noId);
}

}  // namespace lumex
