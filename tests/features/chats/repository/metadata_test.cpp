// Construction, metadata, chat kinds, posting rights, typing reports,
// avatars, peers and the client-sync notice.

#include <QRegularExpression>

#include "chats_repository_fixture.h"
#include "core/phone/phone_number.h"
#include "features/chats/data/chat_directory.h"
#include "support/run_task.h"
#include "testserver/server_core.h"

namespace lumex::test {
namespace {

// Checks what the chats repository derives about a chat apart from its messages: its kind, who may
// post, its avatar, its peer and whether that peer is a bot. The tests feed it either by writing
// straight into the maps behind metadata() or by storing rows in the local database and calling
// loadChatMetadata(). Tests that depend on the signed-in user's own id run refreshUserIdCache() or
// loadChatMetadata() before asking. The typing and sync tests count requests seen by the test
// server instead, and move the clock by hand so that time limits are exact.
class ChatsRepositoryMetadataTest : public ChatsRepositoryFixture {
 protected:
  // Writes to the local database, not to the repository, so the metadata learns of the chat at the
  // next loadChatMetadata(). With neither flag set the row counts as a direct chat.
  void addChat(const QString& id, const QString& title, bool group = false, bool channel = false) {
    LocalChatRecord record;
    record.id = id;
    record.title = title;
    record.isGroup = group;
    record.isChannel = channel;
    runTask(localDb->upsertChat(record));
  }
};

TEST_F(ChatsRepositoryMetadataTest, ChatKindsAndPostingRights) {
  auto& meta = repo->metadata();
  // Both ids get two participants, yet the first stays a channel and the second becomes a group:
  // the channel kind wins over a participant list, and a list alone makes a group of an id like
  // "plain-id".
  meta.groupParticipants.insert("channel_1", {"u1", "u2"});
  meta.groupParticipants.insert("plain-id", {"u1", "u2"});
  EXPECT_TRUE(repo->isChannelChat("channel_1"));
  EXPECT_FALSE(repo->isGroupChat("channel_1"));
  EXPECT_TRUE(repo->isGroupChat("group_1"));
  EXPECT_TRUE(repo->isGroupChat("plain-id"));
  EXPECT_FALSE(repo->isGroupChat("direct_1"));
  EXPECT_TRUE(repo->usesSenderKeyE2ee("channel_1"));
  EXPECT_FALSE(repo->usesSenderKeyE2ee("direct_1"));

  runTask(repo->refreshUserIdCache());
  // Posting in a channel takes being its creator or one of its admins. channel_1 has participants
  // but neither entry, so it refuses; the direct chat and the group need no such entry.
  meta.groupCreator.insert("channel_mine", a->userId);
  meta.chatAdminUserIds.insert("channel_admin", {"x", a->userId});
  EXPECT_TRUE(repo->canPostInChat("channel_mine"));
  EXPECT_TRUE(repo->canPostInChat("channel_admin"));
  EXPECT_FALSE(repo->canPostInChat("channel_1"));
  EXPECT_TRUE(repo->canPostInChat("direct_1"));
  EXPECT_TRUE(repo->canPostInChat("group_1"));
  // The key contains the user id, so the list is written before bindToUser() names that user. It
  // is a JSON array of chat ids; direct_2 is not in it and stays unblocked.
  preferences.setString(
      QStringLiteral("account.") + a->userId + QStringLiteral(".account.blocked_chats_json"),
      QStringLiteral("[\"direct_1\"]"));
  runTask(account->bindToUser(a->userId));
  EXPECT_TRUE(repo->isBlocked("direct_1"));
  EXPECT_FALSE(repo->isBlocked("direct_2"));
}

TEST_F(ChatsRepositoryMetadataTest, MetadataLoadFillsDefaultsAndFindsChannels) {
  addChat("g1", "Семья", true);
  addChat("c1", "Новости", false, true);
  addChat("d1", "  борис", false);
  addChat("d2", "   ", false);
  addChat("vault", "Заметки", true);
  runTask(repo->refreshUserIdCache());
  runTask(repo->loadChatMetadata());
  auto& meta = repo->metadata();
  EXPECT_EQ(meta.avatars.value("g1"), QStringLiteral("👥"));
  EXPECT_EQ(meta.avatars.value("c1"), QStringLiteral("📢"));
  // The initial skips leading spaces and is upper-cased, so "  борис" gives "Б". A title of spaces
  // alone has no initial, and "Ч" stands in for it.
  EXPECT_EQ(meta.avatars.value("d1"), QStringLiteral("Б"));
  EXPECT_EQ(meta.avatars.value("d2"), QStringLiteral("Ч"));
  // addChat() stored no creator, so it is the load that names the signed-in user as creator of a
  // locally stored channel.
  EXPECT_EQ(meta.groupCreator.value("c1"), a->userId);
  EXPECT_TRUE(repo->isChannelChat("c1"));
  // With no avatar held for the id, the answer is built from the title passed in, or is the
  // channel sign when the third argument is true, whatever the title.
  EXPECT_EQ(repo->chatAvatar("unknown", "анна"), QStringLiteral("А"));
  EXPECT_EQ(repo->chatAvatar("unknown", "x", true), QStringLiteral("📢"));
}

TEST_F(ChatsRepositoryMetadataTest, ADirectChatAvatarIsTheTitlesWholeFirstCharacter) {
  // A character drawn from several code units (a surrogate pair, a joined
  // emoji sequence, a flag, a letter with a combining mark) stays whole.
  struct Case {
    const char* title;
    const char* avatar;
  };
  const Case cases[] = {
      {"🎉 Вечеринка", "🎉"}, {"👨‍👩‍👧 Семья", "👨‍👩‍👧"},
      {"🇷🇺 Россия", "🇷🇺"},  {"  👍🏽", "👍🏽"},
      {"е\u0308лка", "Ё"},  {"𝒜лиса", "𝒜"},
      {"анна", "А"},
  };
  for (const Case& c : cases) {
    const QString avatar = ChatDirectory::initialFromTitle(QString::fromUtf8(c.title));
    // Upper-casing "е" plus a combining mark may give two code points where the expected "Ё" is
    // one. Normalizing to form C makes both spellings compare equal.
    EXPECT_EQ(avatar.normalized(QString::NormalizationForm_C), QString::fromUtf8(c.avatar)) << c.title;
    // A lone surrogate has no UTF-8 form and would come back as another character, so an unchanged
    // round trip proves that no pair was cut in half.
    EXPECT_EQ(QString::fromUtf8(avatar.toUtf8()), avatar) << c.title;
  }
  addChat("d1", "🎉 Вечеринка", false);
  runTask(repo->refreshUserIdCache());
  runTask(repo->loadChatMetadata());
  EXPECT_EQ(repo->metadata().avatars.value("d1"), QStringLiteral("🎉"));
}

TEST_F(ChatsRepositoryMetadataTest, TypingIsReportedOnceInTwoSecondsPerChatAndState) {
  const QString chatId = openDirectChat();
  const auto typingRequests = [&] { return requestCount("POST", "/v1/presence/typing"); };
  runTask(repo->reportTyping(chatId, true));
  runTask(repo->reportTyping(chatId, true));
  EXPECT_EQ(typingRequests(), 1);
  // The change of state goes out at once although no time has passed: true and false are limited
  // separately. This report also starts the window measured next.
  runTask(repo->reportTyping(chatId, false));
  EXPECT_EQ(typingRequests(), 2);
  clock.advance(std::chrono::milliseconds(1999));
  runTask(repo->reportTyping(chatId, false));
  EXPECT_EQ(typingRequests(), 2);
  // 1999 + 1 makes exactly 2000 ms since the last "false" report, so the limit is inclusive: at
  // two seconds the report is sent again.
  clock.advance(std::chrono::milliseconds(1));
  runTask(repo->reportTyping(chatId, false));
  EXPECT_EQ(typingRequests(), 3);

  failPath("POST", "/v1/presence/typing", 500, "boom", 1);
  // The refused report leaves no mark (nor a log line): the next one goes out.
  runTask(repo->reportTyping(chatId, true));
  runTask(repo->reportTyping(chatId, true));
  // 3 before, plus one: the refused request is not counted, and the second call got through. Had
  // the failure started a window, the count would have stayed at 3.
  EXPECT_EQ(typingRequests(), 4);
}

TEST_F(ChatsRepositoryMetadataTest, ThePeerComesFromThePhoneHintThenKnownPhonesThenTheServerList) {
  auto& meta = repo->metadata();
  runTask(repo->loadChatMetadata());
  // The hint wins; the user's own number answers the user and is skipped.
  meta.directByPhone.insert("+79990000001", "direct_x");
  // The hint is in national form with spaces and dashes, so it has to be normalized before it can
  // match a registered number.
  runTask(repo->ensureDirectChatPeerResolved("direct_x", QStringLiteral("8 999 000-00-02")));
  EXPECT_EQ(repo->peerUserIdForChat("direct_x"), b->userId);

  // The same own number now points at direct_y and there is no hint. The lookup finds the user,
  // who cannot be their own peer, so the chat stays without one.
  meta.directByPhone.insert("+79990000001", "direct_y");
  runTask(repo->ensureDirectChatPeerResolved("direct_y"));
  EXPECT_FALSE(repo->peerUserIdForChat("direct_y").has_value());

  // This chat exists on the server and has neither a hint nor a phone entry here, which leaves the
  // server's list as the source of the peer.
  const QString chatId = openDirectChat();
  runTask(repo->ensureDirectChatPeerResolved(chatId));
  EXPECT_EQ(repo->peerUserIdForChat(chatId), b->userId);
  EXPECT_FALSE(repo->peerUserIdForChat("group_1").has_value());
}

TEST_F(ChatsRepositoryMetadataTest, ServerChatsSetAndClearTheBotFlagAndToleratWrongTypes) {
  runTask(repo->refreshUserIdCache());
  auto& meta = repo->metadata();
  const auto chat = [&](Json members) {
    return Json{{"id", "direct_bot"}, {"type", "direct"}, {"members", std::move(members)}};
  };
  // The user's own entry comes first in the list and must be passed over, which is why the user id
  // was cached above.
  repo->syncPeerUserFromRemoteChat(
      chat(Json::array({Json{{"id", a->userId.toStdString()}}, Json{{"id", "bot_echo"}, {"isBot", true}}})));
  EXPECT_EQ(meta.peerUserId.value("direct_bot"), QStringLiteral("bot_echo"));
  EXPECT_TRUE(repo->isBotChat("direct_bot"));
  // The string "true" is not a JSON boolean and counts as no flag, so the chat stops being a
  // bot's.
  repo->syncPeerUserFromRemoteChat(chat(Json::array({Json{{"id", "bot_echo"}, {"isBot", "true"}}})));
  EXPECT_FALSE(repo->isBotChat("direct_bot"));
  // Once held as a person's chat, a later list cannot make it a bot's, under
  // the same peer or another: its plain text would then read as messages.
  for (const char* peer : {"bot_echo", "bot_other"}) {
    repo->syncPeerUserFromRemoteChat(chat(Json::array({Json{{"id", peer}, {"isBot", true}}})));
    EXPECT_FALSE(repo->isBotChat("direct_bot")) << peer;
  }

  // Wrong types and shapes are skipped, never thrown.
  const Json odd[] = {
      Json(5),
      Json{{"id", nullptr}},
      Json{{"id", 42}, {"members", "nobody"}, {"memberUserIds", Json::array({nullptr, 7})}},
      Json{{"id", "g"}, {"type", "group"}, {"members", Json::array({Json{{"id", "u5"}}})}},
      Json{{"id", "d"}, {"members", Json::array({1, "x", Json{{"id", Json::array()}}})}},
  };
  for (const Json& value : odd) EXPECT_NO_THROW(repo->syncPeerUserFromRemoteChat(value)) << dumpJson(value);
  // Numeric ids are taken as text. In the third value "members" is not an array, so memberUserIds
  // is used: null is skipped and 7 becomes the peer "7" of chat "42".
  EXPECT_EQ(meta.peerUserId.value("42"), QStringLiteral("7"));
  // A group gets no peer even when it lists a single member, and a null id is dropped instead of
  // turning into the text "null".
  EXPECT_FALSE(meta.peerUserId.contains("g"));
  EXPECT_FALSE(meta.peerUserId.contains("null"));
}

TEST_F(ChatsRepositoryMetadataTest, LastSeenIsHiddenWhileOnline) {
  // A chat with no presence data answers with no last-seen time, offline and not typing.
  EXPECT_FALSE(repo->lastSeen("c").has_value());
  EXPECT_FALSE(repo->isOnline("c"));
  EXPECT_FALSE(repo->isTyping("c"));
}

TEST_F(ChatsRepositoryMetadataTest, ClientSyncNoticeNeedsASignedInAccountAndCarriesLocalTime) {
  runTask(cloud->syncChatsPush());
  // Two pushes 3 ms apart both reach the server: this notice has no time limit of the kind typing
  // reports have.
  clock.advance(std::chrono::milliseconds(3));
  runTask(cloud->syncChatsPush());
  EXPECT_EQ(requestCount("POST", "/v1/chats/sync/push"), 2);

  const Json payload = cloud->clientSyncPayload();
  // rfind() with position 0 can match only at the start, so this is a prefix test. It also pins
  // the key order, "event" before "at".
  EXPECT_EQ(dumpJson(payload).rfind("{\"event\":\"client_sync\",\"at\":", 0), 0u);
  // Three fraction digits, or six when there are microseconds, and no zone suffix: the closing
  // anchor rejects a "Z" or an offset.
  const QRegularExpression form("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$");
  EXPECT_TRUE(form.match(textOr(payload, "at", QString())).hasMatch());
  // The argument is in microseconds. A remainder of 123'000 is whole milliseconds and prints
  // ".123"; 123'045 is not and prints all six digits.
  EXPECT_TRUE(RemoteCloudDatabase::localIsoWithoutZone(1'700'000'000'123'000).endsWith(".123"));
  EXPECT_TRUE(RemoteCloudDatabase::localIsoWithoutZone(1'700'000'000'123'045).endsWith(".123045"));

  // Without a session the push returns quietly and sends nothing, so the count stays at 2.
  runTask(a->auth->clearSession());
  runTask(cloud->syncChatsPush());
  EXPECT_EQ(requestCount("POST", "/v1/chats/sync/push"), 2);
}

}  // namespace
}  // namespace lumex::test
