/*
 * These tests cover the per-user chat metadata, which is kept as one JSON string per field under a
 * scoped key, plus an unscoped list of silent chats. Binding picks the scope, load fills the
 * fields from preferences, and save writes the changed ones back. Both load and save work through
 * the fields in a fixed order and stop at the first exception, keeping what was done before it.
 * Two preferences doubles, one that fails on a chosen key and one that records writes, make that
 * order and the skipped writes visible.
 */
#include "features/chats/data/chat_metadata_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/user_scope.h"

using namespace lumex;

namespace {

// Fails every write of one key, to show where a save stops.
class FailingPreferences : public InMemoryPreferences {
 public:
  QString failKey;
  void setString(const QString& key, const QString& value) override {
    // Throwing before the base call leaves the old value, or its absence, in place. While failKey
    // is empty, the named keys used here all pass through.
    if (key == failKey) throw std::runtime_error("disk full");
    InMemoryPreferences::setString(key, value);
  }
};

}  // namespace

// A whole run of replaced characters becomes one underscore: the six characters "Юзер@@" give "_",
// hence "_42". ASCII letters, digits, dots, underscores and hyphens stay. Different ids can
// therefore share a scope, as "a /b" and "a_b" do.
TEST(UserScope, SanitisesRunsOfOtherCharacters) {
  EXPECT_EQ(sanitizeUserIdForStorage("a /b"), "a_b");
  EXPECT_EQ(sanitizeUserIdForStorage("user.1_x-y"), "user.1_x-y");
  EXPECT_EQ(sanitizeUserIdForStorage("Юзер@@42"), "_42");
  EXPECT_EQ(sanitizeUserIdForStorage("../etc"), ".._etc");
}

TEST(ChatMetadataStore, SavesUnderTheScopeInFieldOrderWithSilentList) {
  InMemoryPreferences prefs;
  ChatMetadataStore store(prefs);
  store.mutedChats.insert("c1");
  store.mutedChats.insert("c9");
  store.archivedChats.insert("c2");
  store.archivedChats.insert("c3");
  store.memberUserIdByPhone.insert("g1", OrderedMap<QString, QString>{{"+7", "u1"}});
  store.lastReadAt.insert("c1", 1700000000123);
  store.groupOnlyAdminsAdd.insert("g1", true);
  store.save();
  EXPECT_EQ(prefs.getString("chat_meta.default.muted_chats"), QString(R"(["c1","c9"])"));
  EXPECT_EQ(prefs.getString("chat_meta.default.member_user_id_by_phone"), QString(R"({"g1":{"+7":"u1"}})"));
  EXPECT_EQ(prefs.getString("chat_meta.default.last_read_at"), QString(R"({"c1":1700000000123})"));
  EXPECT_EQ(prefs.getString("chat_meta.default.group_only_admins_add"), QString(R"({"g1":true})"));
  // A field that was not touched is written as an empty object, not skipped.
  EXPECT_EQ(prefs.getString("chat_meta.default.preview_source_msg_id"), QString("{}"));
  // The silent list comes from the archived chats, not the muted ones: c2 and c3 are in it, c1 and
  // c9 are not. Its key carries no user scope, so the push check needs just the preferences and a
  // chat id, without a store.
  EXPECT_EQ(prefs.getStringList(ChatMetadataStore::silentChatIdsKey), (QStringList{"c2", "c3"}));
  EXPECT_TRUE(ChatMetadataStore::isChatSilentForPush(prefs, "c2"));
  EXPECT_FALSE(ChatMetadataStore::isChatSilentForPush(prefs, "c1"));
  EXPECT_FALSE(ChatMetadataStore::isChatSilentForPush(prefs, ""));

  store.bindToUser("u 1/x");
  EXPECT_EQ(store.keyFor("avatars"), "chat_meta.u_1_x.avatars");
}

