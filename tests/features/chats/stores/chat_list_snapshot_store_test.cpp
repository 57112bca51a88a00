#include "features/chats/data/chat_list_snapshot_store.h"

#include <gtest/gtest.h>

using namespace lumex;

TEST(ChatListSnapshotStore, WritesTheExactRowShape) {
  InMemoryPreferences prefs;
  ChatListSnapshotStore store(prefs);
  store.save({});
  EXPECT_EQ(prefs.getString("chat_list_snapshot.default.v1"), QString("[]"));

  ChatSummary chat;
  chat.id = "c1";
  chat.title = "Чат";
  chat.avatar = "💬";
  chat.isGroup = true;
  chat.unreadCount = 3;
  chat.lastMessagePreview = "hi";
  store.bindToUser("u/1");
  store.save({chat});
  EXPECT_EQ(
      prefs.getString("chat_list_snapshot.u_1.v1"),
      QString(R"([{"id":"c1","title":"Чат","avatar":"💬","isGroup":true,"isChannel":false,"isBot":false,)"
              R"("lastMessagePreview":"hi","updatedAtMillis":null,"unreadCount":3,"isPinned":false,)"
              R"("isMuted":false,"pinnedMessagePreview":null,"isArchived":false}])"));

  chat.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000000123);
  chat.isArchived = true;
  store.save({chat, chat});
  EXPECT_EQ(store.load(), (QList<ChatSummary>{chat, chat}));
}

TEST(ChatListSnapshotStore, LoadsTolerantly) {
  struct Case {
    const char* stored;  // nullptr: key missing
    int rows;
  };
  const Case cases[] = {
      {nullptr, -1},
      {"", -1},
      {"not json", -1},
      {R"({"id":"c1"})", -1},
      {R"([1,"x",{"id":""},{"title":"t"}])", -1},
      {R"([{"id":"c1"},{"id":7},5])", 2},
  };
  for (const auto& c : cases) {
    InMemoryPreferences prefs;
    if (c.stored) prefs.setString("chat_list_snapshot.default.v1", c.stored);
    const auto loaded = ChatListSnapshotStore(prefs).load();
    if (c.rows < 0) {
      EXPECT_FALSE(loaded) << (c.stored ? c.stored : "(missing)");
    } else {
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->size(), c.rows);
    }
  }

  InMemoryPreferences prefs;
  prefs.setString("chat_list_snapshot.default.v1",
                  R"([{"id":"c1","title":null,"isGroup":1,"isMuted":true,"updatedAtMillis":"5",)"
                  R"("unreadCount":2.0,"lastMessagePreview":7}])");
  const auto loaded = ChatListSnapshotStore(prefs).load();
  ASSERT_TRUE(loaded);
  const ChatSummary& row = loaded->first();
  EXPECT_EQ(row.title, "Чат");
  EXPECT_EQ(row.avatar, "💬");
  EXPECT_FALSE(row.isGroup);
  EXPECT_TRUE(row.isMuted);
  EXPECT_FALSE(row.updatedAt);
  EXPECT_EQ(row.unreadCount, 0);
  EXPECT_EQ(row.lastMessagePreview, QString("7"));

  ChatListSnapshotStore store(prefs);
  store.clear();
  EXPECT_FALSE(prefs.contains("chat_list_snapshot.default.v1"));
}
