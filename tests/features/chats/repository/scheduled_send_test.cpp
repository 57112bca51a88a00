// Scheduled items sent through the real repository to the loopback server:
// due order, the wait after a failure, refusals before any upload and items
// whose copies are gone.

#include <QFile>
#include <QSignalSpy>

#include "base/json/json.h"
#include "chats_repository_fixture.h"
#include "features/chats/data/scheduled_messages_service.h"
#include "features/chats/media/chat_media_limits.h"
#include "support/run_task.h"
#include "testserver/test_control_routes.h"

namespace lumex::test {
namespace {

using std::chrono::seconds;

// Runs the scheduled message service against a real repository, the test server and a store in a
// temporary directory. A test schedules items, starts a pass with flushDue or a single send with
// sendNow, and then compares the item's state, the store's list, the sent signal and what reached
// the server. Store and service share the fixture's clock, so due times and retry waits pass by
// advancing it, not by sleeping. Server counts are read after the repository has settled.
class ScheduledSendTest : public ChatsRepositoryFixture {
 protected:
  // The service is built on the store and the repository, so both must exist before it. The
  // store's own directory is a subfolder, apart from the source files that scheduleFile() writes
  // beside it.
  void SetUp() override {
    ChatsRepositoryFixture::SetUp();
    ASSERT_TRUE(filesDir.isValid());
    store = std::make_unique<ScheduledMessagesStore>(preferences, filesDir.filePath("documents"), clock);
    service = std::make_unique<ScheduledMessagesService>(*store, repo.get(), clock);
    // Bound as the registry binds it; passes are started by each test.
    runTask(service->bindToUser(a->userId, false));
    chatId = openDirectChat();
    runTask(repo->ensureDirectChatPeerResolved(chatId, bPhone));
  }

  void TearDown() override {
    // The service is null if SetUp stopped early. Otherwise its work has to end before it is
    // destroyed, and it must go before the base fixture takes down the repository it was given.
    if (service) {
      EXPECT_TRUE(waitUntil([&] { return !service->hasBackgroundWork(); }));
    }
    service.reset();
    ChatsRepositoryFixture::TearDown();
  }

  // Schedules an item due `dueIn` from now; each gets its own id.
  QString schedule(ScheduledChatMessage draft, seconds dueIn = seconds(-1)) {
    // The default of minus one second makes an item already due when it is stored.
    draft.sendAt = clock.nowUtc().addSecs(dueIn.count()).toLocalTime();
    runTask(service->schedule(draft));
    // newestId() takes the greatest id for the latest item, so two quick calls must not share one
    // moment.
    clock.advance(std::chrono::milliseconds(1));
    return store->items().isEmpty() ? QString() : newestId();
  }
  QString newestId() const {
    QString newest;
    // Ids are compared as text, which finds the item just added wherever the list puts it.
    for (const auto& item : store->items()) newest = std::max(newest, item.id);
    return newest;
  }
  // The file is closed before scheduling so that its bytes are on disk when the service takes it
  // over. The item's own path is read from the store, not from this one.
  QString scheduleFile(const QString& chat, ScheduledPayloadKind kind, const QString& name) {
    const QString path = filesDir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("file bytes");
    file.close();
    return schedule({.chatId = chat, .kind = kind, .localPaths = {path}, .displayFileName = name});
  }
  bool listed(const QString& id) const {
    return std::any_of(store->items().begin(), store->items().end(),
                       [&id](const ScheduledChatMessage& item) { return item.id == id; });
  }

  int serverMessages(const QString& chat) {
    // Posts still under way have to finish, or the count could be too low.
    settle(*repo);
    return static_cast<int>(testserver::TestControlRoutes::messagesOf(server->core(), chat).size());
  }
  // Counts requests for an upload address, including those answered with an error, so it shows
  // whether an upload was tried at all.
  int uploads() const { return requestCount("POST", "/v1/files/presign-upload"); }