TEST(ChatMetadataStore, DecodersAreTolerant) {
  InMemoryPreferences prefs;
  const auto put = [&prefs](const char* suffix, const char* json) {
    prefs.setString(QStringLiteral("chat_meta.u1.") + suffix, QString::fromUtf8(json));
  };
  // Scalars in string maps are turned into text, so null becomes the four letters "null" and 5
  // becomes "5".
  put("direct_by_phone", R"({"+7":"c1","+8":null,"+9":5})");
  // List entries are converted the same way and an empty string is kept, but a group whose value
  // is not an array is dropped.
  put("group_participants", R"({"g1":["+7","",3],"g2":{"a":"b"}})");
  // Only the JSON literal true counts as true; the text "true" and the number 1 both read as
  // false.
  put("group_only_admins_add", R"({"g1":true,"g2":"true","g3":1})");
  put("member_user_id_by_phone", R"({"g1":{"+7":"u1","+8":2},"g2":["x"]})");
  put("avatars", R"(["not","an","object"])");
  // This field is a set, so the second "b1" goes away, and unlike in the participant lists the
  // empty id is dropped.
  put("bot_chat_ids", R"(["b1","","b1","b2",null])");
  // Numeric text is parsed, giving 1700, while "abc" and the fraction 2.5 become 0 and keep their
  // entries.
  put("last_read_at", R"({"c1":"1700","c2":"abc","c3":42,"c4":2.5})");
  put("muted_chats", R"({"c1":true})");
  put("archived_chats", R"(["a1"])");
  // An empty string reads as an empty field. It must not throw as malformed JSON does, or the
  // whole load would fail.
  put("message_delivery_status", "");

  ChatMetadataStore store(prefs);
  // This entry must be gone after loading, which shows that load replaces a field instead of
  // merging into it.
  store.avatars.insert("stale", "x");
  store.bindToUser("u1");
  store.load();
  EXPECT_EQ(store.directByPhone, (OrderedMap<QString, QString>{{"+7", "c1"}, {"+8", "null"}, {"+9", "5"}}));
  EXPECT_EQ(store.groupParticipants, (OrderedMap<QString, QStringList>{{"g1", {"+7", "", "3"}}}));
  EXPECT_EQ(store.groupOnlyAdminsAdd,
            (OrderedMap<QString, bool>{{"g1", true}, {"g2", false}, {"g3", false}}));
  EXPECT_EQ(store.memberUserIdByPhone.size(), 1);
  EXPECT_EQ(store.memberUserIdByPhone.find("g1")->value("+8"), QString("2"));
  EXPECT_TRUE(store.avatars.isEmpty());
  EXPECT_EQ(store.botChatIds.toList(), (QStringList{"b1", "b2", "null"}));
  EXPECT_EQ(store.lastReadAt, (OrderedMap<QString, qint64>{{"c1", 1700}, {"c2", 0}, {"c3", 42}, {"c4", 0}}));
  EXPECT_TRUE(store.mutedChats.isEmpty());
  // Load refreshes the silent list as well, from the archived chats just read.
  EXPECT_EQ(prefs.getStringList(ChatMetadataStore::silentChatIdsKey), QStringList{"a1"});
}

TEST(ChatMetadataStore, InvalidJsonFailsTheLoadAfterEarlierFields) {
  InMemoryPreferences prefs;
  prefs.setString("chat_meta.default.avatars", R"({"c1":"🙂"})");
  prefs.setString("chat_meta.default.archived_chats", R"(["a1"])");
  prefs.setString("chat_meta.default.peer_user_id", "{not json");
  ChatMetadataStore store(prefs);
  // Archived chats are read after peer_user_id, so the exception leaves this old entry in memory
  // and the silent list unwritten. Avatars are read earlier and keep their new value.
  store.archivedChats.insert("old");
  EXPECT_THROW(store.load(), std::runtime_error);
  EXPECT_EQ(store.avatars.value("c1"), QString("🙂"));
  EXPECT_EQ(store.archivedChats.toList(), QStringList{"old"});  // after the failing key: untouched
  EXPECT_FALSE(prefs.contains(ChatMetadataStore::silentChatIdsKey));
}

TEST(ChatMetadataStore, FailingWriteStopsTheSave) {
  FailingPreferences prefs;
  prefs.failKey = "chat_meta.default.avatars";
  ChatMetadataStore store(prefs);
  store.avatars.insert("c1", "x");
  store.mutedChats.insert("c1");
  // A save is not all or nothing: group_creator comes before avatars and stays written, while
  // muted_chats comes after and is not reached.
  EXPECT_THROW(store.save(), std::runtime_error);
  EXPECT_TRUE(prefs.contains("chat_meta.default.group_creator"));
  EXPECT_FALSE(prefs.contains("chat_meta.default.muted_chats"));
}

