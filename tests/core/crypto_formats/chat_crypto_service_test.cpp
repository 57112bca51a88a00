/*
 * Drives ChatCryptoService against an in-memory key store and checks both what it returns and what
 * it leaves in that store. Chat keys sit under "chat_key_v1_" plus the chat id and database keys
 * under "local_db_key_v1_" plus a sanitised user id, both as base64 text of 32 bytes. The fixture
 * owns the store, the chat lists and a failure switch, so a test can plant entries, break a
 * dependency or build a second service over the same keys. The rule behind most cases is that a
 * key problem must surface as an error or as unchanged text and must not lead to a new key, since
 * that would orphan what the old one sealed.
 */
#include "core/crypto/chat_crypto_service.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/json/json.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/e2ee_encryption_exception.h"
#include "core/crypto/local_copy.h"
#include "core/errors/state_error.h"
#include "tests/support/run_task.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

class ChatCryptoServiceTest : public ::testing::Test {
 protected:
  ChatCryptoService makeService() {
    // The callback captures the fixture, so the service sees accountChats and chatsFailing as they
    // are at the moment of the call. Tests rely on this when they change them after the service is
    // built.
    return ChatCryptoService(storage, [this](QString userId) -> QCoro::Task<QStringList> {
      // Thrown inside a coroutine, so the exception is kept in the task and comes out where the
      // service awaits the list.
      if (chatsFailing) throw std::runtime_error("local file unreadable");
      // QHash::value gives an empty list for a user who was not entered, so an unknown account
      // simply has no chats.
      co_return accountChats.value(userId);
    });
  }

  QString encrypt(ChatCryptoService& service, const QString& chat, const QString& message,
                  const QString& text) {
    return runTask(service.encryptMessage(chat, message, text));
  }
  QString decrypt(ChatCryptoService& service, const QString& chat, const QString& message,
                  const QString& stored) {
    return runTask(service.decryptMessage(chat, message, stored));
  }

  InMemorySecureStorage storage;
  QHash<QString, QStringList> accountChats;
  bool chatsFailing = false;
};

}  // namespace

TEST_F(ChatCryptoServiceTest, PlainMarkerNeedsNoKey) {
  auto service = makeService();
  EXPECT_EQ(decrypt(service, "any", "id", "[plain]привет"), QStringLiteral("привет"));
  // QString compares null and empty as equal, so this accepts either form of an empty text.
  EXPECT_EQ(decrypt(service, "", "", "[plain]"), QString());
  // Reading a plain copy must not create a key as a side effect; an entry for "any" here would
  // mean the key was looked up before the marker.
  EXPECT_TRUE(storage.readAll().isEmpty());
}

TEST_F(ChatCryptoServiceTest, LocalCopyOpensOnlyForItsChatAndMessage) {
  auto service = makeService();
  const QString text = QStringLiteral("Привет 😀");
  const QString copy = encrypt(service, "A", "1", text);
  EXPECT_EQ(decrypt(service, "A", "1", copy), text);
  // A copy that does not open comes back as the stored text itself, not as an exception. That is
  // how the tests here recognise a failed decrypt.
  EXPECT_EQ(decrypt(service, "A", "2", copy), copy);
  EXPECT_EQ(decrypt(service, "B", "1", copy), copy);
  // "A:1" joined differently must not open it either.
  EXPECT_EQ(decrypt(service, "A:1", "", copy), copy);

  const auto object = parseJsonText(copy);
  ASSERT_TRUE(object && object->is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : object->items()) keys.push_back(key);
  // Compares the member names in the order they were written, so reordering them fails here even
  // though the reader accepts other orders.
  EXPECT_EQ(keys, (std::vector<std::string>{"n", "c", "m"}));
  // The sizes are those of the decoded bytes: a 12-byte nonce in "n" and, below, a 16-byte tag in
  // "m".
  EXPECT_EQ(b64Decode(textForm(*object, "n")).size(), 12);
  EXPECT_EQ(b64Decode(textForm(*object, "m")).size(), 16);

  // A later instance over the same store reads the same key.
  auto restarted = makeService();
  EXPECT_EQ(decrypt(restarted, "A", "1", copy), text);
}

