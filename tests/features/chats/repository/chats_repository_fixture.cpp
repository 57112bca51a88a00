/*
 * Builds user A's whole client stack over a temporary folder and takes it down again in an order
 * that lets running work finish. SetUp seeds both users, then creates the store, sync engine,
 * upload service, media cache and account before the repository that refers to them; TearDown and
 * restartApp release the repository first, then the sync engine, then the store. The store gets
 * its passphrase from a coroutine that a test can hold back or make fail. The remaining helpers
 * put chats and rows straight into the local store, so a test decides itself when the repository
 * hears of them.
 */
#include "chats_repository_fixture.h"

#include "base/json/json.h"
#include "features/chats/data/desktop_local_chat_store.h"
#include "features/chats/domain/message_envelope.h"
#include "platform/secure_storage.h"
#include "support/run_task.h"
#include "testserver/server_core.h"

namespace lumex {

std::optional<ChatMessage> ChatsRepositoryTestAccess::rowToMessage(const LocalMessageRecord& row,
                                                                   bool blocked) {
  return test::runTask(r._reader->rowToChatMessage(row, blocked));
}

QString ChatsRepositoryTestAccess::readCached(const LocalMessageRecord& row) {
  return test::runTask(r._reader->decryptRowCached(row));
}

namespace test {

// The flag is cleared and the list emptied before anything is resumed. A resumed coroutine may ask
// for a passphrase again at once: that request then passes straight through and cannot change the
// vector being walked.
void ChatsRepositoryFixture::releasePassphrases() {
  holdPassphrases = false;
  for (auto handle : std::exchange(heldPassphrases, {})) handle.resume();
}

// The answer does not depend on the argument, so a store opened again by restartApp gets the same
// passphrase as before. The coroutine reaches the fixture through the lambda's capture, so the
// provider must stay alive while a request is held.
LocalChatsDatabase::PassphraseProvider ChatsRepositoryFixture::passphrases() {
  return [this](QString) -> QCoro::Task<QString> {
    struct Gate {
      ChatsRepositoryFixture* fixture;
      bool await_ready() const noexcept { return !fixture->holdPassphrases; }
      void await_suspend(std::coroutine_handle<> handle) { fixture->heldPassphrases.push_back(handle); }
      void await_resume() const noexcept {}
    };
    Gate gate{this};
    co_await gate;
    // Checked after the gate, so a test can hold a request, set the flag and then release it to
    // see a pending open fail.
    if (failPassphrases)
      throw SecureStorageError(SecureStorageError::Kind::unavailable, "secure storage locked");
    co_return QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  };
}

void ChatsRepositoryFixture::SetUp() {
  E2eeServerFixture::SetUp();
  ASSERT_TRUE(supportDir.isValid());
  a = std::move(seedUser("+79990000001", 1)[0]);
  b = std::move(seedUser(bPhone, 1)[0]);
  registerDevice(*a);
  registerDevice(*b);
  localDb = std::make_unique<LocalChatsDatabase>(passphrases(), supportDir.path(), clock);
  cloud = std::make_unique<RemoteCloudDatabase>(*a->api, *a->auth, *localDb, *a->crypto, clock);
  upload = std::make_unique<MediaUploadService>(*a->api, *a->client);
  const AppDirectories directories = AppDirectories::under(supportDir.path());
  mediaCache = std::make_unique<MediaFileCache>(*a->api, *a->client, *a->storage, directories);
  account = std::make_unique<AccountRepository>(*a->api, *a->auth, *a->client, upload.get(), *mediaCache,
                                                preferences, directories, clock);
  repo = makeRepository();
  // Run here so that the tests start with the user id already cached.
  runTask(repo->refreshUserIdCache());
}

// GoogleTest calls TearDown even after a fatal failure in SetUp, so the repository may still be
// null here, and dropLocalDb accepts a null store as well.
void ChatsRepositoryFixture::TearDown() {
  if (repo) {
    settle(*repo);
    // Peer lookups and sync pushes finish before the server goes.
    EXPECT_TRUE(waitUntil([&] { return !repo->hasPendingServerWork(); }));
  }
  repo.reset();
  account.reset();
  // The sync engine goes before the store it writes to: a pull still waiting
  // for the server then ends as cancelled instead of reaching a closed store.
  cloud.reset();
  dropLocalDb();
}

void ChatsRepositoryFixture::dropLocalDb() {
  // Only a weak reference is kept, as a shared one would hold the store open itself. With no
  // database the pointer is empty and counts as expired at once.
  const std::weak_ptr<DesktopLocalChatStore> store = localDb ? localDb->openStore() : nullptr;
  localDb.reset();
  // A write still in flight keeps the store until its end is handed back
  // through the event loop; a test that stops first leaves it behind.
  EXPECT_TRUE(waitUntil([&] { return store.expired(); }));
}

std::unique_ptr<ChatsRepository> ChatsRepositoryFixture::makeRepository() {
  return std::make_unique<ChatsRepository>(*account, *a->auth, *cloud, *a->crypto, *localDb, *mediaCache,
                                           upload.get(), *a->api, preferences, clock);
}

// The account, media cache and upload service are kept. attachSyncEngine is not called for the new
// repository, so a test that relies on it has to call it again.
void ChatsRepositoryFixture::restartApp() {
  settle(*repo);
  EXPECT_TRUE(waitUntil([&] { return !repo->hasPendingServerWork(); }));
  repo.reset();
  cloud.reset();
  dropLocalDb();
  localDb = std::make_unique<LocalChatsDatabase>(passphrases(), supportDir.path(), clock);
  cloud = std::make_unique<RemoteCloudDatabase>(*a->api, *a->auth, *localDb, *a->crypto, clock);
  repo = makeRepository();
  runTask(repo->refreshUserIdCache());
}

// The peer's user id is not put into the metadata here; tests that depend on it insert it
// themselves or merge a message first.
QString ChatsRepositoryFixture::openDirectChat() {
  const Json chat = runTask(a->api->createDirectChat(bPhone));
  const QString chatId = textOr(chat, "id", QString());
  LocalChatRecord record;
  record.id = chatId;
  record.title = QStringLiteral("Борис");
  runTask(localDb->upsertChat(record));
  return chatId;
}

void ChatsRepositoryFixture::makeBotChat(const E2eeDevice& bot, const QString& chatId) {
  if (testserver::UserRecord* user = server->core().store.user(bot.userId)) user->isBot = true;
  runTask(repo->mayPostInChat(chatId));  // the metadata is loaded before it is changed
  repo->metadata().botChatIds.insert(chatId);
  repo->metadata().peerUserId.insert(chatId, bot.userId);
  repo->metadata().save();
}

// Server work such as peer lookups is not covered: wait for hasPendingServerWork as well where
// that matters. The events are processed last to deliver what the finished work has queued.
void ChatsRepositoryFixture::settle(ChatsRepository& repository) {
  EXPECT_TRUE(waitUntil([&] { return !repository.hasBackgroundWork(); }));
  processEvents();
}

// A missing row fails the test but still returns an empty record, so the caller goes on without
// reading an empty optional.
LocalMessageRecord ChatsRepositoryFixture::storedRow(const QString& chatId, const QString& messageId) {
  auto row = runTask(localDb->getChatMessage(chatId, messageId));
  EXPECT_TRUE(row.has_value()) << messageId.toStdString();
  return row.value_or(LocalMessageRecord{});
}

QString ChatsRepositoryFixture::envelopeOf(const QString& body) {
  ParsedEnvelope envelope;
  envelope.body = body;
  return MessageEnvelopeCodec::encodeV1(envelope);
}

QString ChatsRepositoryFixture::localCopy(const QString& chatId, const QString& messageId,
                                          const QString& plaintext) {
  return runTask(a->crypto->encryptLocalStoredCopy(chatId, messageId, plaintext));
}

void ChatsRepositoryFixture::storeChat(const QString& id, const QString& title,
                                       std::optional<QString> preview, qint64 updatedAtMillis, bool isGroup) {
  LocalChatRecord chat;
  chat.id = id;
  chat.title = title;
  chat.isGroup = isGroup;
  chat.lastMessagePreview = std::move(preview);
  chat.updatedAtMillis = updatedAtMillis;
  runTask(localDb->upsertChat(chat));
}

// The row goes into the store without a merge, so a test announces it with
// handleRemoteMessageMerged when it needs the effects of an arrival. The returned copy gives the
// test the exact creation time to compare with.
LocalMessageRecord ChatsRepositoryFixture::storeRow(const QString& chatId, const QString& id,
                                                    const QString& senderId, const QString& ciphertext,
                                                    qint64 createdAtMillis) {
  LocalMessageRecord row;
  row.id = id;
  row.chatId = chatId;
  row.senderId = senderId;
  row.ciphertext = ciphertext;
  row.createdAtMillis = createdAtMillis;
  runTask(localDb->insertMessage(row));
  return row;
}

}  // namespace test
}  // namespace lumex
