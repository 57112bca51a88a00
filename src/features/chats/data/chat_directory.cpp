// Who the user is and what each chat is: the own id, the stored chat
// metadata, avatars, the peer of a direct chat and the members and roles a
// server chat names.
#include "features/chats/data/chat_directory.h"

#include <QTextBoundaryFinder>

#include "core/api/korvo_api.h"
#include "core/phone/phone_number.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/detached_run.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/avatar_display_url.h"
#include "features/settings/data/account_repository.h"
#include "platform/log.h"

namespace lumex {

namespace {

// Keeps the shared state's record of who owns the account and what kind each chat is, and answers
// questions from it about avatars, blocking and writing rights. Metadata is loaded on first need,
// gaps in it are filled from the local chat rows, and server answers are merged in later. Loading,
// writer rights and peer resolution take a lifetime guard and test it after waits, because the
// shared state may by then belong to another account. A direct chat's peer comes from stored
// metadata, then a lookup by phone, then the server's chat list. The two functions that merge a
// server chat change memory and leave saving to their caller.
const QString channelAvatar = QStringLiteral("📢");
const QString groupAvatar = QStringLiteral("👥");

}  // namespace

ChatDirectory::ChatDirectory(ChatsSharedState& state, AccountRepository& account, AuthSessionRepository& auth,
                             LocalChatsDatabase& localDb, KorvoApi& api)
    : _s(state), _account(account), _auth(auth), _localDb(localDb), _api(api) {}

// ---- Own id and metadata ----

QCoro::Task<> ChatDirectory::refreshUserIdCache() {
  const std::optional<QString> userId = co_await _auth.readActiveUserId();
  if (userId && !userId->isEmpty()) {
    _s.cachedUserId = userId;
  } else {
    // An empty id is stored as no id, so code that tests the cache for a value need not test for
    // an empty string as well.
    _s.cachedUserId.reset();
  }
}

QCoro::Task<> ChatDirectory::loadChatMetadata() {
  _s.meta.load();
  _s.mutedChatIds = _s.meta.mutedChats;
  _s.archivedChatIds = _s.meta.archivedChats;
  // Set before the first wait, together with the muted and archived sets, so code running while
  // the rows are read can already use them. metaLoaded follows once the gaps are filled.
  _s.metaRead = true;
  const Lifetime::Guard alive = _s.lifetime.guard();
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  // Left meanwhile: the metadata is now the next account's.
  ChatsSharedState::stopIfSwitched(alive);
  // Cleared after the wait and refilled without another one, so no other code on this thread sees
  // the set half built. Ids whose rows are gone drop out here.
  _s.knownChannelIds.clear();
  bool changed = false;
  for (const LocalChatRecord& chat : chats) {
    if (chat.isChannel) _s.knownChannelIds.insert(chat.id);
    if ((chat.isGroup || chat.isChannel) && !_s.meta.groupParticipants.contains(chat.id)) {
      // The empty list marks the chat as handled, so the next load finds the key and skips it. A
      // creator that is already stored is kept.
      _s.meta.groupParticipants.insert(chat.id, QStringList());
      if (!_s.meta.groupCreator.contains(chat.id)) _s.meta.groupCreator.insert(chat.id, _s.ownId());
      changed = true;
    }
    if (!_s.meta.avatars.contains(chat.id)) {
      QString avatar;
      if (chat.isChannel) {
        avatar = channelAvatar;
      } else if (chat.isGroup) {
        avatar = groupAvatar;
      } else {
        avatar = initialFromTitle(chat.title);
      }
      _s.meta.avatars.insert(chat.id, avatar);
      changed = true;
    }
  }
  // One save covers the whole pass, and a load that found no gap writes nothing.
  if (changed) _s.meta.save();
  // Set last: if reading the rows throws or the account switches, the flag stays false and the
  // next ensureMetaLoaded loads again.
  _s.metaLoaded = true;
}

QCoro::Task<> ChatDirectory::ensureMetaLoaded() {
  if (!_s.metaLoaded) co_await loadChatMetadata();
}

// ---- Posting ----

QCoro::Task<bool> ChatDirectory::mayPostInChat(QString chatId) {
  // canPostInChat is a plain call that cannot wait for anything, so the own id and the metadata
  // have to be in the shared state before it.
  co_await refreshUserIdCache();
  co_await ensureMetaLoaded();
  const bool allowed = _s.canPostInChat(chatId);
  co_return allowed;
}

QCoro::Task<FetchedWriterRights> ChatDirectory::fetchedWriterRights(QString chatId, QString writerId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  // Asked for each fetched message: read once, kept up to date by their owners.
  if (!_s.cachedUserId) {
    co_await refreshUserIdCache();
    ChatsSharedState::stopIfSwitched(alive);
  }
  co_await ensureMetaLoaded();
  ChatsSharedState::stopIfSwitched(alive);
  FetchedWriterRights rights;
  // Groups and channels get the default rights; the rules below concern direct chats.
  if (!_s.isDirectChat(chatId)) co_return rights;
  const std::optional<QString> peer = _s.peerUserIdForChat(chatId);
  const bool fromSelf = _s.cachedUserId && *_s.cachedUserId == writerId;
  const bool fromPeer = peer && *peer == writerId;
  // With peer P and own id U, a message by P or U may be written and one by X may not. While no
  // peer is stored there is nothing to compare with, so the writer is not restricted.
  rights.mayWrite = !peer || fromPeer || fromSelf;
  // Without a stored peer fromPeer is false, so plain text in a bot's chat is then accepted from
  // the account alone.
  rights.mayWritePlain = _s.isBotChat(chatId) && !writerId.isEmpty() && (fromPeer || fromSelf);
  co_return rights;
}

bool ChatDirectory::isBlocked(const QString& chatId) const {
  if (_account.blockedChatIds().contains(chatId)) return true;
  // A direct chat is blocked with its peer: a block made in the settings or
  // a profile takes effect at once, and unblocking lifts it.
  if (_s.isGroupChat(chatId) || _s.isChannelChat(chatId)) return false;
  if (_account.isUserBlocked(_s.meta.peerUserId.valueOr(chatId, QString()))) return true;
  const OrderedSet phones = _account.blockedContactPhones();
  if (phones.isEmpty()) return false;
  // The map leads from phone to chat, so finding a chat's phones means walking it. Several phones
  // may name the same chat, so the walk goes on past one that is not blocked.
  for (const auto& [phone, directChatId] : _s.meta.directByPhone) {
    if (directChatId == chatId && phones.contains(phone)) return true;
  }
  return false;
}

// ---- Avatars ----

QString ChatDirectory::initialFromTitle(const QString& title) {
  const QString trimmed = title.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("Ч");
  // The whole first character as people see it: an emoji is two UTF-16
  // units or a joined sequence, a letter may carry combining marks.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
  const qsizetype end = graphemes.toNextBoundary();
  // toNextBoundary gives -1 when it finds no boundary, and the whole trimmed title is used then.
  // For " anna" the result is "A"; a letter followed by a combining accent keeps the accent.
  return trimmed.left(end > 0 ? end : trimmed.size()).toUpper();
}

QString ChatDirectory::chatAvatar(const QString& chatId, const QString& title, bool isChannel,
                                  bool isGroup) const {
  QString value;
  // A stored avatar wins over the chat's type; the type and title matter only for a chat that has
  // none stored.
  if (const QString* stored = _s.meta.avatars.find(chatId)) {
    value = *stored;
  } else if (isChannel) {
    value = channelAvatar;
  } else if (isGroup) {
    value = groupAvatar;
  } else {
    value = initialFromTitle(title);
  }
  const auto display = resolveAvatarDisplayUrl(value, _s.meta.peerUserId.value(chatId));
  // Emoji and letter avatars pass through unchanged when no display address comes back for them.
  return display.value_or(value);
}

void ChatDirectory::migrateStoredAvatarUrls() {
  bool changed = false;
  // A copy, because the loop inserts into the stored map while walking.
  const auto entries = _s.meta.avatars;
  for (const auto& [chatId, value] : entries) {
    if (!AttachmentRef::looksLikeFileRef(value)) continue;
    const QString peer = _s.meta.peerUserId.valueOr(chatId, QString());
    // Without a known peer the entry stays as it is, and a later call can convert it once the peer
    // has been stored.
    if (peer.isEmpty()) continue;
    const auto display = resolveAvatarDisplayUrl(value, peer);
    if (display && *display != value) {
      _s.meta.avatars.insert(chatId, *display);
      changed = true;
    }
  }
  if (changed) _s.persistMeta();
}

// ---- Peers ----

void ChatDirectory::schedulePeerResolve(const QString& chatId) {
  if (_s.isGroupChat(chatId) || _s.isChannelChat(chatId)) return;
  if (!_s.meta.peerUserId.valueOr(chatId, QString()).isEmpty()) return;
  // The lambda captures nothing and takes its values as parameters: a coroutine keeps its
  // parameters in its own frame, while captures would go with the lambda object when this function
  // returns. `self` is a reference, so the directory must outlive the run.
  auto resolve = [](ChatDirectory& self, QString id, std::shared_ptr<int> runs) -> QCoro::Task<> {
    const DetachedRun run(std::move(runs));
    const std::optional<QString> noHint;
    co_await self.ensureDirectChatPeerResolved(std::move(id), noHint);
  };
  fireAndForget(lumexChatsLog(), "resolve chat peer", resolve(*this, chatId, _s.detachedRuns));
}

QCoro::Task<> ChatDirectory::ensureDirectChatPeerResolved(QString chatId, std::optional<QString> phoneHint) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await ensureMetaLoaded();
  if (_s.isGroupChat(chatId) || _s.isChannelChat(chatId)) co_return;
  if (!_s.meta.peerUserId.valueOr(chatId, QString()).isEmpty()) co_return;
  // Only a lookup needs the own id (to skip the user's own number).
  co_await refreshUserIdCache();