  // Declared before the store and the service, so the directory is destroyed after both.
  QTemporaryDir filesDir;
  std::unique_ptr<ScheduledMessagesStore> store;
  std::unique_ptr<ScheduledMessagesService> service;
  QString chatId;
};

TEST_F(ScheduledSendTest, AFailedItemIsSkippedFor44SecondsAndTriedAgainAt45) {
  const QString id = scheduleFile(chatId, ScheduledPayloadKind::document, "report.pdf");
  // The path is noted now because the item leaves the list once it is sent.
  const QString copy = store->items().first().localPaths.first();
  QSignalSpy sent(service.get(), &ScheduledMessagesService::sent);
  // Only one request fails; the retry below gets a normal answer.
  failPath("POST", "/v1/files/presign-upload", 500, "boom", 1);

  runTask(service->flushDue());
  // Later checks compare with this count, so they do not depend on how many requests one attempt
  // makes.
  const int afterFailure = uploads();
  ASSERT_EQ(service->stateOf(id), ScheduledItemState::failed);
  const qint64 failedAt = service->failureOf(id)->atMillis;
  EXPECT_EQ(failedAt, clock.nowMillis());
  EXPECT_TRUE(listed(id));
  EXPECT_EQ(sent.count(), 0);

  // At 44 seconds the pass must skip the item. The unchanged failure time shows that it was not
  // tried, which the upload count alone would not prove for a failure before the upload.
  clock.advance(seconds(44));
  runTask(service->flushDue());
  EXPECT_EQ(uploads(), afterFailure);
  EXPECT_EQ(service->failureOf(id)->atMillis, failedAt);

  // 44 + 1 = 45 seconds after the failure, so the wait ends at exactly 45, not after it.
  clock.advance(seconds(1));
  runTask(service->flushDue());
  EXPECT_GT(uploads(), afterFailure);
  EXPECT_EQ(service->stateOf(id), ScheduledItemState::sent);
  EXPECT_FALSE(service->failureOf(id));
  EXPECT_FALSE(listed(id));
  EXPECT_FALSE(QFile::exists(copy));
  ASSERT_EQ(sent.count(), 1);
  EXPECT_EQ(sent.at(0).at(0).toString(), chatId);
  EXPECT_EQ(serverMessages(chatId), 1);
}

// An item counts as sent only once the server has its message: a failed
// post keeps it listed and failed with nothing stored or offered again in the
// chat, and the next try posts it, once, under the same id.
TEST_F(ScheduledSendTest, AnItemWhosePostFailsStaysListedAndFailedUntilItReallyWentOut) {
  const QString postPath = "/v1/chats/" + chatId + "/messages";
  // Each item is scheduled by a callback when its turn comes. Scheduled up front, the second would
  // be due already and go out in the first case's pass.
  struct Case {
    const char* name;
    std::function<QString()> schedule;
  };
  const std::vector<Case> cases = {
      {"text", [&] { return schedule({.chatId = chatId, .text = "позже"}); }},
      {"file after its upload",
       [&] { return scheduleFile(chatId, ScheduledPayloadKind::document, "plan.pdf"); }},
  };
  QSignalSpy sent(service.get(), &ScheduledMessagesService::sent);
  int sentBefore = 0;
  for (const Case& c : cases) {
    const QString id = c.schedule();
    // Both cases use the same chat, where messages and rows add up, so each one measures from its
    // own starting counts.
    const int messagesBefore = serverMessages(chatId);
    const int rowsBefore = static_cast<int>(runTask(localDb->listChatMessages(chatId)).size());
    failPath("POST", postPath, 503, "unavailable", 1);

    runTask(service->sendNow(id));
    settle(*repo);
    EXPECT_EQ(service->stateOf(id), ScheduledItemState::failed) << c.name;
    EXPECT_TRUE(listed(id)) << c.name;
    EXPECT_EQ(sent.count(), sentBefore) << c.name;
    EXPECT_EQ(serverMessages(chatId), messagesBefore) << c.name;
    // The failed post must leave no row behind, or the chat would show a message that the service
    // is going to send again.
    EXPECT_EQ(runTask(localDb->listChatMessages(chatId)).size(), rowsBefore) << c.name;
    for (const ChatMessage& message : runTask(repo->listMessages(chatId))) {
      EXPECT_FALSE(message.isUnsent) << c.name;
    }

    // Moves past the wait after a failure, so the ordinary pass takes the item up again.
    clock.advance(seconds(45));
    runTask(service->flushDue());
    settle(*repo);
    EXPECT_EQ(service->stateOf(id), ScheduledItemState::sent) << c.name;
    EXPECT_FALSE(listed(id)) << c.name;
    // Raises the expected count for this check and keeps it for the next case.
    EXPECT_EQ(sent.count(), ++sentBefore) << c.name;
    EXPECT_EQ(serverMessages(chatId), messagesBefore + 1) << c.name;
    const QList<LocalMessageRecord> rows = runTask(localDb->listChatMessages(chatId));
    // Stops the test here if the row is missing, since the next line reads the last one.
    ASSERT_EQ(rows.size(), rowsBefore + 1) << c.name;
    EXPECT_EQ(repo->metadata().messageDeliveryStatus.value(rows.back().id), QStringLiteral("sent")) << c.name;
  }
}

TEST_F(ScheduledSendTest, TwoDueItemsInTwoChatsGoOutInDueOrderWithOneEventEach) {
  const QString cPhone = QStringLiteral("+79990000003");
  // A third user gives the second chat a peer of its own. Its device is registered before the chat
  // is opened and the peer resolved.
  auto c = std::move(seedUser(cPhone, 1)[0]);
  registerDevice(*c);
  const QString otherChat = textOr(runTask(a->api->createDirectChat(cPhone)), "id", QString());
  storeChat(otherChat, QStringLiteral("Вера"), std::nullopt, clock.nowMillis());
  runTask(repo->ensureDirectChatPeerResolved(otherChat, cPhone));

  // Scheduled in the opposite order of their due times.
  const QString later = schedule({.chatId = chatId, .text = "второе"}, seconds(-5));
  const QString earlier = schedule({.chatId = otherChat, .text = "первое"}, seconds(-10));
  // Due in an hour, so the pass must leave it pending while it sends the other two.
  const QString notYet = schedule({.chatId = chatId, .text = "потом"}, seconds(3600));
  QSignalSpy sent(service.get(), &ScheduledMessagesService::sent);

  runTask(service->flushDue());
  ASSERT_EQ(sent.count(), 2);
  // The item due ten seconds ago goes before the one due five seconds ago, although it was
  // scheduled second. Each signal carries the chat id first.
  EXPECT_EQ(sent.at(0).at(0).toString(), otherChat);
  EXPECT_EQ(sent.at(1).at(0).toString(), chatId);
  EXPECT_EQ(service->stateOf(earlier), ScheduledItemState::sent);
  EXPECT_EQ(service->stateOf(later), ScheduledItemState::sent);
  EXPECT_EQ(service->stateOf(notYet), ScheduledItemState::pending);
  EXPECT_EQ(serverMessages(otherChat), 1);
  EXPECT_EQ(serverMessages(chatId), 1);

  // Sending now ignores the due time.
  runTask(service->sendNow(notYet));
  EXPECT_EQ(sent.count(), 3);
  EXPECT_TRUE(store->items().isEmpty());
  EXPECT_EQ(serverMessages(chatId), 2);
}

TEST_F(ScheduledSendTest, AVoiceItemWithoutAStoredLengthIsSentAsOneSecond) {
  const QString id = scheduleFile(chatId, ScheduledPayloadKind::voice, "note.ogg");
  // Makes sure the item really has no length, as the test would otherwise prove nothing.
  ASSERT_FALSE(store->items().first().voiceDurationSeconds);
  runTask(service->flushDue());
  EXPECT_EQ(service->stateOf(id), ScheduledItemState::sent);
  settle(*repo);
  const QList<LocalMessageRecord> rows = runTask(localDb->listChatMessages(chatId));
  ASSERT_EQ(rows.size(), 1);
  const QString plaintext = ChatsRepositoryTestAccess(*repo).readCached(rows.first());
  // The 1 before the bar is the length put in for the missing one. A 0 there would be read back as
  // a voice message with neither length nor reference.
  EXPECT_TRUE(plaintext.contains("[media:voice] 1|fileId:")) << plaintext.toStdString();
}

TEST_F(ScheduledSendTest, AFileItemWhoseCopiesAreGoneStaysListedAsFailed) {
  struct Case {
    const char* name;
    std::function<void(ScheduledChatMessage&)> damage;
    QString error;
  };
  // The first two cases damage the file on disk and leave the item as it is; the third keeps the
  // file and empties the item's list of paths. An emptied file gets its own error text.
  const Case cases[] = {
      {"copy deleted", [](ScheduledChatMessage& item) { QFile::remove(item.localPaths.first()); },
       ChatMediaLimits::notFoundText},
      {"copy emptied", [](ScheduledChatMessage& item) { QFile(item.localPaths.first()).resize(0); },
       ChatMediaLimits::emptyText},
      {"no copies listed", [](ScheduledChatMessage& item) { item.localPaths.clear(); },
       ChatMediaLimits::notFoundText},
  };
  QSignalSpy sent(service.get(), &ScheduledMessagesService::sent);
  for (const Case& c : cases) {
    const QString id = scheduleFile(chatId, ScheduledPayloadKind::video, "clip.mp4");
    // This is a copy, so a change to its paths reaches the store only through upsert.
    ScheduledChatMessage item = store->items().first();
    c.damage(item);
    store->upsert(item);
    const int uploadsBefore = uploads();
    runTask(service->sendNow(id));
    EXPECT_EQ(service->stateOf(id), ScheduledItemState::failed) << c.name;
    EXPECT_EQ(service->failureOf(id).value_or(ScheduledItemFailure{}).error, c.error) << c.name;
    EXPECT_TRUE(listed(id)) << c.name;
    // The missing or empty file must be noticed before an upload address is asked for.
    EXPECT_EQ(uploads(), uploadsBefore) << c.name;
    // Removes the item, so that first() in the next case finds that case's own.
    runTask(service->cancel(id));
  }
  EXPECT_EQ(sent.count(), 0);
  EXPECT_EQ(serverMessages(chatId), 0);
}

TEST_F(ScheduledSendTest, AChannelTheUserMayNotPostInRefusesBeforeAnyUploadAndPassesLeaveItAlone) {
  const QString channel = QStringLiteral("channel_news");
  LocalChatRecord record;
  record.id = channel;
  record.title = QStringLiteral("Новости");
  record.isChannel = true;
  runTask(localDb->upsertChat(record));
  runTask(repo->loadChatMetadata());
  // Set on the metadata already loaded, with a creator other than the user, so that posting is
  // refused. The assertion below confirms this before anything is scheduled.
  repo->metadata().groupCreator.insert(channel, QStringLiteral("someone-else"));
  ASSERT_FALSE(repo->canPostInChat(channel));
  const QString id = scheduleFile(channel, ScheduledPayloadKind::document, "post.pdf");
  QSignalSpy sent(service.get(), &ScheduledMessagesService::sent);

  runTask(service->flushDue());
  // Kept to compare its time with later attempts.
  const auto failure = service->failureOf(id);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error, ChatsRepository::channelPostDeniedText);
  EXPECT_FALSE(failure->retriedAutomatically);
  EXPECT_EQ(service->stateOf(id), ScheduledItemState::failed);
  EXPECT_EQ(uploads(), 0);

