// What the server reports: merged messages, read and delivered state in both
// directions, reactions, realtime status, deletion, clearing, typing and
// presence, and when a chat's messages were fetched.

#include <QSignalSpy>
#include <QUuid>

#include "chats_repository_fixture.h"
#include "core/crypto/chat_crypto_service.h"
#include "features/chats/data/chat_message_actions.h"
#include "features/chats/domain/message_envelope.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

class ChatsRepositoryInboundTest : public ChatsRepositoryFixture {
 protected:
  // A stored message of `sender`, as a local copy, `ageMillis` before now.
  LocalMessageRecord storeMessage(const QString& chatId, const QString& id, const QString& sender,
                                  const QString& body, qint64 ageMillis = 0) {
    // The text is encrypted under the same chat and message ids that the row gets. A negative age
    // gives a creation time in the future, which some cases below use.
    return storeRow(chatId, id, sender, localCopy(chatId, id, envelopeOf(body)),
                    clock.nowMillis() - ageMillis);
  }

  // The path to which both delivered and read reports are posted, so a count of 2 for one message
  // can mean one report of each.
  QString statusPath(const QString& chatId, const QString& messageId) const {
    return QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages/") + messageId +
           QStringLiteral("/status");
  }

  // Carries just the id and the sender. The merge takes state from it and not content, so the
  // tests store the row first.
  static Json message(const QString& id, const QString& sender) {
    Json m = Json::object();
    m["id"] = id.toStdString();
    m["senderUserId"] = sender.toStdString();
    return m;
  }

  static Json readEntry(const QString& userId, const char* at) {
    Json entry = Json::object();
    entry["userId"] = userId.toStdString();
    entry["at"] = at;
    return entry;
  }

  static qint64 millisOf(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch();
  }

  // An unknown message gives "-", which keeps "no state stored" apart from a real status in a
  // failed comparison.
  QString deliveryOf(const QString& messageId) {
    return repo->metadata().messageDeliveryStatus.value(messageId).value_or("-");
  }
};

TEST_F(ChatsRepositoryInboundTest, OwnMergedMessagesTakeTheirStateFromReadByAndDeliveredTo) {
  const QString chatId = openDirectChat();
  struct Case {
    const char* name;
    const char* before;  // stored status, "" for none
    bool readByPeer;
    bool deliveredToPeer;
    const char* after;
  };
  const Case cases[] = {
      {"read by the peer although also delivered", "sending", true, true, "read"},
      {"delivered to the peer", "sent", false, true, "delivered"},
      {"nothing said moves sending to sent", "sending", false, false, "sent"},
      {"nothing said moves an unknown message to sent", "", false, false, "sent"},
      {"nothing said leaves delivered", "delivered", false, false, "delivered"},
      {"delivered never lowers read", "read", false, true, "read"},
  };
  // Each case has a message id of its own, so no state passes from one case to the next.
  int n = 0;
  for (const Case& c : cases) {
    const QString id = QStringLiteral("own-%1").arg(n++);
    storeMessage(chatId, id, a->userId, QStringLiteral("Привет"));
    // An empty `before` inserts nothing, which is not the same as storing an empty status.
    if (*c.before) repo->metadata().messageDeliveryStatus.insert(id, QString::fromLatin1(c.before));
    Json m = message(id, a->userId);
    // A's own entry comes first and with an earlier time. It must count neither as the peer's
    // reading nor as the read time: the expected value is B's 00:00:05, not 00:00:01.
    if (c.readByPeer)
      m["readBy"] = Json::array(
          {readEntry(a->userId, "2026-01-01T00:00:01Z"), readEntry(b->userId, "2026-01-01T00:00:05Z")});
    if (c.deliveredToPeer) m["deliveredToUserIds"] = Json::array({b->userId.toStdString()});
    runTask(repo->handleRemoteMessageMerged(chatId, m));
    EXPECT_EQ(deliveryOf(id), QString::fromLatin1(c.after)) << c.name;
  }
  // The read time is the peer's, not the time of the merge.
  EXPECT_EQ(repo->metadata().messageReadAt.value("own-0"), millisOf("2026-01-01T00:00:05Z"));
  EXPECT_EQ(repo->peerUserIdForChat(chatId), b->userId);
}

