// Changing messages that exist: edits and votes that every member's device
// reads, the author's 48-hour window, reactions, poll votes, the remembered
// pin and clearing a chat.

#include <QSet>
#include <QUuid>

#include "chats_repository_fixture.h"
#include "core/api/api_exception.h"
#include "core/crypto/e2ee_encryption_exception.h"
#include "core/e2ee/sender_key_group_path.h"
#include "core/realtime/realtime_event.h"
#include "features/chats/data/chat_media_sender.h"
#include "features/chats/data/chat_message_actions.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/sync/message_merge_rules.h"
#include "support/run_task.h"
#include "testserver/server_core.h"

namespace lumex::test {
namespace {

using std::chrono::milliseconds;

// The realtime notice of a changed message.
realtime::MessageUpdated updated(const QString& chatId, const QString& messageId) {
  // The payload is an empty object and the notice carries just the ids, so any new content a test
  // finds afterwards did not come from the event itself.
  return realtime::MessageUpdated{QStringLiteral("state"), chatId, messageId, Json::object()};
}

// The argument is ignored: every MemberStack database gets the same fixed passphrase, and what
// keeps members apart is the separate directory of each stack.
QCoro::Task<QString> peerPassphrase(QString) {
  co_return QStringLiteral("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB=");
}

// Another member's installation: its own message file, sync engine and
// repository over its own device.
struct MemberStack {
  // The parts are built in dependency order, since each constructor takes references to earlier
  // ones: the cloud needs the local database, the account needs the media cache, and the
  // repository needs nearly all of them. Moving a line up would dereference a null unique_ptr.
  MemberStack(E2eeDevice& device, ManualClock& clock) : device(device) {
    localDb = std::make_unique<LocalChatsDatabase>(&peerPassphrase, dir.path(), clock);
    cloud = std::make_unique<RemoteCloudDatabase>(*device.api, *device.auth, *localDb, *device.crypto, clock);
    upload = std::make_unique<MediaUploadService>(*device.api, *device.client);
    const AppDirectories directories = AppDirectories::under(dir.path());
    mediaCache = std::make_unique<MediaFileCache>(*device.api, *device.client, *device.storage, directories);
    account = std::make_unique<AccountRepository>(*device.api, *device.auth, *device.client, upload.get(),
                                                  *mediaCache, preferences, directories, clock);
    repo = std::make_unique<ChatsRepository>(*account, *device.auth, *cloud, *device.crypto, *localDb,
                                             *mediaCache, upload.get(), *device.api, preferences, clock);
    // The engine is attached once the repository exists, and the user id refresh is run to its
    // end, so a test never meets a stack whose start-up is still going on.
    repo->attachSyncEngine();
    runTask(repo->refreshUserIdCache());
  }

  // What this device stores for the message, opened with its chat key.
  ParsedEnvelope stored(const QString& chatId, const QString& messageId) {
    // A missing row records a test failure and yields an empty envelope instead of stopping, so
    // the caller's own comparisons still run and report what they expected.
    const auto row = runTask(localDb->getChatMessage(chatId, messageId));
    EXPECT_TRUE(row.has_value()) << messageId.toStdString();
    if (!row) return {};
    const QString plain = runTask(device.crypto->decryptLocalStoredCopy(chatId, messageId, row->ciphertext));
    // A result equal to the stored ciphertext is taken as a copy this device could not open.
    // Without this check the ciphertext would be parsed as if it were a message.
    EXPECT_NE(plain, row->ciphertext) << "not readable here";
    return MessageEnvelopeCodec::parse(plain);
  }

  // Runs the handler to completion, so the stored copy can be checked straight after the call.
  void messageUpdated(const QString& chatId, const QString& messageId) {
    runTask(cloud->handleRealtimeSync(updated(chatId, messageId)));
  }

  // Borrowed from the fixture, not owned: the device has to outlive this stack.
  E2eeDevice& device;
  // Declared ahead of the database and the caches because members are destroyed in reverse order:
  // the repository goes first, then what it refers to, and the directory is removed last, when
  // nothing uses its files any more.
  QTemporaryDir dir;
  InMemoryPreferences preferences;
  std::unique_ptr<LocalChatsDatabase> localDb;
  std::unique_ptr<RemoteCloudDatabase> cloud;
  std::unique_ptr<MediaUploadService> upload;
  std::unique_ptr<MediaFileCache> mediaCache;
  std::unique_ptr<AccountRepository> account;
  std::unique_ptr<ChatsRepository> repo;
};

// Adds to the shared fixture a clock aligned with the server and optional installations of other
// members. Tests act through A's repository, then deliver realtime notices by hand to whichever
// side should learn of the change.
class ChatsRepositoryActionsTest : public ChatsRepositoryFixture {
 protected:
  void SetUp() override {
    ChatsRepositoryFixture::SetUp();
    // A message sent here takes the server's time, and the author's window
    // runs from it: the app's clock starts where the server's is.
    clock.setNowMicros(QDateTime::currentMSecsSinceEpoch() * 1000);
    repo->attachSyncEngine();
  }

