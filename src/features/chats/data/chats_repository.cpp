#include "features/chats/data/chats_repository.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

#include "core/api/korvo_api.h"
#include "core/cloud/remote_cloud_database.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/phone/phone_number.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/detached_run.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/avatar_display_url.h"
#include "features/chats/media/media_file_cache.h"
#include "features/settings/data/account_repository.h"

namespace lumex {

namespace {

const QString channelAvatar = QStringLiteral("📢");
const QString groupAvatar = QStringLiteral("👥");

}  // namespace

ChatsRepository::ChatsRepository(AccountRepository& account, AuthSessionRepository& auth, RemoteCloudDatabase& cloud,
                                 E2eeMessageCrypto& crypto, LocalChatsDatabase& localDb, MediaFileCache& mediaCache,
                                 MediaUploadService* upload, KorvoApi& api, Preferences& preferences, Clock& clock,
                                 QObject* parent)
    : QObject(parent),
      _account(account),
      _auth(auth),
      _cloud(cloud),
      _crypto(crypto),
      _localDb(localDb),
      _mediaCache(mediaCache),
      _upload(upload),
      _api(api),
      _clock(clock),
      _meta(preferences),
      _snapshot(preferences),
      _random(QRandomGenerator::securelySeeded()) {
  connect(&_localDb, &LocalChatsDatabase::accountWorkEnded, this, [this] { _endAccountWork(); });
}

ChatsRepository::~ChatsRepository() { _uninstallSyncCallbacks(); }

QCoro::Task<> ChatsRepository::_yield() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

// ---- Own id and metadata ----

QCoro::Task<> ChatsRepository::refreshUserIdCache() {
  const std::optional<QString> userId = co_await _auth.readActiveUserId();
  if (userId && !userId->isEmpty()) {
    _cachedUserId = userId;
  } else {
    _cachedUserId.reset();
  }
}

QCoro::Task<> ChatsRepository::loadChatMetadata() {
  _meta.load();
  _mutedChatIds = _meta.mutedChats;
  _archivedChatIds = _meta.archivedChats;
  _metaRead = true;
  std::weak_ptr<char> alive = _lifetime;
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  // Left meanwhile: the metadata is now the next account's.
  _stopIfSwitched(alive);
  _knownChannelIds.clear();
  bool changed = false;
  for (const LocalChatRecord& chat : chats) {
    if (chat.isChannel) _knownChannelIds.insert(chat.id);
    if ((chat.isGroup || chat.isChannel) && !_meta.groupParticipants.contains(chat.id)) {
      _meta.groupParticipants.insert(chat.id, QStringList());
      if (!_meta.groupCreator.contains(chat.id)) _meta.groupCreator.insert(chat.id, ownId());
      changed = true;
    }
    if (!_meta.avatars.contains(chat.id)) {
      QString avatar;
      if (chat.isChannel) {
        avatar = channelAvatar;
      } else if (chat.isGroup) {
        avatar = groupAvatar;
      } else {
        avatar = _initialFromTitle(chat.title);
      }
      _meta.avatars.insert(chat.id, avatar);
      changed = true;
    }
  }
  if (changed) _meta.save();
  _metaLoaded = true;
}

QCoro::Task<> ChatsRepository::_ensureMetaLoaded() {
  if (!_metaLoaded) co_await loadChatMetadata();
}

void ChatsRepository::_persistMeta() { _meta.save(); }

// ---- Chat kinds ----

bool ChatsRepository::isChannelChat(const QString& chatId) const {
  return chatId.startsWith(QLatin1String("channel_")) || _knownChannelIds.contains(chatId);
}

bool ChatsRepository::isGroupChat(const QString& chatId) const {
  if (isChannelChat(chatId)) return false;
  return chatId.startsWith(QLatin1String("group_")) || _meta.groupParticipants.contains(chatId);
}

bool ChatsRepository::usesSenderKeyE2ee(const QString& chatId) const {
  return isGroupChat(chatId) || isChannelChat(chatId);
}

bool ChatsRepository::isBotChat(const QString& chatId) const { return _meta.botChatIds.contains(chatId); }

bool ChatsRepository::isChatHidden(const QString& chatId) const { return _meta.hiddenChats.contains(chatId); }

bool ChatsRepository::_isLocalVaultChat(const LocalChatRecord& chat) const {
  if (!chat.isGroup || chat.isChannel) return false;
  if (_meta.peerUserId.contains(chat.id)) return false;
  const QStringList* members = _meta.groupParticipants.find(chat.id);
  return !members || members->size() < 2;
}

bool ChatsRepository::canPostInChat(const QString& chatId) const {
  return !isChannelChat(chatId) || isGroupAdmin(chatId);
}

QCoro::Task<bool> ChatsRepository::mayPostInChat(QString chatId) {
  co_await refreshUserIdCache();
  co_await _ensureMetaLoaded();
  const bool allowed = canPostInChat(chatId);
  co_return allowed;
}

bool ChatsRepository::isBlocked(const QString& chatId) const {
  return _account.blockedChatIds().contains(chatId);
}

// ---- Presence and typing ----

std::optional<QDateTime> ChatsRepository::lastSeen(const QString& chatId) const {
  if (_onlineChatIds.contains(chatId)) return std::nullopt;
  auto it = _lastSeenByChat.constFind(chatId);
  if (it == _lastSeenByChat.constEnd()) return std::nullopt;
  return *it;
}

QCoro::Task<> ChatsRepository::reportTyping(QString chatId, bool isTyping) {
  try {
    const bool loggedIn = co_await _auth.isLoggedIn();
    if (!loggedIn) co_return;
    const qint64 now = _clock.nowMicros();
    if (_lastTypingChatId == chatId && _lastTypingState == isTyping && _lastTypingSentAt &&
        now - *_lastTypingSentAt < 2'000'000) {
      co_return;
    }
    co_await _api.reportTyping(chatId, isTyping);
    _lastTypingChatId = chatId;
    _lastTypingState = isTyping;
    _lastTypingSentAt = now;
  } catch (...) {
    // The next call tries again: the last report stays as it was.
  }
}

// ---- Avatars ----

QString ChatsRepository::_initialFromTitle(const QString& title) {
  const QString trimmed = title.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("Ч");
  return QString(trimmed.at(0)).toUpper();
}

QString ChatsRepository::chatAvatar(const QString& chatId, const QString& title, bool isChannel, bool isGroup) const {
  QString value;
  if (const QString* stored = _meta.avatars.find(chatId)) {
    value = *stored;
  } else if (isChannel) {
    value = channelAvatar;
  } else if (isGroup) {
    value = groupAvatar;
  } else {
    value = _initialFromTitle(title);
  }
  const auto display = resolveAvatarDisplayUrl(value, _meta.peerUserId.value(chatId));
  return display.value_or(value);
}

void ChatsRepository::_migrateStoredAvatarUrls() {
  bool changed = false;
  const auto entries = _meta.avatars;
  for (const auto& [chatId, value] : entries) {
    if (!AttachmentRef::looksLikeFileRef(value)) continue;
    const QString peer = _meta.peerUserId.valueOr(chatId, QString());
    if (peer.isEmpty()) continue;
    const auto display = resolveAvatarDisplayUrl(value, peer);
    if (display && *display != value) {
      _meta.avatars.insert(chatId, *display);
      changed = true;
    }
  }
  if (changed) _persistMeta();
}

// ---- Peers ----

std::optional<QString> ChatsRepository::peerUserIdForChat(const QString& chatId) const {
  if (isGroupChat(chatId) || isChannelChat(chatId)) return std::nullopt;
  const QString* peer = _meta.peerUserId.find(chatId);
  if (!peer || peer->isEmpty()) return std::nullopt;
  return *peer;
}

void ChatsRepository::_schedulePeerResolve(const QString& chatId) {
  if (isGroupChat(chatId) || isChannelChat(chatId)) return;
  if (!_meta.peerUserId.valueOr(chatId, QString()).isEmpty()) return;
  auto resolve = [](ChatsRepository& self, QString id, std::shared_ptr<int> runs) -> QCoro::Task<> {
    const DetachedRun run(std::move(runs));
    const std::optional<QString> noHint;
    co_await self.ensureDirectChatPeerResolved(std::move(id), noHint);
  };
  auto task = resolve(*this, chatId, _detachedRuns);
  Q_UNUSED(task);
}

QCoro::Task<> ChatsRepository::ensureDirectChatPeerResolved(QString chatId, std::optional<QString> phoneHint) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  if (isGroupChat(chatId) || isChannelChat(chatId)) co_return;
  if (!_meta.peerUserId.valueOr(chatId, QString()).isEmpty()) co_return;
  // Only a lookup needs the own id (to skip the user's own number).
  co_await refreshUserIdCache();