TEST_F(ChatsRepositoryInboundTest, AnyOtherMemberCountsInAGroupButOnlyThePeerInADirectChat) {
  const QString direct = openDirectChat();
  // With the peer known, the reader "u-stranger" is somebody else in the direct chat. The message
  // there gets no further than "sent", while in the group the same entry makes it "read".
  repo->metadata().peerUserId.insert(direct, b->userId);
  const QString group = QStringLiteral("group_g1");
  repo->metadata().groupParticipants.insert(group, {QStringLiteral("+7999"), QStringLiteral("+7998")});
  for (const QString& chatId : {direct, group}) {
    const QString id = chatId + QStringLiteral("-m");
    storeMessage(chatId, id, a->userId, QStringLiteral("x"));
    Json m = message(id, a->userId);
    m["readBy"] = Json::array({readEntry(QStringLiteral("u-stranger"), "2026-01-01T00:00:05Z")});
    runTask(repo->handleRemoteMessageMerged(chatId, m));
  }
  EXPECT_EQ(deliveryOf(direct + "-m"), "sent");
  EXPECT_EQ(deliveryOf(group + "-m"), "read");
}

TEST_F(ChatsRepositoryInboundTest, AnIncomingMessageIsReportedDeliveredOnlyWhenTheServerDoesNotKnowYet) {
  const QString chatId = openDirectChat();
  storeMessage(chatId, "in-known", b->userId, "one");
  storeMessage(chatId, "in-new", b->userId, "two");
  Json known = message("in-known", b->userId);
  // A is already among those the message was delivered to, so a report would tell the server
  // nothing new; the second message has no such list and is reported once.
  known["deliveredToUserIds"] = Json::array({a->userId.toStdString()});
  runTask(repo->handleRemoteMessageMerged(chatId, known));
  runTask(repo->handleRemoteMessageMerged(chatId, message("in-new", b->userId)));
  // The reports go out in the background, so the requests are counted only after that work has
  // ended.
  settle(*repo);
  EXPECT_EQ(requestCount("POST", statusPath(chatId, "in-known")), 0);
  EXPECT_EQ(requestCount("POST", statusPath(chatId, "in-new")), 1);
  // The sender becomes the chat's peer; incoming messages get no delivery state.
  EXPECT_EQ(repo->peerUserIdForChat(chatId), b->userId);
  EXPECT_FALSE(repo->metadata().messageDeliveryStatus.contains("in-new"));
}

// The row shows what is in the chat: a message gone for everybody (a sign-in
// code removes itself once used) leaves no unread count, and a cleared chat
// no old preview; the list is told of both.
TEST_F(ChatsRepositoryInboundTest, AMessageGoneForAllOrAClearedChatLeavesNothingUnreadAndNoOldPreview) {
  const QString chatId = openDirectChat();
  storeMessage(chatId, "code", b->userId, "Код для входа: 12345");
  runTask(repo->handleRemoteMessageMerged(chatId, message("code", b->userId)));
  settle(*repo);
  ASSERT_EQ(runTask(repo->listChats(false)).at(0).unreadCount, 1);

  // Created after the first merge, so the count holds signals from the deletion on. At least one
  // is asked for, since the exact number is not part of the rule.
  QSignalSpy listChanged(repo.get(), &ChatsRepository::chatPreviewsUpdated);
  runTask(repo->applyMessageDeletedForAll(chatId, "code"));
  EXPECT_GE(listChanged.count(), 1);
  EXPECT_EQ(runTask(repo->listChats(false)).at(0).unreadCount, 0);

  storeMessage(chatId, "hello", b->userId, "Привет");
  runTask(repo->handleRemoteMessageMerged(chatId, message("hello", b->userId)));
  settle(*repo);
  QList<ChatSummary> listed = runTask(repo->listChats(false));
  ASSERT_EQ(listed.at(0).unreadCount, 1);
  ASSERT_EQ(listed.at(0).lastMessagePreview, QStringLiteral("Привет"));
  listChanged.clear();
  // Clearing the history resets the count and removes the preview altogether: the listing has no
  // value there, not an empty text.
  runTask(repo->messageActions().clearChatHistory(chatId));
  EXPECT_GE(listChanged.count(), 1);
  listed = runTask(repo->listChats(false));
  EXPECT_EQ(listed.at(0).unreadCount, 0);
  EXPECT_FALSE(listed.at(0).lastMessagePreview.has_value());
}

