// Opening direct chats, creating groups and channels, members, roles,
// settings and the local notices about them. The server is asked first; the
// local rows and metadata follow its answer.
#include "features/chats/data/chat_groups.h"

#include <algorithm>

#include "base/text/foreign_text.h"
#include "core/api/korvo_api.h"
#include "core/errors/argument_error.h"
#include "core/errors/state_error.h"
#include "core/phone/phone_number.h"
#include "core/realtime/realtime_event.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chat_directory.h"
#include "features/chats/data/chat_list_state.h"
#include "features/chats/data/chat_previews.h"
#include "features/chats/data/chat_sender.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/media/avatar_display_url.h"
#include "features/chats/media/media_upload_service.h"
#include "features/chats/sync/remote_cloud_database.h"
#include "features/settings/data/account_repository.h"
#include "platform/log.h"

namespace lumex {

namespace {

// Turns what the user does with direct chats, groups and channels, and what other members did
// there, into local rows, shared metadata and notices. An operation typically checks sign-in,
// calls the server, stores the outcome and then adds its notice. A lifetime guard is tested after
// waits, so an answer for one account is not written into the state of the next. Local edits of
// members and settings are counted per chat while they run: applyGroupChangeFromServer sees the
// same change announced by the server, and the count tells it to leave the notice to the edit.
// Steps that merely complete a finished operation, such as pulling the list or sharing a photo,
// log their errors instead of failing it.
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
const QString newChannelAvatar = QStringLiteral("📢");
const QString newGroupAvatar = QStringLiteral("👥");

// These are the same two words that ChatDirectory::applyGroupLikeChatFromRemote accepts from the
// server; it ignores other values.
QString policyName(bool onlyAdminsAdd) {
  return onlyAdminsAdd ? QStringLiteral("admins") : QStringLiteral("all");
}

// Returns a copy, so the result stays valid after the list is gone.
std::optional<LocalChatRecord> findRow(const QList<LocalChatRecord>& rows, const QString& chatId) {
  for (const LocalChatRecord& row : rows) {
    if (row.id == chatId) return row;
  }
  return std::nullopt;
}

}  // namespace

// Marks a chat as being edited for as long as the object lives. Held as a local of a coroutine, it
// spans all its waits and is released on a return and on an exception alike. It shares ownership
// of the count map, so the release does not depend on ChatGroups still existing.
class ChatGroups::EditInFlight {
 public:
  EditInFlight(std::shared_ptr<QHash<QString, int>> edits, const QString& chatId)
      : _edits(std::move(edits)), _chatId(chatId) {
    // A missing entry starts at 0. Two overlapping edits of one chat bring it to 2, and the first
    // to end leaves 1, so the chat stays marked until the second ends.
    ++(*_edits)[_chatId];
  }
  ~EditInFlight() {
    // The entry is removed at zero rather than left there, because applyGroupChangeFromServer
    // tests whether the key exists and not its value.
    if (--(*_edits)[_chatId] <= 0) _edits->remove(_chatId);
  }
  // A copy would lower the count twice for one raise and unmark a chat whose edit is still
  // running.
  EditInFlight(const EditInFlight&) = delete;
  EditInFlight& operator=(const EditInFlight&) = delete;

