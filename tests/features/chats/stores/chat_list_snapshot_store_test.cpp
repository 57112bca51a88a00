/*
 * These tests pin how a chat list is stored as one AES-GCM sealed value per user scope, and how an
 * older plain JSON list is taken over. Each test fills an in-memory preferences object, runs the
 * store on it, and checks both the loaded rows and the raw stored strings. The exact JSON matters
 * because lists already sealed must still open and parse. Loading is not read-only: it can remove
 * the plain key and write the sealed one, so the order of calls within a test counts.
 */
#include "features/chats/data/chat_list_snapshot_store.h"

#include <gtest/gtest.h>

#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto_bytes.h"

using namespace lumex;

namespace {

const QByteArray kKey(32, '\x07');

// The JSON a sealed snapshot holds, opened as the store seals it.
QString openedJson(const Preferences& prefs, const QString& key, const QByteArray& sealingKey = kKey) {
  // The stored text is base64 of nonce, ciphertext and tag in that order. The body length is what
  // remains after both fixed parts, so the helper needs a key that really holds a sealed value: a
  // missing one would make the length negative. The preference key name goes in as associated data
  // and must match the one used for sealing.
  const QByteArray bytes = b64Decode(QStringView(prefs.getString(key).value_or(QString())));
  const qsizetype body = bytes.size() - AesGcm::nonceSize - AesGcm::tagSize;
  return QString::fromUtf8(AesGcm::open(sealingKey, bytes.first(AesGcm::nonceSize),
                                        bytes.sliced(AesGcm::nonceSize, body), bytes.last(AesGcm::tagSize),
                                        key.toUtf8()));
}

}  // namespace

TEST(ChatListSnapshotStore, WritesTheExactRowShapeSealed) {
  InMemoryPreferences prefs;
  ChatListSnapshotStore store(prefs);
  // An empty list is still sealed and stored, as "[]", which keeps "no chats" distinct from
  // "nothing saved".
  store.save({}, kKey);
  EXPECT_EQ(openedJson(prefs, "chat_list_snapshot.default.v2"), QString("[]"));

  ChatSummary chat;
  chat.id = "c1";
  chat.title = "Чат с Анной";
  chat.avatar = "💬";
  chat.isGroup = true;
  chat.unreadCount = 3;
  chat.lastMessagePreview = "секретный текст";
  // The slash cannot stay in the scope, so "u/1" is stored under "u_1".
  store.bindToUser("u/1");
  store.save({chat}, kKey);
  EXPECT_EQ(store.key(), "chat_list_snapshot.u_1.v2");
  // Comparing the whole string fixes field order too, and shows that unset optional values are
  // written as null rather than left out.
  EXPECT_EQ(
      openedJson(prefs, "chat_list_snapshot.u_1.v2"),
      QString(
          R"([{"id":"c1","title":"Чат с Анной","avatar":"💬","isGroup":true,"isChannel":false,"isBot":false,)"
          R"("lastMessagePreview":"секретный текст","updatedAtMillis":null,"unreadCount":3,"isPinned":false,)"
          R"("isMuted":false,"pinnedMessagePreview":null,"isArchived":false}])"));
  const QString stored = prefs.getString(store.key()).value_or(QString());
  EXPECT_FALSE(stored.contains("секретный"));
  // The id as the plain list writes it (two letters alone turn up in the
  // sealed text's base64 now and then).
  EXPECT_FALSE(stored.contains(R"("id":"c1")"));

  chat.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000000123);
  chat.isArchived = true;
  // Saving the same chat twice shows that rows are neither merged by id nor reordered, and that
  // the timestamp keeps its milliseconds.
  store.save({chat, chat}, kKey);
  EXPECT_EQ(store.load(kKey), (QList<ChatSummary>{chat, chat}));

  // Another key, or the value of another user's scope, does not open.
  EXPECT_EQ(store.load(QByteArray(32, '\x08')), std::nullopt);
  // The sealing key is the same here; only the preference key name differs. Since that name is
  // authenticated, a value copied from u_1 to u_2 fails to open.
  prefs.setString("chat_list_snapshot.u_2.v2", prefs.getString(store.key()).value_or(QString()));
  ChatListSnapshotStore other(prefs);
  other.bindToUser("u_2");
  EXPECT_EQ(other.load(kKey), std::nullopt);
}