// A blocked peer's messages are kept but neither shown (thread, preview,
// count) nor reported delivered or read; unblocking shows them again.
TEST_F(ChatsRepositoryInboundTest, ABlockedPeersMessagesAreNeitherShownNorReportedUntilUnblocked) {
  const QString chatId = openDirectChat();
  storeMessage(chatId, "before", b->userId, "Привет", 2000);
  runTask(repo->handleRemoteMessageMerged(chatId, message("before", b->userId)));
  settle(*repo);
  ASSERT_EQ(repo->peerUserIdForChat(chatId), b->userId);

  runTask(account->blockContact(bPhone));
  // The account stores the block; this call makes the repository take it into account in its
  // listings, and the same pair is needed after unblocking.
  runTask(repo->refreshAfterBlockChange());
  EXPECT_TRUE(repo->isBlocked(chatId));
  storeMessage(chatId, "after", b->userId, "Ты здесь?", 1000);
  runTask(repo->handleRemoteMessageMerged(chatId, message("after", b->userId)));
  settle(*repo);
  QList<ChatSummary> listed = runTask(repo->listChats(true));
  EXPECT_EQ(listed.at(0).unreadCount, 0);
  // The block also covers the message that came before it, so the chat has no preview at all and
  // does not fall back to "before".
  EXPECT_FALSE(listed.at(0).lastMessagePreview.has_value());
  EXPECT_TRUE(runTask(repo->listMessages(chatId)).isEmpty());
  EXPECT_TRUE(runTask(repo->listUnreadIncomingMessageIds(chatId)).isEmpty());
  // Marking a blocked chat as read must not reach the server or move the read mark; the unread
  // count after unblocking depends on that.
  runTask(repo->markChatAsRead(chatId));
  settle(*repo);
  // Waits for server work too, so a late report cannot slip in after the requests are counted.
  ASSERT_TRUE(waitUntil([&] { return !repo->hasPendingServerWork(); }));
  EXPECT_EQ(requestCount("POST", statusPath(chatId, "after")), 0);
  EXPECT_EQ(requestCount("POST", statusPath(chatId, "before")), 1);  // delivered, before the block

  runTask(account->unblockContact(bPhone));
  runTask(repo->refreshAfterBlockChange());
  EXPECT_FALSE(repo->isBlocked(chatId));
  QStringList shown;
  for (const ChatMessage& m : runTask(repo->listMessages(chatId))) shown.append(m.id);
  EXPECT_EQ(shown, (QStringList{"before", "after"}));
  listed = runTask(repo->listChats(true));
  EXPECT_EQ(listed.at(0).lastMessagePreview, QStringLiteral("Ты здесь?"));
  // Both messages count as unread, so the call to markChatAsRead during the block has left no read
  // mark.
  EXPECT_EQ(listed.at(0).unreadCount, 2);
}

TEST_F(ChatsRepositoryInboundTest, MergeUpdatesUnreadCountPreviewAndTheServersReadMark) {
  const QString chatId = openDirectChat();
  storeMessage(chatId, "in-1", b->userId, "первое", 3000);
  storeMessage(chatId, "in-2", b->userId, "второе", 2000);
  QList<ChatSummary> listed = runTask(repo->listChats());
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].unreadCount, 2);
  settle(*repo);

  // Another device of the user read up to the first message.
  const qint64 firstAt = clock.nowMillis() - 3000;
  Json m = message("in-1", b->userId);
  const std::string at =
      QDateTime::fromMSecsSinceEpoch(firstAt, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
  m["readBy"] = Json::array({readEntry(a->userId, at.c_str())});
  runTask(repo->handleRemoteMessageMerged(chatId, m));
  EXPECT_EQ(repo->metadata().lastReadAt.value(chatId), firstAt);
  listed = runTask(repo->listChats());
  EXPECT_EQ(listed[0].unreadCount, 1);
  EXPECT_EQ(listed[0].lastMessagePreview, QStringLiteral("второе"));
  // The preview remembers which message it was made from, here the newest one, although the merge
  // was about the older one.
  EXPECT_EQ(repo->metadata().previewSourceMsgId.value(chatId), QStringLiteral("in-2"));

  // An older read mark from the server never moves it back.
  Json older = message("in-1", b->userId);
  // This time lies years before the stored mark. Taking it over would make in-1 unread again.
  older["readBy"] = Json::array({readEntry(a->userId, "2020-01-01T00:00:00Z")});
  runTask(repo->handleRemoteMessageMerged(chatId, older));
  EXPECT_EQ(repo->metadata().lastReadAt.value(chatId), firstAt);
  EXPECT_EQ(runTask(repo->listUnreadIncomingMessageIds(chatId)), QStringList{"in-2"});
}

