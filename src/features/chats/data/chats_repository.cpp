/*
 * Builds the chat parts over one shared state and hands calls on to them, so that most of what
 * runs here is a single call into the part that owns the concern. Signals of the parts are passed
 * on as the repository's own, and the sync engine reaches the same parts through hooks set on the
 * cloud database. The logic kept here is what spans several parts: ending an account's work,
 * rebinding to another user, wiping, and refreshing after a block change. Those coroutines take a
 * lifetime guard and test it after an await before they touch state again, because the account can
 * change while they are suspended.
 */
#include "features/chats/data/chats_repository.h"

#include "core/phone/phone_number.h"
#include "features/chats/data/chat_content_search.h"
#include "features/chats/data/chat_directory.h"
#include "features/chats/data/chat_groups.h"
#include "features/chats/data/chat_list_state.h"
#include "features/chats/data/chat_listing.h"
#include "features/chats/data/chat_media_sender.h"
#include "features/chats/data/chat_membership_sync.h"
#include "features/chats/data/chat_message_actions.h"
#include "features/chats/data/chat_outbox.h"
#include "features/chats/data/chat_previews.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/sync/remote_cloud_database.h"

namespace lumex {

// Only builds and connects the parts; the sync engine's hooks stay unset until attachSyncEngine is
// called. The upload service is handed on as a plain pointer, without a check here.
ChatsRepository::ChatsRepository(AccountRepository& account, AuthSessionRepository& auth,
                                 RemoteCloudDatabase& cloud, E2eeMessageCrypto& crypto,
                                 LocalChatsDatabase& localDb, MediaFileCache& mediaCache,
                                 MediaUploadService* upload, KorvoApi& api, Preferences& preferences,
                                 Clock& clock, QObject* parent)
    : QObject(parent), _cloud(cloud), _localDb(localDb) {
  // The shared state comes first because the parts below keep working on this one object. The
  // order of these lines is a dependency order: a part is dereferenced as an argument only after
  // it was made, so moving a line above one it names would dereference an empty pointer. The
  // members are declared in the same order, and C++ destroys members in reverse, so a part goes
  // before the parts it was given.
  _s = std::make_unique<ChatsSharedState>(preferences);
  _directory = std::make_unique<ChatDirectory>(*_s, account, auth, localDb, api);
  // The reader and the sender are both given this outbox, so a message registered through
  // registerPendingOutbound is seen by both.
  _outbox = std::make_unique<ChatOutbox>(*_s, clock);
  _reader = std::make_unique<ChatReader>(*_s, *_directory, *_outbox, crypto, localDb);
  _previews = std::make_unique<ChatPreviews>(*_s, *_directory, *_reader, localDb);
  _listing = std::make_unique<ChatListing>(*_s, *_directory, *_previews, crypto, localDb, preferences);
  _inbound = std::make_unique<ChatInbound>(*_s, *_directory, *_reader, *_previews, *_listing, *_outbox, auth,
                                           crypto, localDb, api, clock);
  _sender = std::make_unique<ChatSender>(*_s, *_directory, *_reader, *_outbox, *_previews, cloud, auth,
                                         crypto, localDb, api, clock);
  _media = std::make_unique<ChatMediaSender>(*_s, *_directory, *_sender, *_previews, auth, crypto, localDb,
                                             mediaCache, upload, clock);
  _actions = std::make_unique<ChatMessageActions>(*_s, *_directory, *_reader, *_previews, *_inbound, *_sender,
                                                  auth, crypto, localDb, api, clock);
  // Made before the groups and the membership sync, which both take it.
  _state = std::make_unique<ChatListState>(*_s, *_directory, *_inbound, auth, localDb, api);
  _groups = std::make_unique<ChatGroups>(*_s, *_directory, *_sender, *_previews, *_state, cloud, account,
                                         auth, localDb, api, upload, clock);
  _sync = std::make_unique<ChatMembershipSync>(*_s, *_directory, *_state, account, localDb);
  _search = std::make_unique<ChatContentSearch>(*_s, *_reader, crypto, localDb);

  // These connections join signal to signal, so an emission by a part goes out from the repository
  // with the same arguments and no code in between.
  connect(_s.get(), &ChatsSharedState::chatListChanged, this, &ChatsRepository::chatPreviewsUpdated);
  connect(_previews.get(), &ChatPreviews::chatPreviewRefreshed, this, &ChatsRepository::chatPreviewRefreshed);
  connect(_reader.get(), &ChatReader::messagesDecrypted, this, &ChatsRepository::messagesDecrypted);
  connect(_inbound.get(), &ChatInbound::peerTypingChanged, this, &ChatsRepository::peerTypingChanged);
  connect(_sender.get(), &ChatSender::outboundSendFailed, this, &ChatsRepository::outboundSendFailed);
  connect(_sender.get(), &ChatSender::outboundMessageSent, this, &ChatsRepository::outboundMessageSent);
  // The store announces the end of an account's work, and this is the one place where
  // _endAccountWork is called. With this object as the context, Qt drops the connection when the
  // repository is destroyed, so the lambda can't run on a dead object.
  connect(&_localDb, &LocalChatsDatabase::accountWorkEnded, this, [this] { _endAccountWork(); });
}

// The hooks capture this object, and the cloud database is only referenced here, so they are taken
// back before the members are destroyed. The destructor is defined in this file because unique_ptr
// needs the complete part types to delete them, and the header only declares many of them.
ChatsRepository::~ChatsRepository() { _detachSyncEngine(); }

// ---- The sync engine ----

void ChatsRepository::attachSyncEngine() {
  // The hooks call the parts directly, not the public methods of the same name, so a change made
  // only in such a method would not reach the sync engine. A hook set here must also be cleared in
  // _detachSyncEngine, or it would outlive the parts it calls.
  _cloud.syncRemoteChatMembers = [this](QList<Json> chats) {
    return _sync->syncRemoteChatMembers(std::move(chats));
  };
  _cloud.purgeOrphanLocalChats = [this](QStringList chatIds) {
    return _sync->purgeOrphanLocalChats(std::move(chatIds));
  };
  // The part's task is returned, not dropped, so the engine can await the side effects of a merged
  // message and receive their failure.
  _cloud.handleRemoteMessageMerged = [this](QString chatId, Json message) {
    return _inbound->handleRemoteMessageMerged(std::move(chatId), std::move(message));
  };
  // Starting a page returns nothing to await, while ending one returns a task, since the work held
  // back during the page runs then.
  _cloud.beginMergingPage = [this](QString chatId) { _inbound->beginMergingPage(chatId); };
  _cloud.endMergingPage = [this](QString chatId) { return _inbound->endMergingPage(std::move(chatId)); };
  _cloud.markMessagesSynced = [this](QString chatId) {
    return _inbound->markMessagesSynced(std::move(chatId));
  };
  _cloud.isChatHidden = [this](QString chatId) { return _s->isChatHidden(chatId); };
  _cloud.fetchedWriterRights = [this](QString chatId, QString writerId) {
    return _directory->fetchedWriterRights(std::move(chatId), std::move(writerId));
  };
  // Reads the shared state at the time of the call, so the engine gets the chat now on screen, not
  // the one that was there when the hook was set.
  _cloud.foregroundChatId = [this]() { return _s->foregroundChatId; };
  _syncEngineAttached = true;
}

void ChatsRepository::_detachSyncEngine() {
  // A repository that never attached leaves the hooks alone. If one instance attached and a second
  // did not, destroying the second keeps the first one's hooks in place. It also makes a second
  // detach do nothing.
  if (!_syncEngineAttached) return;
  _cloud.syncRemoteChatMembers = nullptr;
  _cloud.purgeOrphanLocalChats = nullptr;
  _cloud.handleRemoteMessageMerged = nullptr;
  _cloud.beginMergingPage = nullptr;
  _cloud.endMergingPage = nullptr;
  _cloud.markMessagesSynced = nullptr;
  _cloud.isChatHidden = nullptr;
  _cloud.fetchedWriterRights = nullptr;
  _cloud.foregroundChatId = nullptr;
  _syncEngineAttached = false;
}

// ---- Account switch and wipe ----

void ChatsRepository::_endAccountWork() {
  // Renewed before anything is cleared, so guards taken under the old account read as dead by the
  // time its state goes. A coroutine resuming later stops at its check and does not write into the
  // next account's state. Metadata and chat flags are left alone here; prepareForAccountSwitch and
  // clearLocalSensitiveData deal with them.
  _s->lifetime.renew();
  // Work that noted the earlier number can tell that it belongs to an account since left.
  ++_s->accountGeneration;
  // The chat on screen, the messages being sent and the unsent map belong to
  // the account left; so does the bookkeeping of its stopped work, which
  // never comes back to release it.
  _s->foregroundChatId.reset();
  // The sender and the reader were built on this outbox, so clearing it removes the old messages
  // from their view as well.
  _outbox->clear();
  _sender->endAccountWork();
  _previews->endAccountWork();
  _inbound->endAccountWork();
  _reader->endAccountWork();
}

// Rebinds the existing parts to the given user. QCoro tasks start running when called, so
// everything up to the first co_await is done before the caller gets the task back, and no other
// event can see a half-reset state in between. The lifetime is not renewed here; that happens only
// in _endAccountWork.
QCoro::Task<> ChatsRepository::prepareForAccountSwitch(QString userId) {
  const Lifetime::Guard alive = _s->lifetime.guard();
  ++_s->accountGeneration;
  // The metadata and the list are bound to the new user before anything is loaded, so the load at
  // the end works on that user's data.
  _s->meta.bindToUser(userId);
  _listing->bindToUser(userId);
  // Both flags go down so that the former user's metadata no longer count as loaded or read while
  // the new ones are still to come.
  _s->metaLoaded = false;
  _s->metaRead = false;
  _s->clearChatFlags();
  _s->pinnedMessagePreviews.clear();
  _s->unreadCounts.clear();
  _inbound->resetForAccountSwitch();
  // Decrypted messages of the former user leave memory here, so persistDecryptedMessagesLocally
  // has to run before the switch if they are to be kept.
  _reader->clearCache();
  _search->forgetOpened();
  // The own id is refreshed before the metadata are loaded, so the load does not run against the
  // former user's cached id.
  co_await _directory->refreshUserIdCache();
  // The account's work may have ended during the await; loading metadata now would fill the state
  // for a user already left.
  if (!alive) co_return;
  co_await _directory->loadChatMetadata();
}

// Starts the wipe, waits for it, then empties what the parts hold in memory. Stored data goes
// first and the metadata in memory after it.
QCoro::Task<> ChatsRepository::clearLocalSensitiveData() {
  // The wipe ends the account's work as it starts; this is the work after it.
  auto wiping = _localDb.wipeAndClose();
  // Taken after the wipe has started, not before. The start of the wipe leads to _endAccountWork,
  // which renews the lifetime, so a guard taken one line earlier would already be dead and the
  // clearing below would be skipped.
  const Lifetime::Guard alive = _s->lifetime.guard();
  ++_s->accountGeneration;
  // The task is moved because it is a named variable and awaiting it uses it up; the wipe itself
  // has been running since the call above.
  co_await std::move(wiping);
  // If another end of account work came while the wipe ran, the state may already serve the next
  // account and must not be reset.
  if (!alive) co_return;
  _s->meta.reset();
  _s->metaRead = false;
  _listing->forget(true);
  _s->clearChatFlags();
  _search->forgetOpened();
}

// True while at least one of four sources is busy: the outbox, the reader, the previews, or the
// shared count of detached runs. With the first three idle and one detached run left, the answer
// is still true. A part that starts background work of its own has to show up in one of these, or
// waiting callers go on too early.
bool ChatsRepository::hasBackgroundWork() const {
  return _outbox->hasWork() || _reader->hasBackgroundWork() || _previews->hasWork() || *_s->detachedRuns > 0;
}

// The store belongs to the listing, so the reference is good only as long as this repository
// lives.
ChatListSnapshotStore& ChatsRepository::chatListSnapshot() { return _listing->snapshot(); }

// ---- Forwarded to the parts ----

QCoro::Task<> ChatsRepository::refreshUserIdCache() { return _directory->refreshUserIdCache(); }

QCoro::Task<> ChatsRepository::loadChatMetadata() { return _directory->loadChatMetadata(); }

bool ChatsRepository::isChannelChat(const QString& chatId) const { return _s->isChannelChat(chatId); }

bool ChatsRepository::isGroupChat(const QString& chatId) const { return _s->isGroupChat(chatId); }

bool ChatsRepository::usesSenderKeyE2ee(const QString& chatId) const { return _s->usesSenderKeyE2ee(chatId); }

bool ChatsRepository::isBotChat(const QString& chatId) const { return _s->isBotChat(chatId); }

bool ChatsRepository::isChatHidden(const QString& chatId) const { return _s->isChatHidden(chatId); }

bool ChatsRepository::canPostInChat(const QString& chatId) const { return _s->canPostInChat(chatId); }

// Methods that return a task take their arguments by value and move them on, here and below. The
// part's coroutine then owns them across its suspensions; a reference to a caller's temporary
// could dangle after the first one. The method itself is no coroutine and just returns the part's
// task.
QCoro::Task<bool> ChatsRepository::mayPostInChat(QString chatId) {
  return _directory->mayPostInChat(std::move(chatId));
}

bool ChatsRepository::isBlocked(const QString& chatId) const { return _directory->isBlocked(chatId); }

bool ChatsRepository::isOnline(const QString& chatId) const { return _inbound->isOnline(chatId); }

bool ChatsRepository::isTyping(const QString& chatId) const { return _inbound->isTyping(chatId); }

std::optional<QDateTime> ChatsRepository::lastSeen(const QString& chatId) const {
  return _inbound->lastSeen(chatId);
}

QCoro::Task<> ChatsRepository::reportTyping(QString chatId, bool isTyping) {
  return _inbound->reportTyping(std::move(chatId), isTyping);
}

QString ChatsRepository::chatAvatar(const QString& chatId, const QString& title, bool isChannel,
                                    bool isGroup) const {
  return _directory->chatAvatar(chatId, title, isChannel, isGroup);
}

std::optional<QString> ChatsRepository::peerUserIdForChat(const QString& chatId) const {
  return _s->peerUserIdForChat(chatId);
}

QCoro::Task<> ChatsRepository::ensureDirectChatPeerResolved(QString chatId,
                                                            std::optional<QString> phoneHint) {
  return _directory->ensureDirectChatPeerResolved(std::move(chatId), std::move(phoneHint));
}

void ChatsRepository::syncPeerUserFromRemoteChat(const Json& chat) {
  _directory->syncPeerUserFromRemoteChat(chat);
}

// Leads to the same part as the hook of this name, so a direct call and a call by the sync engine
// have the same effect.
QCoro::Task<> ChatsRepository::syncRemoteChatMembers(QList<Json> chats) {
  return _sync->syncRemoteChatMembers(std::move(chats));
}

QCoro::Task<> ChatsRepository::purgeOrphanLocalChats(QStringList chatIds) {
  return _sync->purgeOrphanLocalChats(std::move(chatIds));
}

QCoro::Task<> ChatsRepository::syncDirectChatAvatarsFromContacts() {
  return _sync->syncDirectChatAvatarsFromContacts();
}

QCoro::Task<bool> ChatsRepository::applyGroupChangeFromServer(QString chatId, GroupServerChange change) {
  return _groups->applyGroupChangeFromServer(std::move(chatId), change);
}

QCoro::Task<> ChatsRepository::applyRemovedFromGroup(QString chatId) {
  return _groups->applyRemovedFromGroup(std::move(chatId));
}

bool ChatsRepository::isGroupAdmin(const QString& chatId) const { return _s->isGroupAdmin(chatId); }

std::optional<QString> ChatsRepository::groupMemberName(const QString& chatId, const QString& phone) const {
  // The phone is normalized first, so it may be passed as written by a person. Neither lookup adds
  // an entry: an unknown chat gives an empty inner map, which in turn gives an empty name.
  const QString name = _s->memberNames.value(chatId).value(normalizePhone(phone));
  // An unknown chat, an unknown phone and a name stored as empty all end here as none, so callers
  // never get an empty name.
  if (name.isEmpty()) return std::nullopt;
  return name;
}

int ChatsRepository::groupMemberCount(const QString& chatId) const {
  // A chat with no stored entry falls back to an empty list and counts 0; a stored list of three
  // participants gives 3.
  return int(_s->meta.groupParticipants.valueOr(chatId, QStringList()).size());
}

bool ChatsRepository::canManageGroupMembers(const QString& chatId) const {
  return _groups->canManageGroupMembers(chatId);
}

QCoro::Task<> ChatsRepository::addSystemEvent(QString chatId, QString text) {
  return _groups->addSystemEvent(std::move(chatId), std::move(text));
}

QCoro::Task<std::optional<ChatMessage>> ChatsRepository::sendTextMessage(
    QString chatId, QString text, bool isForwarded, bool isSystem, std::optional<QString> messageId,
    std::optional<QString> replyToMessageId, std::optional<QString> replySnippet) {
  return _sender->sendTextMessage(std::move(chatId), std::move(text), isForwarded, isSystem,
                                  std::move(messageId), std::move(replyToMessageId), std::move(replySnippet));
}

ChatMessage ChatsRepository::optimisticTextMessage(const QString& chatId, const QString& messageId,
                                                   const QString& text,
                                                   const std::optional<QString>& replyToMessageId,
                                                   const std::optional<QString>& replySnippet,
                                                   bool isForwarded) const {
  return _sender->optimisticTextMessage(chatId, messageId, text, replyToMessageId, replySnippet, isForwarded);
}

// Goes to the outbox, not the sender, as isUnsent does, while retries and cancelling go through
// the sender, which shares that outbox.
void ChatsRepository::registerPendingOutbound(const ChatMessage& message) {
  _outbox->registerPendingOutbound(message);
}

QCoro::Task<> ChatsRepository::retryUnsent(QString chatId) { return _sender->retryUnsent(std::move(chatId)); }

QCoro::Task<> ChatsRepository::cancelQueued(QString chatId, QString messageId) {
  return _sender->cancelQueued(std::move(chatId), std::move(messageId));
}

bool ChatsRepository::isUnsent(const QString& messageId) const { return _outbox->isUnsent(messageId); }

QCoro::Task<> ChatsRepository::retryQueued(QString chatId) { return _sender->retryQueued(std::move(chatId)); }

QCoro::Task<QList<ChatMessage>> ChatsRepository::listMessages(QString chatId) {
  return _reader->listMessages(std::move(chatId));
}

QCoro::Task<QList<ChatMessage>> ChatsRepository::listMessagesByIds(QString chatId, QStringList messageIds) {
  return _reader->listMessagesByIds(std::move(chatId), std::move(messageIds));
}

QCoro::Task<QStringList> ChatsRepository::listLocalMessageIdsBefore(QString chatId, QDateTime before) {
  return _reader->listLocalMessageIdsBefore(std::move(chatId), std::move(before));
}

QCoro::Task<> ChatsRepository::backfillSearchIndexDeferred() {
  return _reader->backfillSearchIndexDeferred();
}

QCoro::Task<int> ChatsRepository::repairInboundDecryption(std::optional<QString> chatId,
                                                          std::optional<QString> peerUserId) {
  return _inbound->repairInboundDecryption(std::move(chatId), std::move(peerUserId));
}

// Handled by the inbound part, which was given the reader. It has to finish before
// prepareForAccountSwitch, which empties the reader's cache.
QCoro::Task<> ChatsRepository::persistDecryptedMessagesLocally() {
  return _inbound->persistDecryptedMessagesLocally();
}

QCoro::Task<> ChatsRepository::handleRemoteMessageMerged(QString chatId, Json message) {
  return _inbound->handleRemoteMessageMerged(std::move(chatId), std::move(message));
}

// Every begin needs its endMergingPage, also when merging the page fails, or the chat's held-back
// work keeps waiting.
void ChatsRepository::beginMergingPage(const QString& chatId) { _inbound->beginMergingPage(chatId); }

QCoro::Task<> ChatsRepository::endMergingPage(QString chatId) {
  return _inbound->endMergingPage(std::move(chatId));
}

QCoro::Task<> ChatsRepository::markChatAsRead(QString chatId) {
  return _inbound->markChatAsRead(std::move(chatId));
}

QCoro::Task<QStringList> ChatsRepository::listUnreadIncomingMessageIds(QString chatId) {
  return _inbound->listUnreadIncomingMessageIds(std::move(chatId));
}

// Goes through the inbound part instead of setting the shared value here. The value is read back
// from the shared state by foregroundChatId and by the sync hook, and _endAccountWork resets it
// there directly.
void ChatsRepository::setForegroundChat(std::optional<QString> chatId) {
  _inbound->setForegroundChat(chatId);
}

QCoro::Task<bool> ChatsRepository::needsRemoteMessageSync(QString chatId) {
  return _inbound->needsRemoteMessageSync(std::move(chatId));
}

QCoro::Task<std::optional<QDateTime>> ChatsRepository::messageSyncSinceCursor(QString chatId) {
  return _inbound->messageSyncSinceCursor(std::move(chatId));
}

QCoro::Task<> ChatsRepository::markMessagesSynced(QString chatId) {
  return _inbound->markMessagesSynced(std::move(chatId));
}

QCoro::Task<> ChatsRepository::applyServerReadState(QString chatId, Json message) {
  return _inbound->applyServerReadState(std::move(chatId), std::move(message));
}

QCoro::Task<> ChatsRepository::applyOutboundDeliveryFromServer(QString chatId, Json message) {
  return _inbound->applyOutboundDeliveryFromServer(std::move(chatId), std::move(message));
}

QCoro::Task<> ChatsRepository::applyServerReactions(QString chatId, Json message) {
  return _inbound->applyServerReactions(std::move(chatId), std::move(message));
}

QCoro::Task<> ChatsRepository::applyChatClearedFromRemote(QString chatId) {
  return _inbound->applyChatClearedFromRemote(std::move(chatId));
}

QCoro::Task<> ChatsRepository::applyMessageDeletedForAll(QString chatId, QString messageId) {
  return _inbound->applyMessageDeletedForAll(std::move(chatId), std::move(messageId));
}

QCoro::Task<> ChatsRepository::applyMessageStatusChanged(Json payload) {
  return _inbound->applyMessageStatusChanged(std::move(payload));
}

void ChatsRepository::applyPeerTyping(const QString& chatId, bool isTyping, qint64 timeoutMs) {
  _inbound->applyPeerTyping(chatId, isTyping, timeoutMs);
}

void ChatsRepository::applyPeerPresence(const QString& chatId, bool isOnline,
                                        std::optional<QDateTime> lastSeen) {
  _inbound->applyPeerPresence(chatId, isOnline, lastSeen);
}

QCoro::Task<> ChatsRepository::refreshPeerPresence(QString chatId) {
  return _inbound->refreshPeerPresence(std::move(chatId));
}

QCoro::Task<> ChatsRepository::muteChat(QString chatId) { return _state->muteChat(std::move(chatId)); }

QCoro::Task<> ChatsRepository::toggleMuted(QString chatId) { return _state->toggleMuted(std::move(chatId)); }

void ChatsRepository::togglePinned(const QString& chatId) { _state->togglePinned(chatId); }

QCoro::Task<> ChatsRepository::toggleArchived(QString chatId) {
  return _state->toggleArchived(std::move(chatId));
}

QCoro::Task<> ChatsRepository::deleteChat(QString chatId) { return _state->deleteChat(std::move(chatId)); }

QCoro::Task<std::optional<QString>> ChatsRepository::previewForNotification(QString chatId,
                                                                            QString messageId) {
  return _previews->previewForNotification(std::move(chatId), std::move(messageId));
}

QCoro::Task<> ChatsRepository::applyCallPreview(QDateTime callTime, QString chatId, QString previewText) {
  return _previews->applyCallPreview(std::move(callTime), std::move(chatId), std::move(previewText));
}

// Walks the local chats one after another and refreshes the direct ones, then tells the list once.
// With five chats of which two are groups, three previews are refreshed and one notice follows.
QCoro::Task<> ChatsRepository::refreshAfterBlockChange() {
  const Lifetime::Guard alive = _s->lifetime.guard();
  // The chat kinds tested in the loop come from the metadata; without them a group could pass for
  // a direct chat.
  co_await _directory->ensureMetaLoaded();
  if (!alive) co_return;
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  if (!alive) co_return;
  for (const LocalChatRecord& chat : chats) {
    // Groups and channels keep their previews and counts, as a block concerns a single peer.
    if (_s->isGroupChat(chat.id) || _s->isChannelChat(chat.id)) continue;
    // The count is dropped, not adjusted, because it was made under the former block state.
    _s->unreadCounts.remove(chat.id);
    co_await _previews->refreshChatLastMessagePreview(chat.id);
    // Tested in each round, so a change of account stops the loop before another chat is touched
    // and also skips the notice at the end.
    if (!alive) co_return;
  }
  // Sent after the loop, so this method asks for one reload of the list and not one for each chat.
  _s->notifyChatListChanged();
}

// The listing was bound to the user in prepareForAccountSwitch, so that call has to come first
// after a change of account.
QCoro::Task<std::optional<QList<ChatSummary>>> ChatsRepository::readDeviceCachedChatList() {
  return _listing->readDeviceCachedChatList();
}

QCoro::Task<QList<ChatSummary>> ChatsRepository::listChats(bool enrichDetails) {
  return _listing->listChats(enrichDetails);
}

QCoro::Task<QList<ChatSummary>> ChatsRepository::listArchivedChats() { return _listing->listArchivedChats(); }

QCoro::Task<> ChatsRepository::persistDeviceChatListCache(QList<ChatSummary> summaries) {
  return _listing->persistDeviceChatListCache(std::move(summaries));
}

// What the search part keeps opened between calls is forgotten on an account switch and after a
// wipe.
QCoro::Task<QList<ChatSearchHit>> ChatsRepository::searchChatContent(QString query) {
  return _search->searchChatContent(std::move(query));
}

}  // namespace lumex