TEST(ChatListSnapshotStore, ASealedListThatDoesNotOpenReadsAsNone) {
  InMemoryPreferences prefs;
  ChatSummary chat;
  chat.id = "c1";
  ChatListSnapshotStore store(prefs);
  store.save({chat}, kKey);
  const QByteArray sealed = b64Decode(QStringView(prefs.getString(store.key()).value_or(QString())));
  QByteArray flipped = sealed;
  // With the usual 12-byte nonce, byte 20 is ciphertext byte 8, the "c" of "c1" in [{"id":"c1".
  // Without the tag check the row would load with the id "b1".
  flipped[20] = static_cast<char>(flipped[20] ^ 1);
  // A nonce and tag of the usual sizes take 28 bytes, so 27 is one too short to split and must be
  // rejected before slicing.
  for (const QString& value : {b64Encode(flipped), b64Encode(sealed.left(27)), QString("%%%"), QString()}) {
    prefs.setString(store.key(), value);
    EXPECT_EQ(store.load(kKey), std::nullopt) << value.toStdString();
  }
}

TEST(ChatListSnapshotStore, APlainListOfAnEarlierVersionIsReadOnceAndKeptSealed) {
  struct Case {
    const char* stored;  // nullptr: key missing
    int rows;
  };
  // A count of -1 means that load returns nothing. An array whose entries all lack a usable id
  // counts as none, not as an empty list. In the last case the numeric id 7 still makes a row
  // while the bare 5 is dropped, giving 2.
  const Case cases[] = {
      {nullptr, -1},
      {"", -1},
      {"not json", -1},
      {R"({"id":"c1"})", -1},
      {R"([1,"x",{"id":""},{"title":"t"}])", -1},
      {R"([{"id":"c1"},{"id":7},5])", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    InMemoryPreferences prefs;
    if (c.stored) prefs.setString("chat_list_snapshot.default.v1", c.stored);
    ChatListSnapshotStore store(prefs);
    const auto loaded = store.load(kKey);
    // The plain form is gone either way.
    EXPECT_FALSE(prefs.contains("chat_list_snapshot.default.v1"));
    if (c.rows < 0) {
      EXPECT_FALSE(loaded);
      EXPECT_FALSE(prefs.contains(store.key()));
    } else {
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->size(), c.rows);
      // The plain key is already gone, so this second load can only come from the sealed copy
      // written by the first.
      EXPECT_EQ(store.load(kKey), loaded);
    }
  }

  // Wrongly typed fields fall back one by one without losing the row: a null title and a missing
  // avatar get defaults, the number 1 is not true, and a text timestamp is ignored, while a
  // numeric preview becomes text.
  InMemoryPreferences prefs;
  prefs.setString("chat_list_snapshot.default.v1",
                  R"([{"id":"c1","title":null,"isGroup":1,"isMuted":true,"updatedAtMillis":"5",)"
                  R"("unreadCount":2.0,"lastMessagePreview":7}])");
  ChatListSnapshotStore store(prefs);
  const auto loaded = store.load(kKey);
  ASSERT_TRUE(loaded);
  const ChatSummary& row = loaded->first();
  EXPECT_EQ(row.title, "Чат");
  EXPECT_EQ(row.avatar, "💬");
  EXPECT_FALSE(row.isGroup);
  EXPECT_TRUE(row.isMuted);
  EXPECT_FALSE(row.updatedAt);
  EXPECT_EQ(row.unreadCount, 0);
  EXPECT_EQ(row.lastMessagePreview, QString("7"));
  EXPECT_EQ(store.load(kKey), loaded);

  // Clearing removes both forms.
  prefs.setString("chat_list_snapshot.default.v1", "[]");
  // The earlier load left a sealed value and the line above puts a plain one back, so both
  // removals have something to act on.
  store.clear();
  EXPECT_FALSE(prefs.contains("chat_list_snapshot.default.v1"));
  EXPECT_FALSE(prefs.contains("chat_list_snapshot.default.v2"));
}
