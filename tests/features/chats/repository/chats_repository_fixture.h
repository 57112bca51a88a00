#pragma once
// User A's chats repository on a real device against the loopback server,
// with user B's device as the peer.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <coroutine>
#include <memory>
#include <vector>

#include "core/e2ee_integration/e2ee_devices.h"
#include "features/chats/data/chat_outbox.h"
#include "features/chats/data/chat_previews.h"
#include "features/chats/data/chat_reader.h"
#include "features/chats/data/chat_sender.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "features/chats/sync/remote_cloud_database.h"
#include "features/settings/data/account_repository.h"
#include "platform/app_directories.h"
#include "platform/preferences.h"

namespace lumex {

// The repository's own steps, for the cases the public surface cannot reach.
class ChatsRepositoryTestAccess {
 public:
  explicit ChatsRepositoryTestAccess(ChatsRepository& repository) : r(repository) {}

  std::optional<ChatMessage> rowToMessage(const LocalMessageRecord& row, bool blocked = false);
  void putCache(const QString& key, const QString& plaintext) { r._reader->_putDecryptCache(key, plaintext); }
  bool cached(const QString& key) const { return r._reader->_decryptCache.contains(key); }
  qsizetype cacheSize() const { return r._reader->_decryptCache.size(); }
  QString readCached(const LocalMessageRecord& row);
  static QString cacheKey(const LocalMessageRecord& row) { return ChatReader::decryptCacheKey(row); }
  void setDelivery(const QString& id, MessageDeliveryStatus status) {
    r._outbox->setOutboundDelivery(id, status);
  }
  static QString searchableText(const QString& plaintext) {
    return ChatReader::_buildSearchableText(plaintext);
  }
  static QString preview(const QString& body) { return ChatPreviews::lastPreviewFromUserBody(body); }
  void schedule(const QList<LocalMessageRecord>& rows) { r._reader->_scheduleBackgroundDecrypt(rows); }
  int inFlight() const { return static_cast<int>(r._reader->_decryptInFlight.size()); }
  // Posts of the chat encrypted and waiting for an earlier one to return.
  int postsWaiting(const QString& chatId) const { return r._sender->_postLine->waitingIn(chatId); }
  // Sends of the chat waiting for an earlier one's encryption to end.
  int encryptionsWaiting(const QString& chatId) const {
    return r._sender->_encryptionLine->waitingIn(chatId);
  }

  ChatsRepository& r;
};

namespace test {

class ChatsRepositoryFixture : public E2eeServerFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A repository for A on `a` over the given preferences and support folder
  // (the same ones make a restart of the app).
  std::unique_ptr<ChatsRepository> makeRepository();
  // Quits and starts the app again: a new local store, sync engine and
  // repository over the same files and preferences.
  void restartApp();
  // A direct chat between A and B on the server, with its local record.
  QString openDirectChat();
  // Makes `bot` a bot on the server and the direct chat its bot chat, as
  // the chat list tells A: its plain text is then the bot's reply.
  void makeBotChat(const E2eeDevice& bot, const QString& chatId);
  // Waits until no send and no background decryption of the repository runs.
  void settle(ChatsRepository& repository);
  LocalMessageRecord storedRow(const QString& chatId, const QString& messageId);
  // The envelope text of a plain message body.
  static QString envelopeOf(const QString& body);
  QString localCopy(const QString& chatId, const QString& messageId, const QString& plaintext);
  void storeChat(const QString& id, const QString& title, std::optional<QString> preview,
                 qint64 updatedAtMillis, bool isGroup = false);
  LocalMessageRecord storeRow(const QString& chatId, const QString& id, const QString& senderId,
                              const QString& ciphertext, qint64 createdAtMillis);
  LocalChatsDatabase::PassphraseProvider passphrases();

  // While `holdPassphrases` is set, the local store's passphrase requests
  // wait in `heldPassphrases` (an open of the file stays pending) until
  // released.
  bool holdPassphrases = false;
  std::vector<std::coroutine_handle<>> heldPassphrases;
  void releasePassphrases();
  // Closes the local store and waits until nothing holds it any more.
  void dropLocalDb();
  // While set, the passphrase requests fail as a locked secure store does.
  bool failPassphrases = false;

  std::unique_ptr<E2eeDevice> a;
  std::unique_ptr<E2eeDevice> b;
  QString bPhone = QStringLiteral("+79990000002");
  QTemporaryDir supportDir;
  InMemoryPreferences preferences;
  std::unique_ptr<MediaFileCache> mediaCache;
  std::unique_ptr<AccountRepository> account;
  std::unique_ptr<LocalChatsDatabase> localDb;
  std::unique_ptr<RemoteCloudDatabase> cloud;
  std::unique_ptr<MediaUploadService> upload;
  std::unique_ptr<ChatsRepository> repo;
};

}  // namespace test
}  // namespace lumex