TEST(ChatMetadataStore, ResetEmptiesAndSaves) {
  InMemoryPreferences prefs;
  ChatMetadataStore store(prefs);
  store.bindToUser("u1");
  store.archivedChats.insert("a1");
  store.peerUserId.insert("c1", "u2");
  store.save();
  // Saving filled fields first means that the empty values seen below were written by reset
  // itself. The scope survives, so they land under u1.
  store.reset();
  EXPECT_EQ(store.scope, "u1");
  EXPECT_EQ(prefs.getString("chat_meta.u1.peer_user_id"), QString("{}"));
  EXPECT_EQ(prefs.getStringList(ChatMetadataStore::silentChatIdsKey), QStringList());
}

namespace {

// Records which keys each save wrote.
class RecordingPreferences : public FailingPreferences {
 public:
  QStringList written;
  void setString(const QString& key, const QString& value) override {
    FailingPreferences::setString(key, value);
    // Recording after the base call keeps a write that threw out of the list.
    written.append(key);
  }
};

}  // namespace

TEST(ChatMetadataStore, SaveWritesOnlyWhatChangedSinceItsLastWrite) {
  RecordingPreferences prefs;
  ChatMetadataStore store(prefs);
  store.bindToUser("u1");
  store.lastMessagesSyncAt.insert("c1", 10);
  store.save();
  // The first save under a scope writes all fields, empty ones included. Adding a stored field
  // changes this number and the same one further down.
  EXPECT_EQ(prefs.written.size(), 20);

  // One field changed: only its key is written again.
  prefs.written.clear();
  store.lastMessagesSyncAt.insert("c1", 20);
  store.save();
  EXPECT_EQ(prefs.written, QStringList{"chat_meta.u1.last_messages_sync_at"});
  EXPECT_EQ(prefs.getString("chat_meta.u1.last_messages_sync_at"), QString(R"({"c1":20})"));

  // Replaced by a copy or by a moved map, or emptied by a move: written.
  prefs.written.clear();
  OrderedMap<QString, QString> avatars{{"c1", "a"}};
  store.avatars = avatars;
  OrderedMap<QString, qint64> readAt{{"c1", 5}};
  store.lastReadAt = std::move(readAt);
  // Moving out empties the field without any call to insert, so change tracking has to notice
  // assignments and moves too. Otherwise the old {"c1":20} would stay stored.
  OrderedMap<QString, qint64> taken = std::move(store.lastMessagesSyncAt);
  store.save();
  EXPECT_EQ(prefs.written, (QStringList{"chat_meta.u1.avatars", "chat_meta.u1.last_read_at",
                                        "chat_meta.u1.last_messages_sync_at"}));
  EXPECT_EQ(prefs.getString("chat_meta.u1.last_messages_sync_at"), QString("{}"));

  // A key removed meanwhile is written again; so is every key of a new scope.
  prefs.written.clear();
  // The field in memory has not changed here, so save must also notice that its key is gone from
  // the preferences.
  prefs.remove("chat_meta.u1.muted_chats");
  store.save();
  EXPECT_EQ(prefs.written, QStringList{"chat_meta.u1.muted_chats"});
  prefs.written.clear();
  // Binding changes the keys but leaves the fields alone, so the avatars held for u1 are written
  // under u2. Load or reset is what replaces them.
  store.bindToUser("u2");
  store.save();
  EXPECT_EQ(prefs.written.size(), 20);
  EXPECT_EQ(prefs.getString("chat_meta.u2.avatars"), QString(R"({"c1":"a"})"));

  // A write that failed is tried again by the next save.
  prefs.written.clear();
  prefs.failKey = "chat_meta.u2.group_creator";
  store.groupCreator.insert("g1", "u9");
  // A field may count as saved only once its write has succeeded. The next save then writes
  // group_creator alone, since the other u2 keys are already up to date.
  EXPECT_THROW(store.save(), std::runtime_error);
  prefs.failKey.clear();
  store.save();
  EXPECT_EQ(prefs.written, QStringList{"chat_meta.u2.group_creator"});
  EXPECT_EQ(prefs.getString("chat_meta.u2.group_creator"), QString(R"({"g1":"u9"})"));
}