 private:
  std::shared_ptr<QHash<QString, int>> _edits;
  QString _chatId;
};

// `uploads` may be null: _shareAvatar then returns at once and a chosen photo stays on this
// device.
ChatGroups::ChatGroups(ChatsSharedState& state, ChatDirectory& directory, ChatSender& sender,
                       ChatPreviews& previews, ChatListState& listState, RemoteCloudDatabase& cloud,
                       AccountRepository& account, AuthSessionRepository& auth, LocalChatsDatabase& localDb,
                       KorvoApi& api, MediaUploadService* uploads, Clock& clock)
    : _s(state),
      _directory(directory),
      _sender(sender),
      _previews(previews),
      _state(listState),
      _cloud(cloud),
      _account(account),
      _auth(auth),
      _localDb(localDb),
      _api(api),
      _uploads(uploads),
      _clock(clock) {}

// ---- Roles ----

bool ChatGroups::groupOnlyAdminsCanAdd(const QString& chatId) const {
  // A chat without a stored policy counts as open, so its members may add others.
  return _s.meta.groupOnlyAdminsAdd.valueOr(chatId, false);
}

bool ChatGroups::canManageGroupMembers(const QString& chatId) const {
  // This rule is about adding members. removeGroupParticipant asks for an admin whatever the
  // policy says.
  return groupOnlyAdminsCanAdd(chatId) ? _s.isGroupAdmin(chatId) : true;
}

QString ChatGroups::_groupLikeKindLabel(const QString& chatId) const {
  // Genitive forms, for notices that end in "из группы" or "из канала". Notices with "в" need the
  // accusative and build their own label.
  return _s.isChannelChat(chatId) ? QStringLiteral("канала") : QStringLiteral("группы");
}

// ---- Direct chats ----

void ChatGroups::_unhideChat(const QString& chatId) {
  // remove tells whether the chat was hidden, so nothing is saved for a chat that was visible.
  if (_s.meta.hiddenChats.remove(chatId)) _s.persistMeta();
}

QCoro::Task<LocalChatRecord> ChatGroups::_writeOpenedDirectRow(QString chatId, QString title,
                                                               std::optional<LocalChatRecord> existing) {
  LocalChatRecord record;
  record.id = chatId;
  record.title = title;
  // A chat that had a row keeps its preview and time, so opening it again does not make it look
  // newly active. The row passed in may belong to an earlier chat id of the same phone.
  if (existing) {
    record.lastMessagePreview = existing->lastMessagePreview;
    record.updatedAtMillis = existing->updatedAtMillis;
  } else {
    record.lastMessagePreview = QStringLiteral("Начните переписку");
    record.updatedAtMillis = _clock.nowMillis();
  }
  co_await _localDb.upsertChat(record);
  co_return record;
}

QCoro::Task<> ChatGroups::_announceDirectChatOpened(QString chatId) {
  try {
    // As the server's own notice of it would come.
    realtime::OtherSync opened;
    opened.kind = QStringLiteral("state");
    opened.event = QStringLiteral("direct_chat_opened");
    opened.chatId = chatId;
    co_await _cloud.handleRealtimeSync(opened);
  } catch (...) {
    // The chat's messages arrive with the next sync.
    logCaught(lumexChatsLog(), "pull new chat messages", std::current_exception());
  }
}

// Opens the direct chat with a phone number. The server names the chat id, and errors up to the
// writing of the local row reach the caller. After that, failed lookups of the avatar and the peer
// and a failed preview refresh are logged and the chat opens without them; an account switch still
// ends the call.
QCoro::Task<QString> ChatGroups::openOrCreateDirectChat(QString title, QString phone) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  ChatsSharedState::stopIfSwitched(alive);
  co_await _directory.refreshUserIdCache();
  ChatsSharedState::stopIfSwitched(alive);
  const QString normalized = normalizePhone(phone);
  const bool loggedIn = co_await _auth.isLoggedIn();
  ChatsSharedState::stopIfSwitched(alive);
  if (!loggedIn) throw StateError(noConnectionSignInText);
  const Json chat = co_await _api.createDirectChat(normalized);
  ChatsSharedState::stopIfSwitched(alive);
  const QString chatId = textOr(chat, "id", QString());
  if (chatId.isEmpty()) throw StateError(openFailedText);

  const QList<LocalChatRecord> rows = co_await _localDb.listChats();
  ChatsSharedState::stopIfSwitched(alive);
  std::optional<LocalChatRecord> existing = findRow(rows, chatId);
  if (!existing) {
    const QString previousId = _s.meta.directByPhone.valueOr(normalized, QString());
    // If this phone led to chat A before and the server now answers B, which has no row yet, B
    // takes over the preview and time of A.
    if (!previousId.isEmpty() && previousId != chatId) existing = findRow(rows, previousId);
  }
  const QString trimmed = title.trimmed();
  const QString rowTitle = trimmed.isEmpty() ? normalized : trimmed;
  co_await _writeOpenedDirectRow(chatId, rowTitle, existing);
  ChatsSharedState::stopIfSwitched(alive);

  // Comes after the lookup of the previous id above, since it overwrites that mapping.
  _s.meta.directByPhone.insert(normalized, chatId);
  _unhideChat(chatId);
  _directory.syncPeerUserFromRemoteChat(chat);

