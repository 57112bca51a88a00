#include "features/chats/sync/sync_chat_rows.h"

#include "core/api/korvo_api.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/sync/message_merge_rules.h"
#include "features/chats/sync/sync_shared_state.h"

namespace lumex {

namespace {

const QString directChatTitle = QStringLiteral("Диалог");
const QString fallbackChatTitle = QStringLiteral("Чат");

}  // namespace

SyncChatRows::SyncChatRows(SyncSharedState& state) : _s(state) {}

QString SyncChatRows::chatIdOf(const Json& chat) { return textOr(chat, "id", QString()); }

QCoro::Task<bool> SyncChatRows::upsertRemoteChatSummary(Json chat) {
  const QString chatId = chatIdOf(chat);
  if (chatId.isEmpty()) co_return false;
  QString title = textOr(chat, "title", QString()).trimmed();
  const Json* members = member(chat, "members");
  const auto alive = _s.guard();
  if (title.isEmpty() && members && members->is_array()) {
    const QString me = (co_await _s.auth.readActiveUserId()).value_or(QString());
    if (!alive) alive.throwStopped();
    for (const Json& entry : *members) {
      if (!entry.is_object() || textOr(entry, "id", QString()) == me) continue;
      if (const auto name = optionalText(entry, "displayName")) {
        title = *name;
      } else if (const auto phone = optionalText(entry, "phone")) {
        title = *phone;
      } else {
        title = directChatTitle;
      }
      break;
    }
  }
  if (title.isEmpty()) title = fallbackChatTitle;

  const QString type = textOr(chat, "type", QString());
  LocalChatRecord record;
  record.id = chatId;
  record.title = title;
  record.isGroup = type == QLatin1String("group");
  record.isChannel = type == QLatin1String("channel");
  const QList<LocalChatRecord> local = co_await _s.localDb.listChats();
  if (!alive) alive.throwStopped();
  for (const LocalChatRecord& existing : local) {
    if (existing.id != chatId) continue;
    record.lastMessagePreview = existing.lastMessagePreview;
    record.updatedAtMillis = existing.updatedAtMillis;
    break;
  }
  co_await _s.localDb.upsertChat(record);
  if (!alive) alive.throwStopped();
  co_return true;
}

QCoro::Task<bool> SyncChatRows::localHasChat(QString chatId) {
  const auto alive = _s.guard();
  const QList<LocalChatRecord> local = co_await _s.localDb.listChats();
  if (!alive) alive.throwStopped();
  for (const LocalChatRecord& chat : local) {
    if (chat.id == chatId) co_return true;
  }
  co_return false;
}

QCoro::Task<QList<Json>> SyncChatRows::fetchChatListAndSyncMembers() {
  const auto alive = _s.guard();
  QList<Json> chats = co_await _s.api.listChatsRequired();
  if (!alive) alive.throwStopped();
  if (_s.hooks.syncRemoteChatMembers) {
    co_await _s.hooks.syncRemoteChatMembers(chats);
    if (!alive) alive.throwStopped();
  }
  co_return chats;
}

QCoro::Task<bool> SyncChatRows::refreshChatRow(QString chatId) {
  // Stored with its members by the pull running now, from the list it
  // fetched moments ago.
  if (_refreshedInPull(chatId)) co_return true;
  const auto alive = _s.guard();
  if (!alive) alive.throwStopped();
  try {
    const QList<Json> chats = co_await _s.api.listChats();
    if (!alive) alive.throwStopped();
    // Members before the row: the row's screens read them at once.
    if (_s.hooks.syncRemoteChatMembers) {
      co_await _s.hooks.syncRemoteChatMembers(chats);
      if (!alive) alive.throwStopped();
    }
    for (const Json& chat : chats) {
      if (chatIdOf(chat) != chatId) continue;
      if (MessageMergeRules::isVaultChat(chat)) co_return false;
      co_await upsertRemoteChatSummary(chat);
      if (!alive) alive.throwStopped();
      break;
    }
  } catch (...) {
    // The messages are fetched all the same; the row follows at the next pull.
    SyncSharedState::dropUnlessStopping("refresh a chat's row");
  }
  co_return true;
}

// ---- The rows a running pull stored ----

SyncChatRows::RefreshedInPull::RefreshedInPull(SyncChatRows& rows,
                                               std::shared_ptr<const QSet<QString>> chatIds)
    : _rows(rows), _engine(rows._s.lifetime.guard()), _chatIds(std::move(chatIds)) {
  _rows._refreshedInPulls.append(PullRows{_chatIds, _rows._s.guard()});
}

SyncChatRows::RefreshedInPull::~RefreshedInPull() {
  if (!_engine) return;
  _rows._refreshedInPulls.removeIf([this](const PullRows& entry) { return entry.chatIds == _chatIds; });
}

bool SyncChatRows::_refreshedInPull(const QString& chatId) const {
  for (const PullRows& entry : _refreshedInPulls) {
    if (entry.alive && entry.chatIds->contains(chatId)) return true;
  }
  return false;
}

}  // namespace lumex