  // Other members' repositories are drained and destroyed before the base fixture is torn down,
  // since they hold references to its devices and clock. Either stack may be null, as most tests
  // build just one or none.
  void TearDown() override {
    for (MemberStack* member : {bStack.get(), cStack.get()}) {
      if (!member) continue;
      // Settling comes first, then a wait for server work still pending, so that no request
      // outlives the repository that started it.
      settle(*member->repo);
      EXPECT_TRUE(waitUntil([&] { return !member->repo->hasPendingServerWork(); }));
    }
    cStack.reset();
    bStack.reset();
    ChatsRepositoryFixture::TearDown();
  }

  // Returns the id after the repository has settled, so the caller can edit, delete or look up the
  // message at once. A failed send records a failure and gives an empty id.
  QString sendText(const QString& chatId, const QString& text) {
    const auto sent = runTask(repo->sendTextMessage(chatId, text));
    EXPECT_TRUE(sent.has_value());
    settle(*repo);
    return sent ? sent->id : QString();
  }

  // A's poll in the chat; its id.
  QString sendPoll(const QString& chatId) {
    // The poll's id is found by difference: ids stored before the send are remembered, and the row
    // not among them is the poll. This holds as long as nothing else arrives in the chat
    // meanwhile.
    QSet<QString> before;
    for (const LocalMessageRecord& row : runTask(localDb->listChatMessages(chatId))) before.insert(row.id);
    runTask(
        repo->mediaSender().sendPollMessage(chatId, {"Кино", "Театр", "Дома"}, QStringLiteral("Куда идём?")));
    settle(*repo);
    // The new row (a sent row moves in the store when it takes the server's time).
    for (const LocalMessageRecord& row : runTask(localDb->listChatMessages(chatId))) {
      if (!before.contains(row.id)) return row.id;
    }
    ADD_FAILURE() << "no poll stored";
    return QString();
  }

  // Reads A's stored copy in either form: rows a test planted with a "[plain]" mark are read as
  // they are, others are opened with A's chat key.
  ParsedEnvelope storedHere(const QString& chatId, const QString& messageId) {
    const LocalMessageRecord row = storedRow(chatId, messageId);
    QString plain = row.ciphertext;
    if (plain.startsWith(QLatin1String("[plain]"))) {
      // Seven is the length of the "[plain]" mark, so "[plain][system] x" leaves "[system] x" to
      // be parsed.
      plain = plain.mid(7);
    } else {
      plain = runTask(a->crypto->decryptLocalStoredCopy(chatId, messageId, row.ciphertext));
    }
    return MessageEnvelopeCodec::parse(plain);
  }

  // A direct chat with B that A's repository knows, and B's installation
  // holding its messages.
  QString directChatWithB() {
    const QString chatId = openDirectChat();
    // A's repository must know the peer's id before anything is sent, because a direct message is
    // encrypted for that user. A later test takes this id away to make encryption fail.
    runTask(repo->ensureDirectChatPeerResolved(chatId));
    // B's stack starts with an empty database, so a test has to pull before it looks at B's copy.
    bStack = std::make_unique<MemberStack>(*b, clock);
    return chatId;
  }