  // The avatar known for the contact is the starting point; one from the server replaces it below.
  QString avatar = _account.avatarUrlForPhone(normalized).value_or(QString());
  try {
    const Json user = co_await _api.fetchUserByPhone(normalized);
    // An account switch found here throws into the catch below, which logs it and goes on. The
    // same test right after the block is what ends the call.
    ChatsSharedState::stopIfSwitched(alive);
    const QString userId = textOr(user, "id", QString());
    // May replace the peer just taken from the chat's member list. The user's own id is left out,
    // so a chat is not stored with the user as its own peer.
    if (!userId.isEmpty() && userId != _s.ownId()) _s.meta.peerUserId.insert(chatId, userId);
    const QString remoteAvatar = textOr(user, "avatarUrl", QString());
    if (!remoteAvatar.isEmpty()) {
      // An address that cannot be resolved for display is kept as the server sent it.
      avatar = resolveAvatarDisplayUrl(remoteAvatar, userId).value_or(remoteAvatar);
      co_await _account.updateContactAvatar(normalized, avatar);
    }
  } catch (...) {
    // The chat opens without the server's avatar or peer; both follow later.
    logCaught(lumexChatsLog(), "fetch opened chat details", std::current_exception());
  }
  ChatsSharedState::stopIfSwitched(alive);
  try {
    // Returns early if a peer is stored by now. Otherwise the number is looked up once more, and
    // after that the server's chat list is searched.
    co_await _directory.ensureDirectChatPeerResolved(chatId, normalized);
  } catch (...) {
    // The chat opens; its peer is resolved again when it is next needed.
    logCaught(lumexChatsLog(), "resolve peer of opened chat", std::current_exception());
  }
  ChatsSharedState::stopIfSwitched(alive);
  _s.meta.avatars.insert(chatId, avatar.isEmpty() ? ChatDirectory::initialFromTitle(title) : avatar);
  _s.persistMeta();

  co_await _announceDirectChatOpened(chatId);
  ChatsSharedState::stopIfSwitched(alive);
  // A preview taken over from an older row may be out of date after the sync above. A row made
  // just now shows its starter text and needs no refresh.
  if (existing) {
    try {
      co_await _previews.refreshChatLastMessagePreview(chatId);
    } catch (...) {
      logCaught(lumexChatsLog(), "refresh preview of opened chat", std::current_exception());
    }
    ChatsSharedState::stopIfSwitched(alive);
  }
  co_return chatId;
}

// Opens a chat by user id and stores it as a bot's. No phone is involved, so directByPhone stays
// untouched and there is no lookup of a contact's avatar or of the peer by number.
QCoro::Task<QString> ChatGroups::openOrCreateDirectChatByUserId(QString title, QString userId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  ChatsSharedState::stopIfSwitched(alive);
  co_await _directory.refreshUserIdCache();
  ChatsSharedState::stopIfSwitched(alive);
  const bool loggedIn = co_await _auth.isLoggedIn();
  ChatsSharedState::stopIfSwitched(alive);
  if (!loggedIn) throw StateError(noConnectionSignInText);
  const Json chat = co_await _api.createDirectChatByUserId(userId);
  ChatsSharedState::stopIfSwitched(alive);
  const QString chatId = textOr(chat, "id", QString());
  if (chatId.isEmpty()) throw StateError(openFailedText);

  const QList<LocalChatRecord> rows = co_await _localDb.listChats();
  ChatsSharedState::stopIfSwitched(alive);
  const std::optional<LocalChatRecord> existing = findRow(rows, chatId);
  const QString trimmed = title.trimmed();
  const QString rowTitle = trimmed.isEmpty() ? QStringLiteral("Бот") : trimmed;
  co_await _writeOpenedDirectRow(chatId, rowTitle, existing);
  ChatsSharedState::stopIfSwitched(alive);
  _unhideChat(chatId);
  _directory.syncPeerUserFromRemoteChat(chat);
  // The bot is the peer whatever the member list said.
  _s.meta.peerUserId.insert(chatId, userId);
  // Has to follow the sync above, which takes the chat out of this set when the server's peer
  // entry is not marked as a bot. With this mark and the peer id stored, fetchedWriterRights
  // accepts plain text from that user.
  _s.meta.botChatIds.insert(chatId);
  _s.meta.avatars.insert(chatId, ChatDirectory::initialFromTitle(title));
  _s.persistMeta();

  co_await _announceDirectChatOpened(chatId);
  ChatsSharedState::stopIfSwitched(alive);
  co_return chatId;
}

// ---- Creating groups and channels ----