  // Collected into a list before the lookups, as the stored map may change during their waits. The
  // hint comes first and is normalized, so the same number stored in the map is not asked twice.
  QStringList candidates;
  if (phoneHint && !phoneHint->trimmed().isEmpty()) candidates.append(normalizePhone(*phoneHint));
  for (const auto& [phone, directChatId] : _s.meta.directByPhone) {
    if (directChatId == chatId && !candidates.contains(phone)) candidates.append(phone);
  }
  const bool loggedIn = co_await _auth.isLoggedIn();
  if (!loggedIn) co_return;
  if (!alive) co_return;

  for (const QString& phone : candidates) {
    try {
      const Json user = co_await _api.fetchUserByPhone(phone);
      if (!alive) co_return;
      const QString id = textOr(user, "id", QString());
      // A number that leads to the user's own account does not name the peer, so the next
      // candidate is tried.
      if (!id.isEmpty() && id != _s.ownId()) {
        _s.meta.peerUserId.insert(chatId, id);
        _s.persistMeta();
        co_return;
      }
    } catch (const std::exception&) {
      // The next phone may still name the peer.
      logCaughtDebug(lumexChatsLog(), "look up a chat peer by phone", std::current_exception());
    }
  }

  // Reached when no phone named a peer, including when the chat has no known phone at all.
  try {
    const QList<Json> chats = co_await _api.listChats();
    if (!alive) co_return;
    for (const Json& chat : chats) {
      if (textOr(chat, "id", QString()) != chatId) continue;
      syncPeerUserFromRemoteChat(chat);
      // The sync stores nothing when the entry names nobody but the user, so the result is checked
      // before saving.
      if (_s.meta.peerUserId.contains(chatId)) {
        _s.persistMeta();
        co_return;
      }
    }
  } catch (...) {
    // Stays unresolved until the next send, listing or opening.
    logCaught(lumexChatsLog(), "resolve chat peer", std::current_exception());
  }
}