TEST_F(ChatsRepositoryInboundTest, TheServersReadMarkGoesNoLaterThanTheMessageItNames) {
  const QString chatId = openDirectChat();
  // With the clock at T, the first message is at T-3000 and the second at T-2000. The report is
  // dated 2500 ms after the first, at T-500, which would cover both. The mark is therefore held to
  // the first message's own creation time, and in-2 stays unread.
  const LocalMessageRecord first = storeMessage(chatId, "in-1", b->userId, "первое", 3000);
  storeMessage(chatId, "in-2", b->userId, "второе", 2000);
  settle(*repo);
  // The first message was read elsewhere; the server took the report after
  // the second had come, which nobody has seen.
  const auto iso = [](qint64 millis) {
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
  };
  Json m = message("in-1", b->userId);
  m["createdAt"] = iso(first.createdAtMillis);
  m["readBy"] = Json::array({readEntry(a->userId, iso(first.createdAtMillis + 2500).c_str())});
  runTask(repo->handleRemoteMessageMerged(chatId, m));
  EXPECT_EQ(repo->metadata().lastReadAt.value(chatId), first.createdAtMillis);
  EXPECT_EQ(runTask(repo->listUnreadIncomingMessageIds(chatId)), QStringList{"in-2"});
}

TEST_F(ChatsRepositoryInboundTest, AMessageMergedIntoAChatNotOnScreenTellsTheListWithItsCountAndPreview) {
  const QString chatId = openDirectChat();
  ASSERT_EQ(runTask(repo->listChats(false)).at(0).unreadCount, 0);
  settle(*repo);
  // The spy starts after the first listing has settled, so signals from opening the chat do not
  // enter the counts.
  QSignalSpy listChanged(repo.get(), &ChatsRepository::chatPreviewsUpdated);

  // One message on its own, then a page of two merged together.
  const LocalMessageRecord first = storeMessage(chatId, "in-1", b->userId, "привет", 3000);
  runTask(repo->handleRemoteMessageMerged(chatId, message("in-1", b->userId)));
  EXPECT_EQ(listChanged.count(), 1);
  // The quick listing that the list reloads with has the row as it is now.
  QList<ChatSummary> listed = runTask(repo->listChats(false));
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].unreadCount, 1);
  EXPECT_EQ(listed[0].lastMessagePreview, QStringLiteral("привет"));
  // The chat's time in the list is the message's creation time, not the moment of the merge.
  EXPECT_EQ(listed[0].updatedAt->toMSecsSinceEpoch(), first.createdAtMillis);

  // Between the begin and end calls the merges stay silent, so a long page does not make the list
  // reload for each message. A page that is never ended would leave the list without its signal.
  repo->beginMergingPage(chatId);
  storeMessage(chatId, "in-2", b->userId, "как дела?", 2000);
  const LocalMessageRecord third = storeMessage(chatId, "in-3", b->userId, "ответь", 1000);
  runTask(repo->handleRemoteMessageMerged(chatId, message("in-2", b->userId)));
  runTask(repo->handleRemoteMessageMerged(chatId, message("in-3", b->userId)));
  EXPECT_EQ(listChanged.count(), 1);  // the page's end tells it once
  runTask(repo->endMergingPage(chatId));
  EXPECT_EQ(listChanged.count(), 2);
  listed = runTask(repo->listChats(false));
  // The quick listing already includes the whole page: one message from before and two from the
  // page.
  EXPECT_EQ(listed[0].unreadCount, 3);
  EXPECT_EQ(listed[0].lastMessagePreview, QStringLiteral("ответь"));
  EXPECT_EQ(listed[0].updatedAt->toMSecsSinceEpoch(), third.createdAtMillis);
  settle(*repo);
}