QCoro::Task<QString> ChatGroups::createGroupChat(QString avatar, bool onlyAdminsAdd, QStringList phones,
                                                 QString title) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  ChatsSharedState::stopIfSwitched(alive);
  const QString name = title.trimmed();
  if (name.isEmpty()) throw ArgumentError(groupTitleEmptyText);
  QStringList members;
  for (const QString& phone : phones) {
    const QString normalized = normalizePhone(phone);
    // Phones are compared in normalized form, so two spellings that normalize alike make one
    // member.
    if (!normalized.isEmpty() && !members.contains(normalized)) members.append(normalized);
  }
  // Numbers that all normalize to nothing are refused like an empty choice, before the server is
  // asked.
  if (members.isEmpty()) throw ArgumentError(groupMembersEmptyText);
  const bool loggedIn = co_await _auth.isLoggedIn();
  ChatsSharedState::stopIfSwitched(alive);
  if (!loggedIn) throw StateError(noConnectionSignInText);

  const std::optional<QString> titleArgument = name;
  const std::optional<QString> policy = policyName(onlyAdminsAdd);
  const Json chat = co_await _api.createGroupChat(titleArgument, members, policy);
  ChatsSharedState::stopIfSwitched(alive);
  const QString chatId = textOr(chat, "id", QString());
  if (chatId.isEmpty()) throw StateError(groupCreateFailedText);

  LocalChatRecord record;
  record.id = chatId;
  record.title = name;
  record.isGroup = true;
  record.lastMessagePreview = QStringLiteral("Группа создана");
  record.updatedAtMillis = _clock.nowMillis();
  co_await _localDb.upsertChat(record);
  ChatsSharedState::stopIfSwitched(alive);

  const QString chosen = avatar.trimmed();
  _s.meta.avatars.insert(chatId, chosen.isEmpty() ? newGroupAvatar : chosen);
  // The members are stored as requested. A later server answer that lists members with phones
  // replaces them.
  _s.meta.groupParticipants.insert(chatId, members);
  _s.meta.groupCreator.insert(chatId, _s.ownId());
  _s.meta.groupOnlyAdminsAdd.insert(chatId, onlyAdminsAdd);
  // Saved before the photo is shared: the upload may take long, and the new group should be on
  // record by then.
  _s.persistMeta();
  co_await _shareAvatar(chatId, chosen);
  co_return chatId;
}

QCoro::Task<QString> ChatGroups::createChannelChat(QString avatar, QString title) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  ChatsSharedState::stopIfSwitched(alive);
  const QString name = title.trimmed();
  if (name.isEmpty()) throw ArgumentError(channelTitleEmptyText);
  const bool loggedIn = co_await _auth.isLoggedIn();
  ChatsSharedState::stopIfSwitched(alive);
  if (!loggedIn) throw StateError(noConnectionSignInText);

  const std::optional<QString> titleArgument = name;
  const QStringList noMembers;
  const Json chat = co_await _api.createChannelChat(titleArgument, noMembers);
  ChatsSharedState::stopIfSwitched(alive);
  const QString chatId = textOr(chat, "id", QString());
  if (chatId.isEmpty()) throw StateError(channelCreateFailedText);

  LocalChatRecord record;
  record.id = chatId;
  record.title = name;
  record.isChannel = true;
  record.lastMessagePreview = QStringLiteral("Канал создан");
  record.updatedAtMillis = _clock.nowMillis();
  co_await _localDb.upsertChat(record);
  ChatsSharedState::stopIfSwitched(alive);
  // loadChatMetadata fills this set from the rows it reads, and this row was written after that
  // load.
  _s.knownChannelIds.insert(chatId);

  const QString chosen = avatar.trimmed();
  _s.meta.avatars.insert(chatId, chosen.isEmpty() ? newChannelAvatar : chosen);
  // The same empty list that loadChatMetadata gives a channel without one, so a later load has
  // nothing to fill in.
  _s.meta.groupParticipants.insert(chatId, QStringList());
  _s.meta.groupCreator.insert(chatId, _s.ownId());
  // The user is stored as the channel's admin at once. createGroupChat stores only the creator and
  // leaves the admin list to the server's answers.
  _s.meta.chatAdminUserIds.insert(chatId, QStringList{_s.ownId()});
  _s.persistMeta();
  co_await _shareAvatar(chatId, chosen);
  co_return chatId;
}

// ---- Members ----

QCoro::Task<> ChatGroups::_pullChatListQuietly() {
  // The change itself is already made when this runs, so a failed pull must not make it look
  // refused.
  try {
    co_await _cloud.syncChatsPull();
  } catch (...) {
    // The list follows at the next pull.
    logCaught(lumexChatsLog(), "refresh chat list after group change", std::current_exception());
  }
}