  std::unique_ptr<MemberStack> bStack;
  std::unique_ptr<MemberStack> cStack;
};

// ---- What other devices see ----

TEST_F(ChatsRepositoryActionsTest, AnEditAndAVoteReachThePeersDevice) {
  const QString chatId = directChatWithB();
  const QString textId = sendText(chatId, QStringLiteral("было"));
  const QString pollId = sendPoll(chatId);
  // B first stores the original versions, so the notices below have to change existing rows and
  // not merely insert new ones.
  runTask(bStack->cloud->syncChatsPull());
  ASSERT_EQ(bStack->stored(chatId, textId).body, QStringLiteral("было"));

  // Moves the clock off the sending time, so the edit time checked below cannot be mistaken for
  // the time of sending. Five seconds stay well within the author's 48 hours.
  clock.advance(milliseconds(5000));
  // The spaces around the new text are there on purpose: the peer must receive it trimmed.
  ASSERT_TRUE(runTask(repo->messageActions().editMessageText(chatId, textId, QStringLiteral(" стало "))));
  runTask(repo->messageActions().voteOnPoll(chatId, pollId, 1));
  bStack->messageUpdated(chatId, textId);
  bStack->messageUpdated(chatId, pollId);

  const ParsedEnvelope edited = bStack->stored(chatId, textId);
  EXPECT_EQ(edited.body, QStringLiteral("стало"));
  // The clock stands still unless a test advances it, so the edit time can be compared exactly.
  EXPECT_EQ(edited.editedAtMillis, clock.nowMillis());
  const ParsedEnvelope poll = bStack->stored(chatId, pollId);
  ASSERT_TRUE(poll.poll);
  // Votes map an option's index to the ids of its voters, so index 1 is the second option.
  EXPECT_EQ(poll.poll->votes.value(1), QStringList{a->userId});
}

TEST_F(ChatsRepositoryActionsTest, ThePeersVoteOnTheAuthorsPollReachesTheAuthorAndChangesNothingElse) {
  const QString chatId = directChatWithB();
  const QString pollId = sendPoll(chatId);
  runTask(bStack->cloud->syncChatsPull());
  // B votes through its own repository, which rewrites a message that A wrote. A learns of it from
  // the notice handed to its sync engine afterwards.
  runTask(bStack->repo->messageActions().voteOnPoll(chatId, pollId, 2));
  settle(*bStack->repo);
  runTask(cloud->handleRealtimeSync(updated(chatId, pollId)));
  ParsedEnvelope seen = storedHere(chatId, pollId);
  ASSERT_TRUE(seen.poll);
  EXPECT_EQ(seen.poll->question, QStringLiteral("Куда идём?"));
  EXPECT_EQ(seen.poll->votes.value(2), QStringList{b->userId});

  // B writes A's poll again with another question, body and vote: only B's
  // own vote is taken.
  ParsedEnvelope forged = seen;
  forged.body = QStringLiteral("подмена");
  // The whole map is replaced: B's vote moves from option 2 to option 0, and A is listed there as
  // well although A has not voted.
  forged.poll->votes = PollVotes{{0, {b->userId, a->userId}}};
  // Encrypted and posted with B's device directly, past B's own repository, so nothing on the
  // sending side can filter the change and the result shows what A's merge accepts.
  const MessageWirePayload wire = runTask(
      b->crypto->encryptForWire(chatId, false, pollId, a->userId, MessageEnvelopeCodec::encodeV1(forged)));
  runTask(b->api->updateMessage(chatId, pollId, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv));
  runTask(cloud->handleRealtimeSync(updated(chatId, pollId)));
  seen = storedHere(chatId, pollId);
  EXPECT_EQ(seen.poll->question, QStringLiteral("Куда идём?"));
  EXPECT_TRUE(seen.body.isEmpty());
  // B's move to option 0 is taken, while A's id beside it is dropped, because a writer may place
  // no vote but its own.
  EXPECT_EQ(seen.poll->votes.value(0), QStringList{b->userId});
  // The list B left stays behind empty after the move.
  EXPECT_EQ(seen.poll->votes.value(2), QStringList{});
}

// Two votes meeting on the server: A's rewrite, overtaken by B's vote,
// goes onto the newer copy, and both keep both votes. A rewrite refused
// time after time is sent five times at most; then the vote fails and the
// server's copy comes back here.
TEST_F(ChatsRepositoryActionsTest, AnOvertakenVoteGoesOntoTheNewerCopyAFewTimesAtMost) {
  const QString chatId = directChatWithB();
  const QString pollId = sendPoll(chatId);
  runTask(bStack->cloud->syncChatsPull());
  ASSERT_TRUE(bStack->stored(chatId, pollId).poll);
  const QString pollPath = "/v1/chats/" + chatId + "/messages/" + pollId;
  const QStringList byA{a->userId};
  const QStringList byB{b->userId};

  // The rule catches A's next PATCH on this poll and keeps it waiting at the server until
  // releaseHeld, which makes the overlap of the two votes repeatable.
  testserver::FaultRule held;
  held.method = "PATCH";
  held.path = pollPath;
  held.held = true;
  server->core().faults.add(held);
  // The task starts running when it is created and is left unfinished here, because its request is
  // about to be held.
  QCoro::Task<> aVotes = repo->messageActions().voteOnPoll(chatId, pollId, 0);
  // The rule leaves the list once a request has taken it, so an empty list means A's rewrite has
  // reached the server. Letting B vote earlier could have B's request held instead.
  ASSERT_TRUE(waitUntil([&] { return server->core().faults.list().empty(); }));
  // B's vote passes, as the rule is already spent, and so the copy that A's held rewrite was based
  // on becomes outdated.
  runTask(bStack->repo->messageActions().voteOnPoll(chatId, pollId, 1));
  server->core().releaseHeld();
  runTask(std::move(aVotes));
  bStack->messageUpdated(chatId, pollId);
  for (const ParsedEnvelope& seen : {storedHere(chatId, pollId), bStack->stored(chatId, pollId)}) {
    ASSERT_TRUE(seen.poll);
    EXPECT_EQ(seen.poll->votes.value(0), byA);
    EXPECT_EQ(seen.poll->votes.value(1), byB);
  }

  // Five refusals match the limit on attempts, so no try is left that could succeed.
  failPath("PATCH", pollPath, 409, "message_changed", 5);
  EXPECT_THROW(runTask(repo->messageActions().voteOnPoll(chatId, pollId, 2)), ApiException);
  // An empty list shows that all five refusals were used up, so the vote did not give up early.
  EXPECT_TRUE(server->core().faults.list().empty());
  ParsedEnvelope here = storedHere(chatId, pollId);
  EXPECT_EQ(here.poll->votes.value(0), byA);
  // Option 2 has no list at all here. A vote that had been moved there and taken back would have
  // left an empty one.
  EXPECT_FALSE(here.poll->votes.value(2));

  // One refusal fewer: four attempts are refused and the fifth goes through, which fixes the limit
  // from the other side.
  failPath("PATCH", pollPath, 409, "message_changed", 4);
  runTask(repo->messageActions().voteOnPoll(chatId, pollId, 2));
  bStack->messageUpdated(chatId, pollId);
  for (const ParsedEnvelope& seen : {storedHere(chatId, pollId), bStack->stored(chatId, pollId)}) {
    // A's vote has moved from option 0 to option 2, leaving an empty list behind, and B's vote on
    // option 1 survives the repeated rewrites.
    EXPECT_EQ(seen.poll->votes.value(0), QStringList());
    EXPECT_EQ(seen.poll->votes.value(1), byB);
    EXPECT_EQ(seen.poll->votes.value(2), byA);
  }
}

// Adds a third registered member and gives all three devices a path for group encryption, which
// the direct chats above do without.
class ChatsRepositoryGroupActionsTest : public ChatsRepositoryActionsTest {
 protected:
  void SetUp() override {
    ChatsRepositoryActionsTest::SetUp();
    c = std::move(seedUser(cPhone, 1)[0]);
    registerDevice(*c);
    for (E2eeDevice* device : {a.get(), b.get(), c.get()}) {
      // Every device gets its own memory of received sender keys. A shared one would let a member
      // read group messages without having been handed the key.
      device->crypto->setGroupPath(
          std::make_unique<SenderKeyGroupPath>(*device->crypto, std::make_shared<ReceivedSenderKeyMemory>()));
    }
  }

