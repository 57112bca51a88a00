// Per-chat list state: mute, pin, archive, delete, and forgetting a chat
// that left this device.

#include "features/chats/data/chat_list_state.h"

#include "core/api/korvo_api.h"
#include "core/crypto/crypto_bytes.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chat_directory.h"
#include "features/chats/data/chat_inbound.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"
#include "platform/log.h"

namespace lumex {

ChatListState::ChatListState(ChatsSharedState& state, ChatDirectory& directory, ChatInbound& inbound,
                             AuthSessionRepository& auth, LocalChatsDatabase& localDb, KorvoApi& api)
    : _s(state), _directory(directory), _inbound(inbound), _auth(auth), _localDb(localDb), _api(api) {}

// ---- Mute, pin, archive ----

QCoro::Task<> ChatListState::muteChat(QString chatId) {
  // The guard is taken before the first suspension and asked after each one, because the shared
  // state may be gone by the time the coroutine resumes. The other coroutines here follow the same
  // pattern.
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  // Checked after the metadata is loaded, so a mute stored earlier is seen and nothing is saved
  // again.
  if (!alive || _s.mutedChatIds.contains(chatId)) co_return;
  _s.mutedChatIds.insert(chatId);
  _s.meta.mutedChats = _s.mutedChatIds;
  _s.persistMeta();
}

QCoro::Task<> ChatListState::toggleMuted(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  if (!alive) co_return;
  // remove returns true when the chat was in the set, so a muted chat is unmuted and any other
  // falls through to the insert.
  if (!_s.mutedChatIds.remove(chatId)) _s.mutedChatIds.insert(chatId);
  // The metadata holds its own copy of the set, and it has to be brought level before persistMeta.
  _s.meta.mutedChats = _s.mutedChatIds;
  _s.persistMeta();
}

// Flips the pin in the shared set at once; it neither waits for the metadata nor saves any.
void ChatListState::togglePinned(const QString& chatId) {
  if (!_s.pinnedChatIds.remove(chatId)) _s.pinnedChatIds.insert(chatId);
}

QCoro::Task<> ChatListState::toggleArchived(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  if (!alive) co_return;
  if (!_s.archivedChatIds.remove(chatId)) {
    _s.archivedChatIds.insert(chatId);
    // Archiving takes the pin away, and taking the chat out of the archive does not bring it back.
    _s.pinnedChatIds.remove(chatId);
  }
  _s.meta.archivedChats = _s.archivedChatIds;
  _s.persistMeta();
}

// ---- Deleting a chat ----

QCoro::Task<> ChatListState::deleteChat(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  if (!alive) co_return;
  // Only groups and channels have a membership to give up on the server; any other chat goes
  // straight to the local removal.
  if (_s.isGroupChat(chatId) || _s.isChannelChat(chatId)) {
    try {
      const bool loggedIn = co_await _auth.isLoggedIn();
      if (loggedIn) co_await _api.leaveGroup(chatId);
    } catch (...) {
      // Leaving is the server's business; the chat goes from this device anyway.
      logCaught(lumexChatsLog(), "leave chat on server", std::current_exception());
    }
    if (!alive) co_return;
  }
  co_await removeChatLocally(chatId);
}

QCoro::Task<> ChatListState::removeChatLocally(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  if (!alive) co_return;
  // The stored rows go first: if this throws, the chat is not yet marked hidden and its state in
  // memory is untouched.
  co_await _localDb.deleteChat(chatId);
  if (!alive) co_return;
  // The listing skips hidden chats, so the chat stays out of it even if a record for it turns up
  // again.
  _s.meta.hiddenChats.insert(chatId);
  forgetLocalChatState(chatId);
  // One save covers both the hidden mark and the entries forgotten above, since
  // forgetLocalChatState saves nothing itself.
  _s.persistMeta();
}

void ChatListState::forgetLocalChatState(const QString& chatId) {
  _s.forgetChat(chatId);
  _inbound.forgetChat(chatId);
}

}  // namespace lumex