QCoro::Task<> ChatGroups::addGroupParticipants(QString chatId, QStringList phones) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  // Taken before the first wait, so a server announcement of this change finds the chat marked
  // even if it arrives while the edit is still waiting.
  const EditInFlight editing(_editsInFlight, chatId);
  co_await _directory.ensureMetaLoaded();
  ChatsSharedState::stopIfSwitched(alive);
  if (!canManageGroupMembers(chatId)) throw StateError(addDeniedText);
  QStringList wanted;
  for (const QString& phone : phones) {
    const QString normalized = normalizePhone(phone);
    if (!normalized.isEmpty()) wanted.append(normalized);
  }
  // Input without a usable number ends the call without an error or a notice.
  if (wanted.isEmpty()) co_return;
  if (!_s.meta.groupParticipants.contains(chatId)) _s.meta.groupParticipants.insert(chatId, QStringList());
  // A snapshot from before the loop, since each server answer may replace the stored list. It
  // decides which numbers were members already and are skipped.
  const QStringList current = _s.meta.groupParticipants.valueOr(chatId, QStringList());

  const bool signedIn = co_await _auth.isLoggedIn();
  ChatsSharedState::stopIfSwitched(alive);
  QStringList added;
  for (const QString& phone : wanted) {
    if (current.contains(phone)) continue;
    // Without a sign-in the number goes into the local list alone, and the server is not asked.
    if (!signedIn) {
      QStringList list = _s.meta.groupParticipants.valueOr(chatId, QStringList());
      list.append(phone);
      _s.meta.groupParticipants.insert(chatId, list);
      added.append(phone);
      continue;
    }
    try {
      const Json chat = co_await _api.addGroupMember(chatId, phone);
      _directory.applyGroupLikeChatFromRemote(chatId, chat);
    } catch (const std::exception&) {
      logCaught(lumexChatsLog(), "add a group member", std::current_exception());
      // One failure ends the call with a text for the user, and the numbers after it are not sent.
      throw StateError(addFailedText);
    }
    ChatsSharedState::stopIfSwitched(alive);
    // A number counts as added when the stored list holds it after the answer was merged. An
    // answer without a member list leaves the old list in place, and no notice is written for that
    // number.
    if (_s.meta.groupParticipants.valueOr(chatId, QStringList()).contains(phone)) added.append(phone);
  }
  _s.persistMeta();

  // "добавлен(а) в" takes the accusative: "в группу", "в канал".
  const QString label = _s.isChannelChat(chatId) ? QStringLiteral("канал") : QStringLiteral("группу");
  for (const QString& phone : added) {
    const std::optional<ContactEntry> contact = _account.findContactByPhone(phone);
    const QString notice =
        ForeignText::isolated(contact ? contact->name : phone) + QStringLiteral(" добавлен(а) в ") + label;
    co_await addSystemEvent(chatId, notice);
    ChatsSharedState::stopIfSwitched(alive);
  }
  // Signed out, the server has learned nothing from this call, so there is nothing to pull.
  if (signedIn) co_await _pullChatListQuietly();
  ChatsSharedState::stopIfSwitched(alive);
}

// Finds the server's user id for a member's phone, from the stored map first and then by asking
// the server. Signed out, switched account, unknown number and failed request all give no value,
// and the caller turns that into one message.
QCoro::Task<std::optional<QString>> ChatGroups::_userIdForGroupMemberPhone(QString chatId, QString phone) {
  const QString normalized = normalizePhone(phone);
  const QString known = _s.meta.memberUserIdByPhone.valueOr(chatId, {}).valueOr(normalized, QString());
  if (!known.isEmpty()) co_return known;
  const Lifetime::Guard alive = _s.lifetime.guard();
  try {
    const bool loggedIn = co_await _auth.isLoggedIn();
    if (!loggedIn || !alive) co_return std::nullopt;
    const Json user = co_await _api.fetchUserByPhone(normalized);
    const QString id = textOr(user, "id", QString());
    // The account is tested again before anything is stored, as the answer may have come after a
    // switch.
    if (id.isEmpty() || !alive) co_return std::nullopt;
    // The map is read again after the wait and written back with one entry more, so ids stored
    // meanwhile are kept.
    OrderedMap<QString, QString> byPhone = _s.meta.memberUserIdByPhone.valueOr(chatId, {});
    byPhone.insert(normalized, id);
    _s.meta.memberUserIdByPhone.insert(chatId, byPhone);
    _s.persistMeta();
    co_return id;
  } catch (const std::exception&) {
    logCaughtDebug(lumexChatsLog(), "look up a group member by phone", std::current_exception());
    co_return std::nullopt;
  }
}

// Brings the stored members in line with the server after a removal. It swallows its errors,
// because the removal has already succeeded by then.
QCoro::Task<> ChatGroups::_refreshGroupChatFromApi(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  try {
    const bool loggedIn = co_await _auth.isLoggedIn();
    if (!loggedIn || !alive) co_return;
    const Json chat = co_await _api.fetchChat(chatId);
    if (!alive) co_return;
    _directory.applyGroupLikeChatFromRemote(chatId, chat);
    _s.persistMeta();
  } catch (...) {
    // The next chat-list pull brings the member list.
    logCaught(lumexChatsLog(), "fetch group members", std::current_exception());
  }
}