  QString cPhone = QStringLiteral("+79990000003");
  // Destroyed before the base class's cStack, which refers to this device. That is sound because
  // TearDown resets cStack while the device still exists.
  std::unique_ptr<E2eeDevice> c;
};

TEST_F(ChatsRepositoryGroupActionsTest, InAGroupOfThreeBsVoteOnAsPollReachesAAndC) {
  // The group is made through the API and not A's repository, so A has to pull before its
  // repository knows the chat as a group.
  const QString chatId = textForm(
      runTask(a->api->createGroupChat(QStringLiteral("Трое"), QStringList{bPhone, cPhone}, std::nullopt)),
      "id");
  runTask(cloud->syncChatsPull());
  ASSERT_TRUE(repo->isGroupChat(chatId));
  const QString pollId = sendPoll(chatId);
  bStack = std::make_unique<MemberStack>(*b, clock);
  cStack = std::make_unique<MemberStack>(*c, clock);
  // Both members need the poll in their own stores before the vote: B to rewrite it, and C to have
  // a copy that the update can change.
  runTask(bStack->cloud->syncChatsPull());
  runTask(cStack->cloud->syncChatsPull());
  ASSERT_TRUE(cStack->stored(chatId, pollId).poll);

  runTask(bStack->repo->messageActions().voteOnPoll(chatId, pollId, 1));
  settle(*bStack->repo);
  // B's first group message hands its sender key over before the update.
  runTask(cloud->syncChatMessages(chatId));
  runTask(cStack->cloud->syncChatMessages(chatId));
  // The update is delivered after the chat sync on both sides, when B's sender key is there to
  // open it with.
  runTask(cloud->handleRealtimeSync(updated(chatId, pollId)));
  cStack->messageUpdated(chatId, pollId);

  for (const ParsedEnvelope& seen : {storedHere(chatId, pollId), cStack->stored(chatId, pollId)}) {
    ASSERT_TRUE(seen.poll);
    EXPECT_EQ(seen.poll->question, QStringLiteral("Куда идём?"));
    EXPECT_EQ(seen.poll->votes.value(1), QStringList{b->userId});
  }
}

// ---- The author's window ----

TEST_F(ChatsRepositoryActionsTest, TheAuthorMayEditAndDeleteForAllForExactlyFortyEightHours) {
  const QString chatId = directChatWithB();
  struct Case {
    const char* name;
    milliseconds age;
    bool allowed;
  };
  const milliseconds window = std::chrono::hours(48);
  // The limit itself is inclusive: an age of 172,800,000 ms is still allowed and one millisecond
  // more is refused.
  for (const Case& c :
       {Case{"exactly 48 h", window, true}, Case{"48 h and 1 ms", window + milliseconds(1), false}}) {
    // Two messages a round, since one deleted for everybody could not serve to check the edit.
    // Both are sent before the clock moves, so they age together.
    const QString editId = sendText(chatId, QStringLiteral("правлю"));
    const QString deleteId = sendText(chatId, QStringLiteral("удаляю"));
    clock.advance(c.age);
    EXPECT_EQ(runTask(repo->messageActions().editMessageText(chatId, editId, QStringLiteral("поправил"))),
              c.allowed)
        << c.name;
    EXPECT_EQ(runTask(repo->messageActions().deleteMessageForAll(chatId, deleteId)), c.allowed) << c.name;
    // The stored copy is checked besides the returned flag: a refused edit must leave the old body
    // in place.
    EXPECT_EQ(storedHere(chatId, editId).body,
              c.allowed ? QStringLiteral("поправил") : QStringLiteral("правлю"))
        << c.name;
    EXPECT_EQ(storedRow(chatId, deleteId).isDeletedForAll, c.allowed) << c.name;
  }
}

TEST_F(ChatsRepositoryActionsTest, AfterAnEditSearchFindsTheNewWordsOnly) {
  const QString chatId = directChatWithB();
  const QString id = sendText(chatId, QStringLiteral("встреча у фонтана"));
  // Listing the messages and letting the repository settle gives the row its search index. The
  // assertion below confirms that, as otherwise the later empty result could simply mean that
  // nothing was ever indexed.
  runTask(repo->listMessages(chatId));
  settle(*repo);
  ASSERT_TRUE(storedRow(chatId, id).hasSearchIndex());
  ASSERT_EQ(runTask(repo->searchChatContent(QStringLiteral("фонтан"))).size(), 1);

  ASSERT_TRUE(runTask(repo->messageActions().editMessageText(chatId, id, QStringLiteral("встреча у моста"))));
  // Searched before settling on purpose: the old word must be gone as soon as the edit returns,
  // while the new one is looked for after the background work.
  EXPECT_TRUE(runTask(repo->searchChatContent(QStringLiteral("фонтан"))).isEmpty());
  settle(*repo);
  const QList<ChatSearchHit> hits = runTask(repo->searchChatContent(QStringLiteral("моста")));
  ASSERT_EQ(hits.size(), 1);
  EXPECT_EQ(hits[0].snippet, QStringLiteral("встреча у моста"));
}

TEST_F(ChatsRepositoryActionsTest, EditsThatAreNotAnOwnTextBodyAreRefused) {
  const QString chatId = directChatWithB();
  const QString textId = sendText(chatId, QStringLiteral("текст"));
  const QString pollId = sendPoll(chatId);
  const qint64 now = clock.nowMillis();
  // These rows are planted directly with the current time, so age cannot be the reason for a
  // refusal. The album and the notice carry A's id, which leaves their content as the reason,
  // while "theirs" is plain text and differs by its sender.
  storeRow(chatId, "album", a->userId, "[plain]" + envelopeOf("[media:photos] r1,r2"), now);
  storeRow(chatId, "theirs", b->userId, "[plain]" + envelopeOf("чужое"), now);
  storeRow(chatId, "notice", a->userId, "[plain][system] Группа создана", now);

  struct Case {
    const char* name;
    QString id;
    QString text;
  };
  for (const Case& c : {Case{"blank text", textId, " \n "}, Case{"poll", pollId, "x"},
                        Case{"photo album", "album", "x"}, Case{"another user's", "theirs", "x"},
                        Case{"notice", "notice", "x"}, Case{"not stored", "nowhere", "x"}}) {
    // An edit that is not permitted returns false without throwing, unlike a permitted edit whose
    // update cannot be delivered.
    EXPECT_FALSE(runTask(repo->messageActions().editMessageText(chatId, c.id, c.text))) << c.name;
  }
  EXPECT_EQ(storedHere(chatId, textId).body, QStringLiteral("текст"));
  // No request for either message shows that the refusal happens on the device, before anything is
  // posted.
  for (const QString& id : {textId, pollId})
    EXPECT_EQ(requestCount("PATCH", "/v1/chats/" + chatId + "/messages/" + id), 0);
}

TEST_F(ChatsRepositoryActionsTest, ARefusedDeletionForAllChangesNothing) {
  const QString chatId = directChatWithB();
  const QString id = sendText(chatId, QStringLiteral("останусь"));
  failPath("DELETE", "/v1/chats/" + chatId + "/messages/" + id, 503, "unavailable");
  // The server's failure is reported as false and not thrown, and the row must not have been
  // marked ahead of the answer.
  EXPECT_FALSE(runTask(repo->messageActions().deleteMessageForAll(chatId, id)));
  EXPECT_FALSE(storedRow(chatId, id).isDeletedForAll);
  EXPECT_EQ(storedHere(chatId, id).body, QStringLiteral("останусь"));
}

TEST_F(ChatsRepositoryActionsTest, DeletingALocalNoticeForMeAsksNoServerButAnotherMessageIsSentThere) {
  const QString chatId = directChatWithB();
  // The notice exists in A's store alone and has the system as its sender, so the server has no
  // message to delete under this id.
  storeRow(chatId, "notice", ChatsRepository::systemSenderId, "[plain][system] Вы добавили Бориса",
           clock.nowMillis());
  const QString id = sendText(chatId, QStringLiteral("скрою"));
  runTask(repo->messageActions().deleteMessageForMe(chatId, "notice"));
  runTask(repo->messageActions().deleteMessageForMe(chatId, id));
  EXPECT_TRUE(storedRow(chatId, "notice").isDeletedForMe);
  EXPECT_TRUE(storedRow(chatId, id).isDeletedForMe);
  EXPECT_EQ(requestCount("DELETE", "/v1/chats/" + chatId + "/messages/notice"), 0);
  // Hiding one's own view of a real message is still told to the server, exactly once.
  EXPECT_EQ(requestCount("DELETE", "/v1/chats/" + chatId + "/messages/" + id), 1);
}

// ---- Reactions and votes ----

TEST_F(ChatsRepositoryActionsTest, ReactionsToggleWithinTheSizeRuleAndTakeTheServersMap) {
  const QString chatId = directChatWithB();
  const QString id = sendText(chatId, QStringLiteral("реагируйте"));
  // Length is counted in UTF-16 code units: 17 of them are refused, while the emoji below take two
  // units each and pass.
  const QString seventeen(17, QChar(u'a'));
  struct Case {
    const char* name;
    QString emoji;
    ReactionMap after;
  };
  const QString heart = QStringLiteral("❤️");               // two code units
  const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // one surrogate pair
  // The cases run in order on one message, so each expected map builds on the one before: smile is
  // added, heart joins it, and smile again removes A. With no user left, the smile key goes too,
  // and no empty list remains.
  const std::vector<Case> cases = {
      {"17 units refused", seventeen, {}},
      {"blank refused", "  ", {}},
      {"a pair is one emoji", smile, {{smile, {a->userId}}}},
      {"second emoji", heart, {{smile, {a->userId}}, {heart, {a->userId}}}},
      {"twice removes the key", smile, {{heart, {a->userId}}}},
  };
  for (const Case& c : cases) {
    runTask(repo->messageActions().toggleMessageReaction(chatId, c.emoji, id));
    EXPECT_TRUE(sameMessageReactions(storedHere(chatId, id).reactions, c.after)) << c.name;
  }

  // B reacted on the server meanwhile: the server's answer replaces the map.
  runTask(b->api->toggleMessageReaction(chatId, id, QStringLiteral("👍")));
  // Smile was removed above, so this adds it again, and B's thumb has to come along in the answer.
  runTask(repo->messageActions().toggleMessageReaction(chatId, smile, id));
  const ReactionMap expected{{heart, {a->userId}}, {QStringLiteral("👍"), {b->userId}}, {smile, {a->userId}}};
  EXPECT_TRUE(sameMessageReactions(storedHere(chatId, id).reactions, expected));
  EXPECT_EQ(storedHere(chatId, id).body, QStringLiteral("реагируйте"));
}

TEST_F(ChatsRepositoryActionsTest, AFailedReactionCallSendsTheChangedMessageInstead) {
  const QString chatId = directChatWithB();
  const QString id = sendText(chatId, QStringLiteral("запасной путь"));
  // Just the reactions route fails. The message's own route stays up for the fallback.
  failPath("PATCH", "/v1/chats/" + chatId + "/messages/" + id + "/reactions", 503, "unavailable");
  runTask(repo->messageActions().toggleMessageReaction(chatId, QStringLiteral("🔥"), id));
  EXPECT_EQ(storedHere(chatId, id).reactions, (ReactionMap{{"🔥", {a->userId}}}));
  // One PATCH of the message itself carried the reaction, so the change still reached the server.
  EXPECT_EQ(requestCount("PATCH", "/v1/chats/" + chatId + "/messages/" + id), 1);
}

// A change the server never got would show here for ever and nowhere else:
// the author's copy goes back to the server's and the caller hears of it.
TEST_F(ChatsRepositoryActionsTest, AnUpdateTheServerNeverGotPutsTheServersCopyBackAndFails) {
  const QString chatId = directChatWithB();
  const QString textId = sendText(chatId, QStringLiteral("было"));
  const QString pollId = sendPoll(chatId);
  // These two calls succeed and set the state every failed change must return to: A's thumb on the
  // text and A's vote on option 0.
  runTask(repo->messageActions().toggleMessageReaction(chatId, QStringLiteral("👍"), textId));
  runTask(repo->messageActions().voteOnPoll(chatId, pollId, 0));
  const QString textPath = "/v1/chats/" + chatId + "/messages/" + textId;
  const QString pollPath = "/v1/chats/" + chatId + "/messages/" + pollId;
  // Kept so that the peer can be put back after the cases that remove it.
  const QString peer = repo->peerUserIdForChat(chatId).value_or(QString());
  ASSERT_FALSE(peer.isEmpty());

  enum class Fault { post, encryption };
  struct Case {
    const char* name;
    Fault fault;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"edit, post fails", Fault::post,
       [&] { runTask(repo->messageActions().editMessageText(chatId, textId, QStringLiteral("стало"))); }},
      {"edit, no peer to encrypt for", Fault::encryption,
       [&] { runTask(repo->messageActions().editMessageText(chatId, textId, QStringLiteral("стало"))); }},
      {"vote, post fails", Fault::post,
       [&] { runTask(repo->messageActions().voteOnPoll(chatId, pollId, 2)); }},
      {"vote, no peer to encrypt for", Fault::encryption,
       [&] { runTask(repo->messageActions().voteOnPoll(chatId, pollId, 2)); }},
      {"reaction, both calls fail", Fault::post,
       [&] { runTask(repo->messageActions().toggleMessageReaction(chatId, QStringLiteral("🔥"), textId)); }},
  };
  for (const Case& c : cases) {
    // Both text routes must fail, because a reaction whose own call fails falls back to sending
    // the whole message, and that would succeed if only one were blocked.
    if (c.fault == Fault::post) {
      failPath("PATCH", textPath, 503, "unavailable");
      failPath("PATCH", textPath + "/reactions", 503, "unavailable");
      failPath("PATCH", pollPath, 503, "unavailable");
    } else {
      // With the peer's id gone there is nobody to encrypt for, so the change fails before a
      // request can be made.
      repo->metadata().peerUserId.remove(chatId);
    }
    bool failed = false;
    try {
      c.act();
    } catch (const ApiException&) {
      // The kind of exception has to match the fault. The other kind leaves the flag false, so the
      // check below fails for a case that broke for the wrong reason.
      failed = c.fault == Fault::post;
    } catch (const E2eeEncryptionException&) {
      failed = c.fault == Fault::encryption;
    }
    EXPECT_TRUE(failed) << c.name;
    // A case uses only some of the planted faults, and the rest would otherwise hit the next one.
    clearFaults();
    repo->metadata().peerUserId.insert(chatId, peer);

    // Both messages are checked after every case, so a failed change to one must also leave the
    // other as it was.
    const ParsedEnvelope text = storedHere(chatId, textId);
    EXPECT_EQ(text.body, QStringLiteral("было")) << c.name;
    EXPECT_FALSE(text.editedAtMillis) << c.name;
    EXPECT_EQ(text.reactions, (ReactionMap{{QStringLiteral("👍"), {a->userId}}})) << c.name;
    const ParsedEnvelope poll = storedHere(chatId, pollId);
    ASSERT_TRUE(poll.poll) << c.name;
    EXPECT_EQ(poll.poll->votes, (PollVotes{{0, {a->userId}}})) << c.name;
  }
  settle(*repo);
  // The listing reads the server's copy too, not a cached plaintext.
  for (const ChatMessage& message : runTask(repo->listMessagesByIds(chatId, {textId}))) {
    // A message still waiting to be decrypted has no final text to compare. Any text that is shown
    // must be the old one.
    if (!message.isPendingDecrypt) {
      EXPECT_EQ(message.text, QStringLiteral("было"));
    }
  }
}

TEST_F(ChatsRepositoryActionsTest, AVoteMovesTheOwnIdAndOutOfRangeIndexesChangeNothing) {
  const QString chatId = directChatWithB();
  const QString pollId = sendPoll(chatId);
  struct Case {
    const char* name;
    qint64 option;
    PollVotes after;
  };
  // The cases run in order on one poll of three options, so valid indexes are 0 to 2, and 3 is the
  // first one past the end. Choosing the same option again keeps the vote, whereas a repeated
  // reaction takes it back.
  const std::vector<Case> cases = {
      {"first vote", 0, {{0, {a->userId}}}},
      {"moved, the old list stays empty", 2, {{0, {}}, {2, {a->userId}}}},
      {"same option again", 2, {{0, {}}, {2, {a->userId}}}},
      {"index equal to the option count", 3, {{0, {}}, {2, {a->userId}}}},
      {"negative index", -1, {{0, {}}, {2, {a->userId}}}},
  };
  for (const Case& c : cases) {
    runTask(repo->messageActions().voteOnPoll(chatId, pollId, c.option));
    const ParsedEnvelope seen = storedHere(chatId, pollId);
    ASSERT_TRUE(seen.poll) << c.name;
    EXPECT_EQ(seen.poll->votes, c.after) << c.name;
  }
}

// Calls the merge rule directly, without server or encryption, to pin down whose changes count:
// the author's body when its edit is later, and for votes and reactions the writer's own id.
TEST_F(ChatsRepositoryActionsTest, AnUpdateChangesOnlyWhatItsWriterMay) {
  // The question and options are the same in every envelope, so an update counts as the same poll
  // unless a case alters it.
  const auto envelope = [](const QString& body, std::optional<qint64> edited, PollVotes votes,
                           ReactionMap reactions) {
    ParsedEnvelope e;
    e.body = body;
    e.editedAtMillis = edited;
    e.poll = PollEnvelope{"Q", {"x", "y"}, std::move(votes)};
    e.reactions = std::move(reactions);
    return e;
  };
  // The edit time of 5 is the mark for the author's cases: an edit at 9 replaces the body and one
  // at 3 does not. Even that older update still takes away u1's reaction, since it carries none,
  // and leaves u2's.
  const ParsedEnvelope stored = envelope("тело", 5, {{0, {"u1", "u2"}}}, {{"👍", {"u1", "u2"}}});
  struct Case {
    const char* name;
    ParsedEnvelope update;
    QString writer;
    bool author;
    ParsedEnvelope expected;
  };
  // In the member cases u2's update also lists u1 under the new option or emoji. Only u2 moves:
  // votes {0: u1, u2} become {0: u1} and {1: u2}, and an edit time of 99 does not help a writer
  // who is not the author.
  const std::vector<Case> cases = {
      {"author's later edit", envelope("новое", 9, {{0, {"u1", "u2"}}}, {{"👍", {"u1", "u2"}}}), "u1", true,
       envelope("новое", 9, {{0, {"u1", "u2"}}}, {{"👍", {"u1", "u2"}}})},
      {"author's older edit", envelope("старое", 3, {{0, {"u1", "u2"}}}, {}), "u1", true,
       envelope("тело", 5, {{0, {"u1", "u2"}}}, {{"👍", {"u2"}}})},
      {"member moves its vote, body ignored",
       envelope("чужое", 99, {{1, {"u2", "u1"}}}, {{"👍", {"u1", "u2"}}}), "u2", false,
       envelope("тело", 5, {{0, {"u1"}}, {1, {"u2"}}}, {{"👍", {"u1", "u2"}}})},
      {"member drops its reaction and adds one",
       envelope("тело", 5, {{0, {"u1", "u2"}}}, {{"🔥", {"u2", "u1"}}}), "u2", false,
       envelope("тело", 5, {{0, {"u1", "u2"}}}, {{"👍", {"u1"}}, {"🔥", {"u2"}}})},
      {"another poll is ignored",
       [&] {
         // Only the question differs in kind, and that is enough for u3's vote to be dropped with
         // the poll it belongs to.
         ParsedEnvelope e = envelope("тело", 5, {{1, {"u3"}}}, {{"👍", {"u1", "u2"}}});
         e.poll->question = "другой";
         return e;
       }(),
       "u3", false, stored},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageMergeRules::applyUpdate(stored, c.update, c.writer, c.author), c.expected) << c.name;
  }
}