TEST_F(ChatsRepositoryInboundTest, AMessageMergedIntoTheOpenChatIsReadAtOnceAndReportedRead) {
  const QString chatId = openDirectChat();
  QSignalSpy listChanged(repo.get(), &ChatsRepository::chatPreviewsUpdated);
  repo->setForegroundChat(chatId);
  // Putting the chat on screen sends a signal by itself, before there is any message.
  EXPECT_EQ(listChanged.count(), 1);
  const LocalMessageRecord first = storeMessage(chatId, "in-1", b->userId, "привет", 1000);
  runTask(repo->handleRemoteMessageMerged(chatId, message("in-1", b->userId)));
  settle(*repo);
  // The mark is the message's creation time, a second before the clock's now.
  EXPECT_EQ(repo->metadata().lastReadAt.value(chatId), first.createdAtMillis);
  EXPECT_EQ(requestCount("POST", statusPath(chatId, "in-1")), 2);  // delivered, then read
  EXPECT_TRUE(runTask(repo->listUnreadIncomingMessageIds(chatId)).isEmpty());
  // The open chat shows 0 even with newer rows not yet marked.
  storeMessage(chatId, "in-2", b->userId, "ещё");
  // Adds 1000 microseconds, that is one millisecond, the unit of creation times, so in-3 is later
  // than in-2 and not equal to it.
  clock.setNowMicros(clock.nowMicros() + 1000);
  storeMessage(chatId, "in-3", b->userId, "и ещё");
  // The two rows were stored without a merge, so nothing has marked them read; the zero comes from
  // the chat being on screen.
  EXPECT_EQ(runTask(repo->listChats())[0].unreadCount, 0);
}

TEST_F(ChatsRepositoryInboundTest, MarkingReadTakesANewestMessageFromTheFutureAsTheReadTime) {
  const QString chatId = openDirectChat();
  storeMessage(chatId, "own", a->userId, "мой", 7'200'000);
  // An age of -3'600'000 ms puts the message one hour ahead of the clock, while A's own message is
  // two hours old. A mark set to the clock's now would leave the future message unread for that
  // hour.
  const LocalMessageRecord future = storeMessage(chatId, "in-future", b->userId, "из будущего", -3'600'000);
  runTask(repo->markChatAsRead(chatId));
  settle(*repo);
  EXPECT_EQ(repo->metadata().lastReadAt.value(chatId), future.createdAtMillis);
  // The newest incoming message not after the read time is the one reported.
  EXPECT_EQ(requestCount("POST", statusPath(chatId, "in-future")), 1);
  // An own message is never reported as read, whatever its age.
  EXPECT_EQ(requestCount("POST", statusPath(chatId, "own")), 0);
}

TEST_F(ChatsRepositoryInboundTest, AClockAheadOfTheServerLeavesMessagesThatArriveLaterUnread) {
  // This computer's clock runs an hour ahead of the server's.
  clock.setNowMicros(QDateTime::currentMSecsSinceEpoch() * 1000 + 3'600'000'000LL);
  // The engine has to be attached so that the messages pulled below go through the repository's
  // merge.
  repo->attachSyncEngine();
  const QString chatId = openDirectChat();
  // Posts as B and pulls at once as A. The id is made by the sender, so the test can find the
  // stored row by it.
  const auto postFromB = [&](const QString& text) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    runTask(b->api->sendMessage(chatId, text, "bot-plain-utf8-v1", "bot", "none", id));
    runTask(cloud->syncChatMessages(chatId));
    return id;
  };
  const QString first = postFromB("первое");
  runTask(repo->markChatAsRead(chatId));
  settle(*repo);
  EXPECT_TRUE(runTask(repo->listUnreadIncomingMessageIds(chatId)).isEmpty());
  const qint64 readAt = storedRow(chatId, first).createdAtMillis;
  EXPECT_EQ(repo->metadata().lastReadAt.value(chatId), readAt);

  // The read mark is the first message's own time, not the time the server
  // took the report; the next message comes after that millisecond.
  ASSERT_TRUE(waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > readAt; }));
  const QString later = postFromB("второе");
  EXPECT_EQ(runTask(repo->listUnreadIncomingMessageIds(chatId)), QStringList{later});
  EXPECT_EQ(runTask(repo->listChats())[0].unreadCount, 1);
}