QCoro::Task<> ChatGroups::removeGroupParticipant(QString chatId, QString phone) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const EditInFlight editing(_editsInFlight, chatId);
  co_await _directory.ensureMetaLoaded();
  ChatsSharedState::stopIfSwitched(alive);
  if (!_s.isGroupAdmin(chatId)) throw StateError(removeDeniedText);
  const QString normalized = normalizePhone(phone);
  // This pointer leads into the stored metadata, so it is used before the next wait, after which
  // the map may have changed.
  const QStringList* participants = _s.meta.groupParticipants.find(chatId);
  // A number that is not listed ends the call quietly, with no request and no notice.
  if (!participants || !participants->contains(normalized)) co_return;
  const bool loggedIn = co_await _auth.isLoggedIn();
  ChatsSharedState::stopIfSwitched(alive);
  if (!loggedIn) throw StateError(noConnectionText);
  // The stored member list holds phones while the server removes by user id, so the number has to
  // be translated first.
  const std::optional<QString> userId = co_await _userIdForGroupMemberPhone(chatId, normalized);
  ChatsSharedState::stopIfSwitched(alive);
  if (!userId) throw StateError(removeUnknownText);

  co_await _api.kickGroupMember(chatId, *userId);
  ChatsSharedState::stopIfSwitched(alive);
  // The number is not struck from the stored list by hand; it goes when the server's fresh member
  // list is merged.
  co_await _refreshGroupChatFromApi(chatId);
  ChatsSharedState::stopIfSwitched(alive);
  const QString notice = ForeignText::isolated(_account.displayNameForPhone(normalized)) +
                         QStringLiteral(" исключён(а) из ") + _groupLikeKindLabel(chatId);
  co_await addSystemEvent(chatId, notice);
  ChatsSharedState::stopIfSwitched(alive);
  co_await _pullChatListQuietly();
  ChatsSharedState::stopIfSwitched(alive);
}

QCoro::Task<> ChatGroups::leaveGroup(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  ChatsSharedState::stopIfSwitched(alive);
  const QString notice =
      _account.displayName() + QStringLiteral(" вышел(а) из ") + _groupLikeKindLabel(chatId);
  // The notice goes out first, while the user is still a member and the local chat still exists.
  co_await addSystemEvent(chatId, notice);
  ChatsSharedState::stopIfSwitched(alive);
  const bool loggedIn = co_await _auth.isLoggedIn();
  ChatsSharedState::stopIfSwitched(alive);
  if (!loggedIn) throw StateError(noConnectionText);
  // If the server refuses, the exception leaves the function here and the local chat stays.
  co_await _api.leaveGroup(chatId);
  ChatsSharedState::stopIfSwitched(alive);
  // Left already: asking the server again would only be refused.
  co_await _state.removeChatLocally(chatId);
  ChatsSharedState::stopIfSwitched(alive);
  co_await _pullChatListQuietly();
  ChatsSharedState::stopIfSwitched(alive);
}

// ---- Settings ----

QCoro::Task<> ChatGroups::updateGroupSettings(QString avatar, QString chatId, bool onlyAdminsAdd,
                                              QString title) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const EditInFlight editing(_editsInFlight, chatId);
  const QString name = title.trimmed();
  // A blank title ends the call before anything is changed, the avatar and the policy included.
  if (name.isEmpty()) co_return;
  const QList<LocalChatRecord> rows = co_await _localDb.listChats();
  ChatsSharedState::stopIfSwitched(alive);
  const std::optional<LocalChatRecord> row = findRow(rows, chatId);
  if (!row) co_return;
  // The notice compares with the policy the user saw before the change.
  const bool previousPolicy = _s.meta.groupOnlyAdminsAdd.valueOr(chatId, false);

  const bool loggedIn = co_await _auth.isLoggedIn();
  ChatsSharedState::stopIfSwitched(alive);
  // Signed out, the server call is skipped and the new settings are stored on this device alone.
  if (loggedIn) {
    // A refusal reaches the user and changes nothing here.
    const std::optional<QString> titleArgument = name;
    const std::optional<QString> policy = policyName(onlyAdminsAdd);
    const Json chat = co_await _api.updateGroupChat(chatId, titleArgument, policy);
    ChatsSharedState::stopIfSwitched(alive);
    _directory.applyGroupLikeChatFromRemote(chatId, chat);
  }

  // Starts from the existing row, so fields other than the title and the time keep their values.
  LocalChatRecord record = *row;
  record.title = name;
  record.updatedAtMillis = _clock.nowMillis();
  co_await _localDb.upsertChat(record);
  ChatsSharedState::stopIfSwitched(alive);
  const QString chosen = avatar.trimmed();
  if (!chosen.isEmpty()) {
    // Compared with the stored avatar before that is overwritten below, so saving the settings
    // with the same photo uploads nothing.
    if (chosen != _s.meta.avatars.value(chatId)) co_await _shareAvatar(chatId, chosen);
    ChatsSharedState::stopIfSwitched(alive);
    _s.meta.avatars.insert(chatId, chosen);
  } else {
    // An empty choice puts the chat back to the default picture of its type.
    _s.meta.avatars.insert(chatId, _s.isChannelChat(chatId) ? newChannelAvatar : newGroupAvatar);
  }
  // Stored explicitly, because the server's answer may leave the policy out and there is no answer
  // at all when signed out.
  _s.meta.groupOnlyAdminsAdd.insert(chatId, onlyAdminsAdd);
  _s.persistMeta();
  if (onlyAdminsAdd != previousPolicy) {
    const QString notice = onlyAdminsAdd ? QStringLiteral("Только админы могут добавлять участников")
                                         : QStringLiteral("Все участники могут добавлять участников");
    co_await addSystemEvent(chatId, notice);
    ChatsSharedState::stopIfSwitched(alive);
  }
}