// ---- Pins and clearing ----

TEST_F(ChatsRepositoryActionsTest, APinIsClippedAndABlankOneKeepsTheEarlierPin) {
  // Outer spaces are trimmed and the line break becomes a space, so the preview fits on one line.
  repo->messageActions().pinChatMessage("chat", "m1", QStringLiteral("  первая\nстрока  "));
  EXPECT_EQ(repo->messageActions().getPinnedGroupMessage("chat"), QStringLiteral("первая строка"));
  repo->messageActions().pinChatMessage("chat", "m2", QStringLiteral(" \n "));
  EXPECT_EQ(repo->messageActions().getPinnedGroupMessage("chat"), QStringLiteral("первая строка"));
  // Of 130 characters the first 120 are kept and an ellipsis is added, 121 in all.
  repo->messageActions().pinChatMessage("chat", "m3", QString(130, QChar(u'я')));
  EXPECT_EQ(repo->messageActions().getPinnedGroupMessage("chat"),
            QString(120, QChar(u'я')) + QStringLiteral("…"));
  EXPECT_FALSE(repo->messageActions().getPinnedGroupMessage("other"));
}

TEST_F(ChatsRepositoryActionsTest, AMessageThatIsGoneTakesItsPinAlong) {
  const QString chatId = directChatWithB();
  const QString kept = sendText(chatId, QStringLiteral("остаюсь"));
  struct Case {
    const char* name;
    std::function<void(const QString& id)> remove;
  };
  const Case cases[] = {
      {"deleted for me",
       [&](const QString& id) { runTask(repo->messageActions().deleteMessageForMe(chatId, id)); }},
      {"deleted for everybody",
       [&](const QString& id) {
         EXPECT_TRUE(runTask(repo->messageActions().deleteMessageForAll(chatId, id)));
       }},
      {"deleted for everybody by its author elsewhere",
       [&](const QString& id) { runTask(repo->applyMessageDeletedForAll(chatId, id)); }},
      {"the chat cleared", [&](const QString&) { runTask(repo->messageActions().clearChatHistory(chatId)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh message each round, because the previous one has been deleted or cleared away.
    const QString id = sendText(chatId, QStringLiteral("закреплённое"));
    repo->messageActions().pinChatMessage(chatId, id, QStringLiteral("закреплённое"));
    // Another message going leaves the pin alone.
    if (std::string(c.name) != "the chat cleared") {
      runTask(repo->messageActions().deleteMessageForMe(chatId, kept));
      EXPECT_EQ(repo->messageActions().pinnedMessageId(chatId), id);
    }
    c.remove(id);
    // The id and the preview text are read by separate calls, and both must be gone.
    EXPECT_FALSE(repo->messageActions().pinnedMessageId(chatId));
    EXPECT_FALSE(repo->messageActions().getPinnedGroupMessage(chatId));
  }
  // Clearing the chat does not stop later pins, and unpinning by hand removes the preview as the
  // deletions did.
  repo->messageActions().pinChatMessage(chatId, "m1", QStringLiteral("снова"));
  repo->messageActions().unpinChatMessage(chatId);
  EXPECT_FALSE(repo->messageActions().getPinnedGroupMessage(chatId));
}

TEST_F(ChatsRepositoryActionsTest, ClearingHistoryWhileTheServerIsDownStillClearsHere) {
  const QString chatId = directChatWithB();
  sendText(chatId, QStringLiteral("раз"));
  sendText(chatId, QStringLiteral("два"));
  failPath("DELETE", "/v1/chats/" + chatId + "/history", 503, "unavailable");
  // The call must not throw: an exception from the failed request would end the test here.
  runTask(repo->messageActions().clearChatHistory(chatId));
  EXPECT_EQ(runTask(localDb->countChatMessages(chatId)), 0);
  for (const LocalChatRecord& chat : runTask(localDb->listChats())) {
    if (chat.id == chatId) {
      // The chat's entry loses its last-message preview but keeps its title, so clearing empties
      // the conversation without resetting the chat.
      EXPECT_FALSE(chat.lastMessagePreview);
      EXPECT_EQ(chat.title, QStringLiteral("Борис"));
    }
  }
}

}  // namespace
}  // namespace lumex::test