std::optional<Json> ChatDirectory::peerMemberFromRemoteChat(const Json& chat) const {
  if (!chat.is_object()) return std::nullopt;
  const Json* type = member(chat, "type");
  // A missing or null type passes as direct; "group" or another text ends the search.
  if (type && !type->is_null() && textForm(*type) != QLatin1String("direct")) return std::nullopt;
  const Json* members = member(chat, "members");
  if (!members || !members->is_array()) return std::nullopt;
  const QString me = _s.ownId();
  for (const Json& entry : *members) {
    if (!entry.is_object()) continue;
    const QString id = textOr(entry, "id", QString());
    if (!id.isEmpty() && id != me) return entry;
  }
  return std::nullopt;
}

void ChatDirectory::syncPeerUserFromRemoteChat(const Json& chat) {
  if (!chat.is_object()) return;
  const QString chatId = textOr(chat, "id", QString());
  if (chatId.isEmpty()) return;
  if (const auto peer = peerMemberFromRemoteChat(chat)) {
    // A bot's chat shows the server's plain text: a chat this device already
    // holds with a person never turns into one because a later list says so.
    const bool withAPerson = _s.meta.peerUserId.contains(chatId) && !_s.meta.botChatIds.contains(chatId);
    const QString id = textOr(*peer, "id", QString());
    // Stored after withAPerson was worked out: for a new chat the insert would make it look like
    // one already held with a person, and its bot mark would be refused.
    if (!id.isEmpty()) _s.meta.peerUserId.insert(chatId, id);
    if (isTrue(*peer, "isBot")) {
      if (!withAPerson) _s.meta.botChatIds.insert(chatId);
    } else {
      _s.meta.botChatIds.remove(chatId);
    }
    return;
  }
  // Used when no member entry gave a peer. Bare ids do not say whether the peer is a bot, so
  // botChatIds stays as it was.
  const Json* ids = member(chat, "memberUserIds");
  if (!ids || !ids->is_array()) return;
  const QString me = _s.ownId();
  for (const Json& entry : *ids) {
    if (entry.is_null()) continue;
    const QString id = textForm(entry);
    if (!id.isEmpty() && id != me) {
      _s.meta.peerUserId.insert(chatId, id);
      return;
    }
  }
}