TEST_F(ChatsRepositoryInboundTest, ReadMarksOfAChatLongerThanAPageReachPastItsNewestPage) {
  const QString chatId = openDirectChat();
  // 60 incoming messages, then 60 own ones: the newest page holds none of B's.
  for (int i = 0; i < 120; ++i) {
    // The ages run from 120 seconds for r0 down to 1 second for r119, so r0 to r59 are B's and
    // older than all of A's.
    const QString sender = i < 60 ? b->userId : a->userId;
    storeMessage(chatId, QStringLiteral("r%1").arg(i), sender, QStringLiteral("текст %1").arg(i),
                 (120 - i) * 1000LL);
  }
  const QStringList unread = runTask(repo->listUnreadIncomingMessageIds(chatId));
  ASSERT_EQ(unread.size(), 60);
  // The unread ids come oldest first, and all 60 are found although a whole block of newer own
  // messages lies in front of them.
  EXPECT_EQ(unread.first(), "r0");
  EXPECT_EQ(unread.last(), "r59");

  runTask(repo->markChatAsRead(chatId));
  settle(*repo);
  EXPECT_EQ(repo->metadata().lastReadAt.value(chatId), storedRow(chatId, "r59").createdAtMillis);
  // One report, for the newest incoming message, stands for all 60; the server is not asked once
  // per message.
  EXPECT_EQ(requestCount("POST", statusPath(chatId, "r59")), 1);
  EXPECT_TRUE(runTask(repo->listUnreadIncomingMessageIds(chatId)).isEmpty());

  // A newer message of B is the only unread one and the one reported next.
  clock.setNowMicros(clock.nowMicros() + 1'000'000);
  storeMessage(chatId, "late", b->userId, "ещё одно");
  EXPECT_EQ(runTask(repo->listUnreadIncomingMessageIds(chatId)), QStringList{"late"});
  runTask(repo->markChatAsRead(chatId));
  settle(*repo);
  EXPECT_EQ(requestCount("POST", statusPath(chatId, "late")), 1);
  // The count for r59 stays at one: the second marking reports the new message and does not repeat
  // the earlier one.
  EXPECT_EQ(requestCount("POST", statusPath(chatId, "r59")), 1);
}

TEST_F(ChatsRepositoryInboundTest, RealtimeStatusChangesOnlyEverRaiseAnOwnMessage) {
  struct Case {
    const char* status;
    const char* after;
  };
  // The cases run in this order on one message, and each starts from the state the previous one
  // left. "sent" does not move a message that is still "sending", an unknown word changes nothing,
  // and the last "delivered" cannot lower "read".
  const Case cases[] = {{"sent", "sending"},
                        {"bogus", "sending"},
                        {"delivered", "delivered"},
                        {"read", "read"},
                        {"delivered", "read"}};
  // Set through the test access, as no row of this message is stored; the status change works from
  // the message id alone.
  ChatsRepositoryTestAccess(*repo).setDelivery("m1", MessageDeliveryStatus::sending);
  for (const Case& c : cases) {
    Json payload = Json::object();
    payload["messageId"] = "m1";
    payload["status"] = c.status;
    runTask(repo->applyMessageStatusChanged(payload));
    EXPECT_EQ(deliveryOf("m1"), QString::fromLatin1(c.after)) << c.status;
  }
  Json noId = Json::object();
  noId["status"] = "read";
  runTask(repo->applyMessageStatusChanged(noId));
  // A payload without an id is dropped. Without that check the status would be kept under an empty
  // key.
  EXPECT_FALSE(repo->metadata().messageDeliveryStatus.contains(""));
}