  // 120 seconds is well past the 45 second wait, so only the flag against automatic retries can
  // hold the item back.
  clock.advance(seconds(120));
  runTask(service->flushDue());
  EXPECT_EQ(service->failureOf(id)->atMillis, failure->atMillis);

  // The user may still ask for it by hand.
  runTask(service->sendNow(id));
  // The new failure time proves that the send was tried again by hand, though it was refused once
  // more and uploaded nothing.
  EXPECT_EQ(service->failureOf(id)->atMillis, clock.nowMillis());
  EXPECT_EQ(uploads(), 0);
  EXPECT_TRUE(listed(id));
  EXPECT_EQ(sent.count(), 0);
}

TEST_F(ScheduledSendTest, AnAccountSwitchStopsThePassAndTheSentItemLeavesItsOwnAccountsList) {
  const QString first = schedule({.chatId = chatId, .text = "один"}, seconds(-10));
  const QString second = schedule({.chatId = chatId, .text = "два"}, seconds(-5));
  // Taken while the store still belongs to the first account; after the switch the old list can be
  // read only under this key.
  const QString key = store->key();
  QSignalSpy sent(service.get(), &ScheduledMessagesService::sent);
  // The switch lands while the first item is on its way.
  bool switched = false;
  QObject::connect(service.get(), &ScheduledMessagesService::itemStateChanged, service.get(),
                   [&](const QString& id) {
                     // Acts once, on the first state change of the first item. The flag is set
                     // before the binding starts, so a further change of that item cannot start a
                     // second switch.
                     if (id != first || switched) return;
                     switched = true;
                     auto binding = service->bindToUser(QStringLiteral("other-user"), false);
                     Q_UNUSED(binding);
                   });

  runTask(service->flushDue());
  // The switch was started inside the signal handler without waiting for it, so its work may
  // outlast the pass.
  ASSERT_TRUE(waitUntil([&] { return !service->hasBackgroundWork(); }));
  // The item already on its way is finished and reported; the second is not started, although it
  // was due too.
  EXPECT_EQ(sent.count(), 1);
  EXPECT_EQ(store->scope(), "other-user");
  // The store now shows the other user's list, so the first account's is read from the preferences
  // directly. The sent item must be gone from it, or it would go out again later, while the unsent
  // one has to stay.
  const QString stored = preferences.getString(key).value_or(QString());
  EXPECT_FALSE(stored.contains(first));
  EXPECT_TRUE(stored.contains(second));
  EXPECT_EQ(serverMessages(chatId), 1);
}

}  // namespace
}  // namespace lumex::test