TEST_F(ChatCryptoServiceTest, EachCopyHasItsOwnNonceUnderOneStoredKey) {
  auto service = makeService();
  const QString first = encrypt(service, "A", "1", "same");
  const QString second = encrypt(service, "A", "1", "same");
  // Equal text, chat and message still give different copies because the nonce is fresh. With a
  // repeated nonce under one key the two would be identical.
  EXPECT_NE(first, second);
  EXPECT_EQ(decrypt(service, "A", "1", first), QStringLiteral("same"));
  EXPECT_EQ(decrypt(service, "A", "1", second), QStringLiteral("same"));
  const auto all = storage.readAll();
  ASSERT_EQ(all.size(), 1);
  EXPECT_EQ(all.firstKey(), QStringLiteral("chat_key_v1_A"));
  // 32 key bytes make 11 base64 groups of 4 characters, the last one padded, hence 44.
  EXPECT_EQ(all.first().size(), 44);
}

TEST_F(ChatCryptoServiceTest, TextsThatAreNotCopiesComeBackUnchanged) {
  auto service = makeService();
  const QString copy = encrypt(service, "A", "1", "x");
  auto tampered = *parseJsonText(copy);
  const QByteArray c = b64Decode(textForm(tampered, "c"));
  // Flips the lowest bit of the first ciphertext byte and leaves nonce and tag alone, so the JSON
  // and the sizes stay valid and the tag check is what has to reject it.
  tampered["c"] = b64EncodeStd(QByteArray(1, static_cast<char>(c.at(0) ^ 1)));
  // The second case has the right sizes (16 base64 characters for 12 bytes, 24 for 16) but no
  // matching tag. The ones after it fail earlier, on a member's type, its base64 or the object's
  // shape.
  const QString cases[] = {
      dumpJsonText(tampered),
      R"({"n":"AAAAAAAAAAAAAAAA","c":"","m":"AAAAAAAAAAAAAAAAAAAAAA=="})",
      R"({"n":1,"c":"","m":"AAAAAAAAAAAAAAAAAAAAAA=="})",
      R"({"n":"not base64!","c":"","m":"AAAAAAAAAAAAAAAAAAAAAA=="})",
      R"({"alg":"signal-ratchet-v1","kid":"k","iv":"i","ct":"c"})",
      "plain text",
      "",
  };
  for (const QString& stored : cases)
    EXPECT_EQ(decrypt(service, "A", "1", stored), stored) << stored.toStdString();
}