TEST_F(ChatsRepositoryInboundTest, TypingLastsItsTimeOutWithinOneToTenSecondsAndStopsAtOnce) {
  const QString chatId = QStringLiteral("chat-typing");
  struct Case {
    qint64 timeoutMs;
    qint64 shownMs;
  };
  // The requested time is held between 1000 and 10000 ms: 200 and -5 become 1000, 60000 becomes
  // 10000, and 3000 stays as it is.
  const Case cases[] = {{200, 1000}, {60000, 10000}, {3000, 3000}, {-5, 1000}};
  for (const Case& c : cases) {
    QSignalSpy changed(repo.get(), &ChatsRepository::peerTypingChanged);
    repo->applyPeerTyping(chatId, true, c.timeoutMs);
    EXPECT_TRUE(repo->isTyping(chatId));
    // Stops one millisecond short of the limit and then adds that millisecond, which pins the
    // exact moment the indicator goes out.
    clock.advance(std::chrono::milliseconds(c.shownMs - 1));
    EXPECT_TRUE(repo->isTyping(chatId)) << c.timeoutMs;
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(repo->isTyping(chatId)) << c.timeoutMs;
    // One signal for the start and one for the end by time-out.
    EXPECT_EQ(changed.count(), 2);
  }

  // A newer event restarts the time; a stop clears at once and its timer never fires.
  repo->applyPeerTyping(chatId, true, 2000);
  clock.advance(std::chrono::milliseconds(1500));
  repo->applyPeerTyping(chatId, true, 2000);
  clock.advance(std::chrono::milliseconds(1500));
  // 3000 ms have passed since the first event, whose 2000 ms are over, but 1500 ms since the
  // second. Typing still shows because the second event moved the end to 3500.
  EXPECT_TRUE(repo->isTyping(chatId));
  QSignalSpy changed(repo.get(), &ChatsRepository::peerTypingChanged);
  repo->applyPeerTyping(chatId, false, 3000);
  EXPECT_FALSE(repo->isTyping(chatId));
  clock.advance(std::chrono::milliseconds(10000));
  // The stop gives the single signal. Ten more seconds exceed the longest time-out, so a timer
  // left running would have shown up as a second one.
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(ChatsRepositoryInboundTest, PresenceKeepsTheLastSeenTimeOnlyWhileItIsKnown) {
  const QString chatId = QStringLiteral("chat-presence");
  const QDateTime seen = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL);
  repo->applyPeerPresence(chatId, false, seen);
  EXPECT_EQ(repo->lastSeen(chatId), seen);
  // Coming online erases the last-seen time, and going offline without a new time does not bring
  // the old one back: an unknown time is shown as unknown.
  repo->applyPeerPresence(chatId, true, std::nullopt);
  EXPECT_TRUE(repo->isOnline(chatId));
  EXPECT_EQ(repo->lastSeen(chatId), std::nullopt);
  repo->applyPeerPresence(chatId, false, std::nullopt);
  EXPECT_FALSE(repo->isOnline(chatId));
  EXPECT_EQ(repo->lastSeen(chatId), std::nullopt);

  // From the server (its own clock): B went offline just now, while A
  // thought B online.
  const QString direct = openDirectChat();
  // The lookup asks about a user, not a chat, so the chat needs its peer id first.
  repo->metadata().peerUserId.insert(direct, b->userId);
  repo->applyPeerPresence(direct, true, std::nullopt);
  runTask(b->api->setOnlinePresence(false));
  runTask(repo->refreshPeerPresence(direct));
  EXPECT_FALSE(repo->isOnline(direct));
  ASSERT_TRUE(repo->lastSeen(direct));
  // The server uses real time while the repository runs on the test clock, so the value is
  // compared with the system time, within 60 seconds.
  EXPECT_LE(std::abs(repo->lastSeen(direct)->toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()),
            60'000);
  EXPECT_EQ(requestCount("GET", QStringLiteral("/v1/presence/users/") + b->userId), 1);
  // No peer is known for this chat, so B's presence request count must not grow.
  runTask(repo->refreshPeerPresence(QStringLiteral("group_x")));
  EXPECT_EQ(requestCount("GET", QStringLiteral("/v1/presence/users/") + b->userId), 1);
}

TEST_F(ChatsRepositoryInboundTest, MessagesAreFetchedAgainOnlyWhenNeverFetchedAndEmptyOrOlderThanTwoMinutes) {
  const QString empty = QStringLiteral("chat-empty");
  const QString stored = QStringLiteral("chat-stored");
  storeMessage(stored, "m1", b->userId, "x");
  EXPECT_TRUE(runTask(repo->needsRemoteMessageSync(empty)));
  // Stored messages are enough to skip the fetch even though this chat was never marked as
  // fetched.
  EXPECT_FALSE(runTask(repo->needsRemoteMessageSync(stored)));
  runTask(repo->markMessagesSynced(empty));
  const qint64 fetchedAt = clock.nowMicros();
  // Exactly 120 seconds after the fetch still counts as fresh; at 121 seconds the chat is due
  // again. The chat is still empty here, so the mark and not the missing rows decides.
  clock.setNowMicros(fetchedAt + 120'000'000);
  EXPECT_FALSE(runTask(repo->needsRemoteMessageSync(empty)));
  clock.setNowMicros(fetchedAt + 121'000'000);
  EXPECT_TRUE(runTask(repo->needsRemoteMessageSync(empty)));
}

TEST_F(ChatsRepositoryInboundTest, TheSyncCursorIsTheNewestRecordDeletedAndSystemOnesIncluded) {
  const QString chatId = QStringLiteral("chat-cursor");
  EXPECT_EQ(runTask(repo->messageSyncSinceCursor(chatId)), std::nullopt);
  storeMessage(chatId, "old", b->userId, "x", 5000);
  const LocalMessageRecord newest =
      storeMessage(chatId, "newest", ChatsRepository::systemSenderId, "[system] x", -5000);
  storeMessage(chatId, "middle", b->userId, "y", 1000);
  runTask(localDb->deleteMessageForAll(chatId, "newest"));
  const auto cursor = runTask(repo->messageSyncSinceCursor(chatId));
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->toMSecsSinceEpoch(), newest.createdAtMillis);
  // The cursor is given in UTC, so turning it into text does not depend on the computer's time
  // zone.
  EXPECT_EQ(cursor->timeSpec(), Qt::UTC);
}