bool ChatDirectory::applyGroupLikeChatFromRemote(const QString& chatId, const Json& chat) {
  if (!chat.is_object()) return false;
  // This set is not part of the saved metadata, so adding to it does not count as a change;
  // loadChatMetadata rebuilds it from the rows.
  if (textOr(chat, "type", QString()) == QLatin1String("channel")) _s.knownChannelIds.insert(chatId);
  bool changed = false;
  const auto replace = [&changed](auto& map, const QString& key, auto value) {
    // A missing key differs from any value, so a first "false" policy is stored and reported as a
    // change.
    if (map.value(key) == value) return;
    map.insert(key, std::move(value));
    changed = true;
  };
  const Json* members = member(chat, "members");
  if (members && members->is_array()) {
    QStringList phones;
    OrderedMap<QString, QString> idsByPhone;
    QStringList admins;
    QHash<QString, QString> names;
    for (const Json& entry : *members) {
      if (!entry.is_object()) continue;
      const QString phone = textOr(entry, "phone", QString());
      const QString id = textOr(entry, "id", QString());
      if (!phone.isEmpty()) {
        const QString normalized = normalizePhone(phone);
        phones.append(normalized);
        if (!id.isEmpty()) idsByPhone.insert(normalized, id);
        const QString name = textOr(entry, "displayName", QString()).trimmed();
        if (!name.isEmpty()) names.insert(normalized, name);
      }
      if (!id.isEmpty() && textOr(entry, "role", QString()) == QLatin1String("admin")) admins.append(id);
    }
    // Names only show; they change nothing that is saved.
    if (!phones.isEmpty()) _s.memberNames.insert(chatId, names);
    // Each part is replaced only when the answer holds something for it: members sent without
    // phones leave the stored phone list alone.
    if (!phones.isEmpty()) replace(_s.meta.groupParticipants, chatId, phones);
    if (!idsByPhone.isEmpty()) replace(_s.meta.memberUserIdByPhone, chatId, idsByPhone);
    if (!admins.isEmpty()) replace(_s.meta.chatAdminUserIds, chatId, admins);
  }
  const QString policy = textOr(chat, "addMembersPolicy", QString());
  if (policy == QLatin1String("admins") || policy == QLatin1String("all")) {
    replace(_s.meta.groupOnlyAdminsAdd, chatId, policy == QLatin1String("admins"));
  }
  const QString creator = textOr(chat, "createdByUserId", QString());
  if (!creator.isEmpty()) replace(_s.meta.groupCreator, chatId, creator);
  const Json* adminIds = member(chat, "adminUserIds");
  if (adminIds && adminIds->is_array() && !adminIds->empty()) {
    QStringList ids;
    for (const Json& entry : *adminIds) {
      if (entry.is_null()) continue;
      const QString id = textForm(entry);
      if (!id.isEmpty()) ids.append(id);
    }
    // Written after the roles, so an explicit admin list wins: roles naming A and a list of A and
    // B end as A and B.
    replace(_s.meta.chatAdminUserIds, chatId, ids);
  }
  return changed;
}

}  // namespace lumex