TEST(ChatCryptoServiceStatic, TellsLocalPayloadsFromWireCiphertext) {
  // The check looks at shape alone: n, c and m must be present, in whatever order and with
  // whatever value types, and an added "alg" turns the answer to false. Blanks may precede the
  // JSON object but not the "[plain]" marker.
  const std::pair<const char*, bool> cases[] = {
      {"[plain]hi", true},
      {" \n{\"n\":1,\"c\":null,\"m\":[]}", true},
      {R"({"m":"","c":"","n":""})", true},
      {R"({"n":"","c":"","m":"","alg":"x"})", false},
      {R"({"n":"","c":""})", false},
      {R"([{"n":"","c":"","m":""}])", false},
      {R"({"alg":"signal-ratchet-v1","kid":"k","iv":"i","ct":"c"})", false},
      {" [plain]hi", false},
      {"{not json", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ChatCryptoService::looksLikeLocalPayload(QString::fromUtf8(text)), expected) << text;
}

TEST_F(ChatCryptoServiceTest, StorageFailuresNeverMintAKey) {
  auto service = makeService();
  // Taken while the store still works, to compare with the key read after it recovers.
  const QByteArray original = runTask(service.deriveDatabaseKey("u"));
  // From here until failWith(std::nullopt) the store throws. The database key calls pass that
  // error on as it is, even for "u", whose key was already derived once.
  storage.failWith(SecureStorageError::Kind::unavailable);
  EXPECT_THROW(runTask(service.deriveDatabaseKey("u")), SecureStorageError);
  EXPECT_THROW(runTask(service.deriveDatabasePassphrase("v")), SecureStorageError);
  try {
    runTask(service.encryptMessage("new", "1", "x"));
    ADD_FAILURE() << "encrypting without a store succeeded";
  } catch (const E2eeEncryptionException& error) {
    // Encryption wraps the store's error in its own type, so a caller has one exception to handle
    // and tells the causes apart by reason.
    EXPECT_EQ(error.reason(), QStringLiteral("local_encrypt_failed"));
  }
  // The text has the shape of a local copy, so the chat key is needed, and the store's failure
  // then has to end in the unchanged text.
  EXPECT_EQ(decrypt(service, "new", "1", "{\"n\":\"\",\"c\":\"\",\"m\":\"\"}"),
            QStringLiteral("{\"n\":\"\",\"c\":\"\",\"m\":\"\"}"));
  EXPECT_EQ(runTask(service.exportChatKeyBytes("new")), std::nullopt);
  storage.failWith(std::nullopt);
  EXPECT_EQ(runTask(service.deriveDatabaseKey("u")), original);
  // Neither "v" nor "new" has an entry after the recovery. A key made up during the outage could
  // not have been saved, and whatever it sealed would be lost on restart.
  EXPECT_EQ(storage.readAll().keys(), QStringList{"local_db_key_v1_u"});
}

TEST_F(ChatCryptoServiceTest, AStoredKeyThatDoesNotDecodeIsNeverReplaced) {
  // Planted before the service exists, so it is met as an earlier run's entry. "%" is not a base64
  // character.
  storage.write("chat_key_v1_A", "%%%");
  storage.write("local_db_key_v1_u", "%%%");
  auto service = makeService();
  EXPECT_THROW(runTask(service.encryptMessage("A", "1", "x")), E2eeEncryptionException);
  EXPECT_EQ(runTask(service.exportChatKeyBytes("A")), std::nullopt);
  EXPECT_ANY_THROW(runTask(service.deriveDatabaseKey("u")));
  // Overwriting the entry would look like a repair but would end the chance of reading what the
  // earlier key sealed.
  EXPECT_EQ(storage.read("chat_key_v1_A"), QStringLiteral("%%%"));
  EXPECT_EQ(storage.read("local_db_key_v1_u"), QStringLiteral("%%%"));
}

TEST_F(ChatCryptoServiceTest, AStoredKeyOfTheWrongLengthIsRefusedAndNeverReplaced) {
  // 31 and 33 are the nearest misses around the required 32; the others cover an empty, a half and
  // a double length.
  for (const int length : {0, 16, 31, 33, 64}) {
    SCOPED_TRACE(length);
    // The text is valid base64, so decoding succeeds and the length check alone has to refuse it.
    const QString stored = b64Encode(QByteArray(length, '\x05'));
    storage.write("chat_key_v1_A", stored);
    storage.write("local_db_key_v1_u", stored);
    // A new service in each round keeps a key held in memory from hiding the entry just planted.
    auto service = makeService();
    try {
      runTask(service.deriveDatabaseKey("u"));
      ADD_FAILURE() << "a short or long key was used";
    } catch (const StateError& error) {
      EXPECT_EQ(error.message(), "stored_key_invalid");
    }
    EXPECT_THROW(runTask(service.deriveDatabasePassphrase("u")), StateError);
    EXPECT_THROW(runTask(service.encryptMessage("A", "1", "x")), E2eeEncryptionException);
    EXPECT_EQ(runTask(service.exportChatKeyBytes("A")), std::nullopt);
    EXPECT_EQ(storage.read("chat_key_v1_A"), stored);
    EXPECT_EQ(storage.read("local_db_key_v1_u"), stored);
  }
}

TEST_F(ChatCryptoServiceTest, OverlappingFirstUsesShareOneKey) {
  auto service = makeService();
  // Both start before either is awaited.
  auto copyTask = service.encryptMessage("C", "m1", "первое");
  // QCoro tasks start running when called, so both calls are under way with no key stored yet. If
  // they did not share the key being created, the second could replace it and the copy from the
  // first would no longer open.
  auto keyTask = service.exportChatKeyBytes("C");
  const QString copy = runTask(std::move(copyTask));
  const auto key = runTask(std::move(keyTask));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32);
  EXPECT_EQ(storage.readAll().size(), 1);
  EXPECT_EQ(b64Decode(*storage.read("chat_key_v1_C")), *key);
  // Opening the copy directly with the exported key shows that encryption used that very key, not
  // just that some key was stored.
  EXPECT_EQ(LocalCopy::open(*key, "C", "m1", copy), QStringLiteral("первое"));
}

TEST_F(ChatCryptoServiceTest, DatabaseKeyIsStablePerSanitisedUser) {
  auto service = makeService();
  const QString first = runTask(service.deriveDatabasePassphrase("a b"));
  EXPECT_EQ(first.size(), 44);
  EXPECT_EQ(runTask(service.deriveDatabasePassphrase("a b")), first);
  // Both "a b" and "a/b" become "a_b", so they lead to one entry and one key.
  EXPECT_EQ(runTask(service.deriveDatabasePassphrase("a/b")), first);
  EXPECT_NE(runTask(service.deriveDatabasePassphrase("default")), first);
  // The passphrase is the base64 text of the database key, so the two calls must agree for a user.
  EXPECT_EQ(b64Encode(runTask(service.deriveDatabaseKey("a b"))), first);
  EXPECT_TRUE(storage.read("local_db_key_v1_a_b"));

  // A run of replaced characters gives a single underscore: space, slash and backslash in the
  // second name become one, as do the twelve Cyrillic letters and the emoji's surrogate pair. "-",
  // "." and "_" stay, and an empty id leaves the bare prefix.
  const std::pair<const char*, const char*> names[] = {
      {"u-1.x_y", "local_db_key_v1_u-1.x_y"},
      {"a /\\b", "local_db_key_v1_a_b"},
      {"пользователь", "local_db_key_v1__"},
      {"a😀b", "local_db_key_v1_a_b"},
      {"", "local_db_key_v1_"},
  };
  for (const auto& [userId, key] : names)
    EXPECT_EQ(ChatCryptoService::_databaseKeyStorageKey(QString::fromUtf8(userId)), QString::fromUtf8(key))
        << userId;
}