TEST_F(ChatsRepositoryInboundTest, ClearingAChatEmptiesItAndCreatesNoRecordForAChatWithout) {
  const QString chatId = openDirectChat();
  storeMessage(chatId, "m1", b->userId, "привет");
  runTask(repo->listChats());
  settle(*repo);
  // This chat has a message but no chat record. Clearing has to remove the message without
  // creating a record, so one chat is expected in the list below.
  const QString ghost = QStringLiteral("chat-ghost");
  storeMessage(ghost, "g1", b->userId, "x");

  runTask(repo->applyChatClearedFromRemote(chatId));
  runTask(repo->applyChatClearedFromRemote(ghost));
  EXPECT_EQ(runTask(localDb->countChatMessages(chatId)), 0);
  EXPECT_EQ(runTask(localDb->countChatMessages(ghost)), 0);
  const QList<LocalChatRecord> chats = runTask(localDb->listChats());
  ASSERT_EQ(chats.size(), 1);
  EXPECT_EQ(chats[0].id, chatId);
  // The record itself stays, with its title; just the preview is gone.
  EXPECT_EQ(chats[0].lastMessagePreview, std::nullopt);
  EXPECT_EQ(chats[0].title, QStringLiteral("Борис"));
}

TEST_F(ChatsRepositoryInboundTest, AMessageDeletedForEverybodyLeavesThePreview) {
  const QString chatId = openDirectChat();
  storeMessage(chatId, "m1", b->userId, "первое", 2000);
  storeMessage(chatId, "m2", b->userId, "второе", 1000);
  runTask(repo->applyMessageDeletedForAll(chatId, "m2"));
  // The row is not removed: it stays with the deleted flag and an empty text, and the preview goes
  // back to the message before it.
  const LocalMessageRecord row = storedRow(chatId, "m2");
  EXPECT_TRUE(row.isDeletedForAll);
  EXPECT_TRUE(row.ciphertext.isEmpty());
  EXPECT_EQ(runTask(repo->listChats(false))[0].lastMessagePreview, QStringLiteral("первое"));
}

TEST_F(ChatsRepositoryInboundTest, ServerReactionsReplaceTheStoredOnesAndStayEncryptedLocally) {
  const QString chatId = openDirectChat();
  storeMessage(chatId, "m1", b->userId, "с реакцией");
  Json payload = Json::object();
  payload["messageId"] = "m1";
  payload["reactions"] =
      Json::object({{"👍", Json::array({b->userId.toStdString(), a->userId.toStdString()})}});
  runTask(repo->applyServerReactions(chatId, payload));
  // The reactions live inside the encrypted envelope, so storing them means reading the envelope,
  // changing it and encrypting it again. The checks below make sure the result is a local payload
  // and that the body has survived.
  const LocalMessageRecord row = storedRow(chatId, "m1");
  EXPECT_TRUE(ChatCryptoService::looksLikeLocalPayload(row.ciphertext));
  EXPECT_FALSE(row.ciphertext.startsWith(QLatin1String("[plain]")));
  const ParsedEnvelope envelope =
      MessageEnvelopeCodec::parse(ChatsRepositoryTestAccess(*repo).readCached(row));
  EXPECT_EQ(envelope.body, QStringLiteral("с реакцией"));
  ASSERT_EQ(envelope.reactions.size(), 1);

  // The same reactions again, or a message that is missing: nothing is written.
  runTask(repo->applyServerReactions(chatId, payload));
  EXPECT_EQ(storedRow(chatId, "m1").ciphertext, row.ciphertext);
  payload["messageId"] = "missing";
  runTask(repo->applyServerReactions(chatId, payload));
  // A value of the wrong type is read as no reactions, and the ones stored on m1 are removed. The
  // payload names m1 again because the step before had changed the id.
  payload["reactions"] = "garbage";
  payload["messageId"] = "m1";
  runTask(repo->applyServerReactions(chatId, payload));
  EXPECT_TRUE(
      MessageEnvelopeCodec::parse(ChatsRepositoryTestAccess(*repo).readCached(storedRow(chatId, "m1")))
          .reactions.isEmpty());
}

}  // namespace
}  // namespace lumex::test