  QStringList candidates;
  if (phoneHint && !phoneHint->trimmed().isEmpty()) candidates.append(normalizePhone(*phoneHint));
  for (const auto& [phone, directChatId] : _meta.directByPhone) {
    if (directChatId == chatId && !candidates.contains(phone)) candidates.append(phone);
  }
  const bool loggedIn = co_await _auth.isLoggedIn();
  if (!loggedIn) co_return;
  if (alive.expired()) co_return;

  for (const QString& phone : candidates) {
    try {
      const Json user = co_await _api.fetchUserByPhone(phone);
      if (alive.expired()) co_return;
      const QString id = textOr(user, "id", QString());
      if (!id.isEmpty() && id != ownId()) {
        _meta.peerUserId.insert(chatId, id);
        _persistMeta();
        co_return;
      }
    } catch (...) {
      // The next phone may still name the peer.
    }
  }

  try {
    const QList<Json> chats = co_await _api.listChats();
    if (alive.expired()) co_return;
    for (const Json& chat : chats) {
      if (textOr(chat, "id", QString()) != chatId) continue;
      syncPeerUserFromRemoteChat(chat);
      if (_meta.peerUserId.contains(chatId)) {
        _persistMeta();
        co_return;
      }
    }
  } catch (...) {
    // Stays unresolved until the next send, listing or opening.
  }
}