TEST_F(ChatCryptoServiceTest, WipeTakesOnlyThisAccountsKeys) {
  auto service = makeService();
  // "c3" never gets a key, so the wipe also has to cope with a listed chat that has nothing
  // stored.
  accountChats["u"] = {"c1", "c3"};
  accountChats["v"] = {"c2"};
  const QString copyOfU = encrypt(service, "c1", "m", "для u");
  const QString copyOfV = encrypt(service, "c2", "m", "для v");
  runTask(service.deriveDatabaseKey("u"));
  const QByteArray keyOfV = runTask(service.deriveDatabaseKey("v"));
  // Neighbours a careless match would take: the account's own sign-in and identity entries,
  // another account's keys, and "u2", whose entry name begins with the whole of the name for "u".
  const QStringList kept = {"auth.u.access_token",         "auth.accounts",     "auth.v.refresh_token",
                            "e2ee_identity_state_v1_u_d1", "local_db_key_v1_v", "chat_key_v1_c2",
                            "local_db_key_v1_u2"};
  for (const QString& key : kept)
    if (!storage.read(key)) storage.write(key, "value");
  // These two names carry no user id, yet the wipe removes them as well: neither is in the
  // expected list.
  storage.write("local_db_key_v1", "old");
  storage.write("media_cache_key_v1", "media");

  runTask(service.clearLocalCryptoMaterial("u"));

  QStringList remaining = storage.readAll().keys();
  remaining.sort();
  QStringList expected = kept;
  expected.sort();
  EXPECT_EQ(remaining, expected);
  EXPECT_EQ(decrypt(service, "c2", "m", copyOfV), QStringLiteral("для v"));
  EXPECT_EQ(runTask(service.deriveDatabaseKey("v")), keyOfV);
  // The key in memory went with the stored one.
  EXPECT_EQ(decrypt(service, "c1", "m", copyOfU), copyOfU);
}

TEST_F(ChatCryptoServiceTest, WipeFailuresLeaveKeysAndPassOn) {
  auto service = makeService();
  accountChats["u"] = {"c1"};
  const QString copy = encrypt(service, "c1", "m", "текст");
  runTask(service.deriveDatabaseKey("u"));

  chatsFailing = true;
  EXPECT_THROW(runTask(service.clearLocalCryptoMaterial("u")), std::runtime_error);
  // The two entries are the chat key of "c1" and the database key of "u". A failing chat list has
  // to stop the wipe before the first removal, otherwise the account would be half wiped.
  EXPECT_EQ(storage.readAll().size(), 2);
  EXPECT_EQ(decrypt(service, "c1", "m", copy), QStringLiteral("текст"));

  chatsFailing = false;
  storage.failWith(SecureStorageError::Kind::unavailable);
  // The store's own error reaches the caller, who would otherwise take the keys for gone.
  EXPECT_THROW(runTask(service.clearLocalCryptoMaterial("u")), SecureStorageError);
  storage.failWith(std::nullopt);
  EXPECT_EQ(storage.readAll().size(), 2);
}

TEST(ChatCryptoServiceWithoutChatList, WipeKeepsChatKeysButTakesTheDatabaseKey) {
  InMemorySecureStorage storage;
  // An empty callback means the service cannot tell which chats belong to the account. It then
  // leaves chat keys in place, as they may be another account's, and still removes the database
  // key and the media key.
  ChatCryptoService service(storage, {});
  runTask(service.encryptMessage("c1", "m", "x"));
  runTask(service.deriveDatabaseKey("u"));
  storage.write("media_cache_key_v1", "media");
  runTask(service.clearLocalCryptoMaterial("u"));
  EXPECT_EQ(storage.readAll().keys(), QStringList{"chat_key_v1_c1"});
}