QCoro::Task<QStringList> ChatGroups::listGroupParticipants(QString chatId) {
  co_await _directory.ensureMetaLoaded();
  QStringList phones = _s.meta.groupParticipants.valueOr(chatId, QStringList());
  // Sorts a copy; the stored list keeps the order it was given.
  std::sort(phones.begin(), phones.end());
  co_return phones;
}

// ---- Changes other members made ----

QCoro::Task<bool> ChatGroups::applyGroupChangeFromServer(QString chatId, GroupServerChange change) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  ChatsSharedState::stopIfSwitched(alive);
  const bool loggedIn = co_await _auth.isLoggedIn();
  ChatsSharedState::stopIfSwitched(alive);
  if (!loggedIn) co_return false;
  Json chat;
  try {
    chat = co_await _api.fetchChat(chatId);
  } catch (...) {
    // Not a member (any more), or the server is away: the next pull decides.
    logCaught(lumexChatsLog(), "check group membership", std::current_exception());
    co_return false;
  }
  ChatsSharedState::stopIfSwitched(alive);
  if (!chat.is_object() || RemoteCloudDatabase::isVaultChatSummary(chat)) co_return false;
  const QString type = textOr(chat, "type", QString());
  if (type != QLatin1String("group") && type != QLatin1String("channel")) co_return false;

  const QList<LocalChatRecord> rows = co_await _localDb.listChats();
  ChatsSharedState::stopIfSwitched(alive);
  const std::optional<LocalChatRecord> row = findRow(rows, chatId);
  // These three copies are taken before the merge below overwrites what they are compared with.
  const QStringList phonesBefore = _s.meta.groupParticipants.valueOr(chatId, QStringList());
  const OrderedMap<QString, QString> idsBefore = _s.meta.memberUserIdByPhone.valueOr(chatId, {});
  const std::optional<bool> policyBefore = _s.meta.groupOnlyAdminsAdd.value(chatId);

  // The server answers for a member only: one who left or was removed and
  // is back sees the chat again.
  bool changed = _s.meta.hiddenChats.remove(chatId);
  if (_directory.applyGroupLikeChatFromRemote(chatId, chat)) changed = true;
  const QString avatar = chatAvatarAddress(chatId, textOr(chat, "avatarUrl", QString()));
  // An answer without an avatar leaves the stored one alone, so a picture chosen on this device is
  // not cleared.
  if (!avatar.isEmpty() && _s.meta.avatars.value(chatId) != avatar) {
    _s.meta.avatars.insert(chatId, avatar);
    changed = true;
  }
  if (changed) _s.persistMeta();
  // A chat new to this device gets its row and messages from the sync
  // engine, and no notices of what happened before.
  if (!row) co_return changed;

  const QString title = textOr(chat, "title", QString()).trimmed();
  if (!title.isEmpty() && title != row->title) {
    LocalChatRecord renamed = *row;
    // Only the title changes. The time stays, so a rename by somebody else does not count as new
    // activity, while updateGroupSettings does set it.
    renamed.title = title;
    co_await _localDb.upsertChat(renamed);
    ChatsSharedState::stopIfSwitched(alive);
    changed = true;
  }
  // An edit running on this device writes its own notice, and a second one here would repeat it.
  // The merged metadata and the new title are kept all the same.
  if (_editsInFlight->contains(chatId)) co_return changed;

  const QStringList phonesAfter = _s.meta.groupParticipants.valueOr(chatId, QStringList());
  const OrderedMap<QString, QString> idsAfter = _s.meta.memberUserIdByPhone.valueOr(chatId, {});
  const auto isOwnPhone = [&](const QString& phone) {
    // Someone who left is missing from the new map, so the old one is asked as well. A phone
    // without a known id is not taken for the user's own.
    const QString id = idsAfter.valueOr(phone, idsBefore.valueOr(phone, QString()));
    return !id.isEmpty() && _s.isOwn(id);
  };
  const QString label = _groupLikeKindLabel(chatId);
  QStringList notices;
  // An empty list before means the members were not known, and comparing with it would report all
  // of them as new. With A and B before and A, B and C after, there is one notice, for C.
  if (change == GroupServerChange::memberJoined && !phonesBefore.isEmpty()) {
    for (const QString& phone : phonesAfter) {
      if (phonesBefore.contains(phone) || isOwnPhone(phone)) continue;
      // "добавлен(а) в" takes the accusative: "в группу", "в канал".
      const QString into = _s.isChannelChat(chatId) ? QStringLiteral("канал") : QStringLiteral("группу");
      notices << ForeignText::isolated(_account.displayNameForPhone(phone)) +
                     QStringLiteral(" добавлен(а) в ") + into;
    }
  }
  if (change == GroupServerChange::memberLeft || change == GroupServerChange::memberKicked) {
    const QString verb = change == GroupServerChange::memberLeft ? QStringLiteral(" вышел(а) из ")
                                                                 : QStringLiteral(" исключён(а) из ");
    // The server lists at least one member, so an empty list after means
    // the member list was not sent rather than that everybody left.
    for (const QString& phone : phonesBefore) {
      // With A, B and C before and A and B after, C gets the notice. The user's own number is
      // passed over, as it is among those who joined.
      if (phonesAfter.isEmpty() || phonesAfter.contains(phone) || isOwnPhone(phone)) continue;
      notices << ForeignText::isolated(_account.displayNameForPhone(phone)) + verb + label;
    }
  }
  const std::optional<bool> policyAfter = _s.meta.groupOnlyAdminsAdd.value(chatId);
  // Both values must be known: a policy learned for the first time is not a change and gets no
  // notice.
  if (policyBefore && policyAfter && *policyBefore != *policyAfter) {
    notices << (*policyAfter ? QStringLiteral("Только админы могут добавлять участников")
                             : QStringLiteral("Все участники могут добавлять участников"));
  }
  // Sent after all comparisons are done, because each sending waits and the metadata may change
  // meanwhile.
  for (const QString& notice : notices) {
    co_await addSystemEvent(chatId, notice);
    ChatsSharedState::stopIfSwitched(alive);
    changed = true;
  }
  co_return changed;
}