std::optional<Json> ChatsRepository::_peerMemberFromRemoteChat(const Json& chat) const {
  if (!chat.is_object()) return std::nullopt;
  const Json* type = member(chat, "type");
  if (type && !type->is_null() && textForm(*type) != QLatin1String("direct")) return std::nullopt;
  const Json* members = member(chat, "members");
  if (!members || !members->is_array()) return std::nullopt;
  const QString me = ownId();
  for (const Json& entry : *members) {
    if (!entry.is_object()) continue;
    const QString id = textOr(entry, "id", QString());
    if (!id.isEmpty() && id != me) return entry;
  }
  return std::nullopt;
}

void ChatsRepository::syncPeerUserFromRemoteChat(const Json& chat) {
  if (!chat.is_object()) return;
  const QString chatId = textOr(chat, "id", QString());
  if (chatId.isEmpty()) return;
  if (const auto peer = _peerMemberFromRemoteChat(chat)) {
    const QString id = textOr(*peer, "id", QString());
    if (!id.isEmpty()) _meta.peerUserId.insert(chatId, id);
    if (isTrue(*peer, "isBot")) {
      _meta.botChatIds.insert(chatId);
    } else {
      _meta.botChatIds.remove(chatId);
    }
    return;
  }
  const Json* ids = member(chat, "memberUserIds");
  if (!ids || !ids->is_array()) return;
  const QString me = ownId();
  for (const Json& entry : *ids) {
    if (entry.is_null()) continue;
    const QString id = textForm(entry);
    if (!id.isEmpty() && id != me) {
      _meta.peerUserId.insert(chatId, id);
      return;
    }
  }
}

}  // namespace lumex