// The user is already out of the chat on the server, so unlike leaveGroup this sends no request
// and no notice and just clears what the device holds.
QCoro::Task<> ChatGroups::applyRemovedFromGroup(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  ChatsSharedState::stopIfSwitched(alive);
  co_await _localDb.deleteChat(chatId);
  ChatsSharedState::stopIfSwitched(alive);
  _state.forgetLocalChatState(chatId);
  _s.persistMeta();
}

// ---- The chat's photo ----

QCoro::Task<> ChatGroups::_shareAvatar(QString chatId, QString avatar) {
  // A photo chosen here is a file of this device: the other members get it
  // through the server. Without it they keep the letter avatar.
  if (!_uploads || !avatar.startsWith(QLatin1String("img:"))) co_return;
  const Lifetime::Guard alive = _s.lifetime.guard();
  try {
    // mid(4) drops the "img:" prefix, so "img:/a/b.png" is uploaded from "/a/b.png".
    const QString fileId = (co_await _uploads->uploadProfileAvatar(avatar.mid(4))).trimmed();
    // Without a file id, or after an account switch, the chat's picture on the server is left as
    // it is.
    if (fileId.isEmpty() || !alive) co_return;
    co_await _api.setGroupChatAvatar(chatId, QStringLiteral("fileId:") + fileId);
  } catch (...) {
    // The photo stays on this device; choosing it again sends it once more.
    logCaught(lumexChatsLog(), "upload group photo", std::current_exception());
  }
}

// ---- Notices ----

QCoro::Task<> ChatGroups::addSystemEvent(QString chatId, QString text) {
  const std::optional<QString> noId;
  // Notices travel through the ordinary message sender, with none of the three optional ids set.
  // Exceptions from it are not caught here, so they end the operation that wanted the notice.
  co_await _sender.sendTextMessage(chatId, text, false, true, noId, noId, noId);
}

}  // namespace lumex
