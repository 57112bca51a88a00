// The chat thread's view-model over the real chats repository against the
// loopback server, with B's device as the peer: the opening order, the
// latest page and its call entries, paging from the store and the server
// with the rows on screen kept in place, live messages, decrypted batches,
// the debounced sync, the unread focus and scrolling to a message.
#include "ui/thread/chat_thread_view_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QUuid>
#include <stdexcept>

#include "app/chats_repository_thread_source.h"
#include "chats_repository_fixture.h"
#include "fake_viewport.h"
#include "support/run_task.h"

namespace lumex::test {

namespace {

// The real source, counting what the thread asks of it; a store failure
// can be switched on for the older pages.
class RecordingSource : public ChatsRepositoryThreadSource {
 public:
  using ChatsRepositoryThreadSource::ChatsRepositoryThreadSource;

  // The entry is written at the call itself, before the base class starts its work, so the log
  // keeps the order in which the thread asked, however long the tasks then take.
  QCoro::Task<QStringList> syncChatMessages(QString chatId) override {
    log << QStringLiteral("sync");
    return ChatsRepositoryThreadSource::syncChatMessages(std::move(chatId));
  }
  QCoro::Task<> markChatAsRead(QString chatId) override {
    log << QStringLiteral("read");
    return ChatsRepositoryThreadSource::markChatAsRead(std::move(chatId));
  }
  QCoro::Task<> refreshPeerPresence(QString chatId) override {
    ++presenceRefreshes;
    return ChatsRepositoryThreadSource::refreshPeerPresence(std::move(chatId));
  }
  // The flag is read at each call, so a test can set it before the opening, whose unread search
  // may already ask for older pages. The failing task takes the place of the store read; nothing
  // is fetched.
  QCoro::Task<QStringList> listLocalMessageIdsBefore(QString chatId, QDateTime before) override {
    if (failOlderPages) return failing();
    return ChatsRepositoryThreadSource::listLocalMessageIdsBefore(std::move(chatId), std::move(before));
  }

  // Counts the entries equal to "sync"; the reads and foreground changes in the same log don't
  // matter.
  int syncs() const { return int(log.count(QStringLiteral("sync"))); }

  // One list for syncs, reads and foreground changes, so that their order against each other can
  // be checked. Presence refreshes are counted apart and would otherwise break the exact
  // comparisons made after a close.
  QStringList log;
  int presenceRefreshes = 0;
  bool failOlderPages = false;

 private:
  // The co_return is never reached, but it makes this a coroutine: the exception is kept in the
  // task and comes out where the caller awaits it, as a real store failure would, instead of
  // flying out of the call.
  static QCoro::Task<QStringList> failing() {
    throw std::runtime_error("the store could not be read");
    co_return QStringList();
  }
};

// In milliseconds, the unit of the row times in these tests.
constexpr qint64 minute = 60'000;

}  // namespace

// Gives each test a direct chat between A and B, a recording source over the repository and
// helpers to fill the store. The view-model is not made here: a test stores its rows first and
// then calls openThread, because the opening behaves differently with an empty store.
class ChatThreadViewModelTest : public ChatsRepositoryFixture {
 protected:
  // The base set-up comes first, since the repository and cloud used below are its work. The hooks
  // capture the fixture and look up `source` and `calls` when they run, so they can be built
  // before the source exists and see calls a test adds later.
  void SetUp() override {
    ChatsRepositoryFixture::SetUp();
    chatId = openDirectChat();
    ChatsRepositoryThreadSource::Hooks hooks;
    // The change is logged before it is passed on, so it lands in the same log as the "read"
    // entries and a test can tell which came first.
    hooks.setForegroundChat = [this](std::optional<QString> id) {
      source->log << (id ? QStringLiteral("foreground ") + *id : QStringLiteral("foreground none"));
      repo->setForegroundChat(std::move(id));
    };
    // The chat asked for is ignored: a test that goes through several chats must clear `calls`
    // itself, or one chat's calls show up in the next.
    hooks.callEntries = [this](const QString&) { return calls; };
    source = std::make_unique<RecordingSource>(*repo, *cloud, hooks);
  }

  // Order matters. Closing starts work that settle lets finish while the view-model still lives.
  // The tester watches the view-model's model, so it goes first; the view-model holds the source
  // and was given a bare viewport pointer, so it goes before both. The base takes the repository
  // away last. The checks allow for a test that made no view-model or gave the repository up.
  void TearDown() override {
    if (vm) vm->close();
    if (repo) settle(*repo);
    tester.reset();
    vm.reset();
    viewport.reset();
    source.reset();
    ChatsRepositoryFixture::TearDown();
  }

  // Opens whatever `chatId` names at that moment, so a test can set another chat and call this
  // again. The viewport is attached before open() because the opening ends with view steps, which
  // settleOpening then drives by hand.
  ChatThreadViewModel& openThread() {
    vm = std::make_unique<ChatThreadViewModel>(*source, clock);
    vm->setChatId(chatId);
    vm->setTitle(QStringLiteral("Борис"));
    // Checks the model's signals against its contents from here on. In Fatal mode an inconsistent
    // insert or remove aborts the run, so even tests that look at no signal cover this.
    tester = std::make_unique<QAbstractItemModelTester>(
        vm->messages(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    viewport = std::make_unique<FakeViewport>(*vm->messages());
    vm->setViewport(viewport.get());
    vm->open();
    settleOpening();
    return *vm;
  }

  // Waits for the opening's steps, then draws frames until its view
  // steps are done.
  void settleOpening() {
    // The asynchronous steps must end before frames are drawn, as the view steps follow from what
    // was loaded.
    EXPECT_TRUE(waitUntil([&] { return !vm->bootstrapRunning(); }));
    settle(*repo);
    // Frames come only when a test draws them. The limit of 60 turns a step that keeps asking for
    // frames into a failed expectation below instead of an endless loop.
    for (int i = 0; i < 60 && viewport->framesPending(); ++i) viewport->frame();
    EXPECT_FALSE(vm->initialOpenInProgress());
  }

  // `count` readable rows a minute apart, the newest `endMillis`; ids
  // "m0", "m1", … oldest first.
  QStringList storeMessages(int count, const QString& sender, qint64 endMillis, int firstIndex = 0) {
    // With count 3, m0 lies at endMillis minus two minutes, m1 at minus one and m2 at endMillis
    // itself. A count of 0 stores nothing. firstIndex carries on the numbering of an earlier call,
    // in the ids and in the texts alike, so a search for a number finds the row of that id.
    QStringList ids;
    for (int i = 0; i < count; ++i) {
      const QString id = QStringLiteral("m%1").arg(firstIndex + i);
      storeRow(chatId, id, sender, "[plain]" + envelopeOf(QStringLiteral("текст %1").arg(firstIndex + i)),
               endMillis - (count - 1 - i) * minute);
      ids << id;
    }
    return ids;
  }

  // B's end-to-end message, as B's app sends it.
  QString postFromB(const QString& text) {
    // The same id goes into the encryption and the send, so the caller can look for the message
    // under it. The message reaches the server alone; A's store gets it with a sync.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const MessageWirePayload wire =
        runTask(b->crypto->encryptForWire(chatId, false, id, a->userId, envelopeOf(text)));
    runTask(b->api->sendMessage(chatId, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, id));
    return id;
  }

  // Calls aren't put in the store: a test appends them to `calls` and the hook hands them out.
  // Creation and sent time are equal, so the entry sorts and is dated by the one time given.
  ChatMessage callEntry(const QString& id, qint64 atMillis) const {
    ChatMessage call;
    call.id = id;
    call.chatId = chatId;
    call.senderId = a->userId;
    call.kind = ChatMessageKind::call;
    call.createdAt = localTimeFromMillis(atMillis);
    call.sentAt = call.createdAt;
    call.deliveryStatus = MessageDeliveryStatus::delivered;
    call.call = CallRecord{};
    return call;
  }

  // In the order held, with rows that a search hides included; the rows on screen are in
  // messages()->rows().
  QStringList heldIds() const {
    QStringList ids;
    for (const ChatMessage& message : vm->heldMessages()) ids << message.id;
    return ids;
  }

  // The test clock's time, which stands still until a test moves it. The server's stamps don't
  // follow it.
  qint64 now() const { return clock.nowMillis(); }

  // Read by the helpers at each call, so assigning another id redirects storing, posting and
  // opening together.
  QString chatId;
  QList<ChatMessage> calls;
  std::unique_ptr<RecordingSource> source;
  std::unique_ptr<ChatThreadViewModel> vm;
  std::unique_ptr<FakeViewport> viewport;
  std::unique_ptr<QAbstractItemModelTester> tester;
};

// ---- Opening, the latest page and closing ----

TEST_F(ChatThreadViewModelTest, TheForegroundChatIsSetFirstAndClearedAfterTheChatIsMarkedRead) {
  storeMessages(3, a->userId, now());
  openThread();
  ASSERT_FALSE(source->log.isEmpty());
  EXPECT_EQ(source->log.first(), QStringLiteral("foreground ") + chatId);
  EXPECT_EQ(repo->foregroundChatId(), chatId);
  EXPECT_EQ(heldIds(), (QStringList{"m0", "m1", "m2"}));

  // Cleared so that the exact comparison below sees the closing's entries alone.
  source->log.clear();
  vm->close();
  // Checked with no waiting: both requests must have been made by the time close() returns. Read
  // comes first, while the chat is still the foreground one.
  EXPECT_EQ(source->log, (QStringList{"read", "foreground none"}));
  EXPECT_EQ(repo->foregroundChatId(), std::nullopt);
}

TEST_F(ChatThreadViewModelTest, AViewClosedAfterItsReplacementOpenedLeavesTheForegroundChatToIt) {
  openThread();
  // Moved out together, since openThread replaces both members and the first view-model must stay
  // alive with its own viewport while the second opens.
  auto replaced = std::move(vm);
  auto replacedViewport = std::move(viewport);
  tester.reset();
  openThread();
  source->log.clear();
  replaced->close();
  // The missing "foreground none" is the point: had the old view cleared it, the chat now open
  // would no longer count as being in front.
  EXPECT_EQ(source->log, QStringList{"read"});
  EXPECT_EQ(repo->foregroundChatId(), chatId);
  replaced.reset();
  vm->close();
  EXPECT_EQ(repo->foregroundChatId(), std::nullopt);
}

TEST_F(ChatThreadViewModelTest, WhetherOlderMessagesRemainComesFromTheStoreAndNeverFromCallEntries) {
  struct Case {
    const char* name;
    int stored;
    int callEntries;
    int deletedForMe;
    int held;
    bool more;
  };
  // A page holds 50. With 49 stored and 3 calls, 52 are held but nothing older remains, so the
  // held count can't decide. With 60 stored the page takes m10 to m59; m58 and m59 are hidden,
  // which leaves 48 held, yet m0 to m9 still lie before it.
  const Case cases[] = {
      {"49 stored", 49, 0, 0, 49, false},
      {"50 stored", 50, 0, 0, 50, true},
      {"60 stored shows the latest 50", 60, 0, 0, 50, true},
      {"call entries never count", 49, 3, 0, 52, false},
      {"rows hidden from the page still lie before it", 60, 0, 2, 48, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A chat of its own for each case, named after the case, so that rows stored for one don't
    // count in the next although the message ids repeat.
    chatId = QStringLiteral("chat-") + QString::number(qHash(QString::fromUtf8(c.name)));
    storeChat(chatId, QStringLiteral("Борис"), std::nullopt, now());
    storeMessages(c.stored, a->userId, now());
    for (int i = 0; i < c.deletedForMe; ++i) {
      // Counts back from the newest row, so the hidden rows fall inside the first page.
      LocalMessageRecord row = storedRow(chatId, QStringLiteral("m%1").arg(c.stored - 1 - i));
      row.isDeletedForMe = true;
      runTask(localDb->insertMessage(row));
    }
    calls.clear();
    // The oldest call lies before every message: it must not be the paging boundary.
    for (int i = 0; i < c.callEntries; ++i)
      calls << callEntry(QStringLiteral("call_%1").arg(i), now() - (200 - i) * minute);
    openThread();
    EXPECT_EQ(vm->heldCount(), c.held);
    EXPECT_EQ(vm->hasMoreOlder(), c.more);
    if (c.callEntries > 0) {
      // call_0 lies 200 minutes back and m0 only 48, so a call heads the list. Taking its time as
      // the paging boundary would ask for messages older than the call and miss the real ones.
      EXPECT_EQ(vm->heldMessages().first().kind, ChatMessageKind::call);
    }
    vm->close();
  }
}

TEST_F(ChatThreadViewModelTest, AnEmptyChatOpensEmptyAtTheServerAndPagesNothing) {
  openThread();
  EXPECT_EQ(vm->heldCount(), 0);
  EXPECT_FALSE(vm->hasMoreOlder());
  EXPECT_TRUE(source->log.contains(QStringLiteral("sync")));  // nothing stored: the server is asked
  // With no message held there is no oldest one to page from; the call must still end and leave
  // the loading flag down.
  runTask(vm->loadOlderMessages());
  EXPECT_FALSE(vm->loadingOlder());
  EXPECT_EQ(vm->heldCount(), 0);
}

TEST_F(ChatThreadViewModelTest, ClosingWhileTheServerSyncWaitsChangesNothingLater) {
  // Nothing stored: the opening waits for the server's messages.
  postFromB(QStringLiteral("раз"));
  postFromB(QStringLiteral("два"));
  // Opened by hand, because openThread would wait for the very sync this test has to interrupt.
  vm = std::make_unique<ChatThreadViewModel>(*source, clock);
  vm->setChatId(chatId);
  vm->open();
  ASSERT_TRUE(vm->bootstrapRunning());
  vm->close();
  EXPECT_TRUE(waitUntil([&] { return !vm->bootstrapRunning(); }));
  settle(*repo);
  // Closing doesn't undo the request: both messages are stored, but the view-model must not take
  // them up when its wait ends.
  EXPECT_EQ(runTask(localDb->countChatMessages(chatId)), 2);  // the sync itself finished
  EXPECT_EQ(vm->heldCount(), 0);
  EXPECT_EQ(repo->foregroundChatId(), std::nullopt);
  // A notice that comes after the close must not start a reload either.
  emit source->chatSynced(chatId);
  settle(*repo);
  EXPECT_EQ(vm->heldCount(), 0);
}

// ---- Paging ----

TEST_F(ChatThreadViewModelTest, PagesFromTheStoreThenTheServerKeepingTheRowOnScreenInPlace) {
  // B's three messages are only on the server and older than everything stored.
  const QStringList fromServer{postFromB("раз"), postFromB("два"), postFromB("три")};
  // The server stamps with the real time.
  storeMessages(120, a->userId, QDateTime::currentMSecsSinceEpoch() + 24 * 60 * minute);
  // The newest row lies a day ahead of the real time and the oldest 119 minutes before that, so
  // all 120 sort after the three messages the server has just stamped.
  openThread();
  ASSERT_EQ(vm->heldCount(), 50);
  EXPECT_TRUE(viewport->atLatest());
  // Stored rows are enough to open with, so the server isn't asked.
  EXPECT_TRUE(source->log.filter("sync").isEmpty());

  // Scrolled near the top, a scroll event asks for one page; the row at the
  // top of the screen stays there.
  const auto scrollToTop = [&] {
    // Near enough to the top to ask for a page, yet not at zero, so the check covers a reader who
    // is part of the way down.
    viewport->position = 100;
    const QString topId = vm->messages()->rows()[viewport->topRow()].message.id;
    vm->onScrolled();
    EXPECT_TRUE(waitUntil([&] { return !vm->loadingOlder(); }));
    // Fifty rows put in front would leave the old position on another message; one frame is
    // allowed for setting it right.
    viewport->frame();
    EXPECT_EQ(vm->messages()->rows()[viewport->topRow()].message.id, topId);
  };
  scrollToTop();
  EXPECT_EQ(vm->heldCount(), 100);
  EXPECT_TRUE(vm->hasMoreOlder());
  scrollToTop();
  // The pages are m70 to m119, then m20 to m69, then the 20 rows m0 to m19.
  EXPECT_EQ(vm->heldCount(), 120);
  // A short page ends paging; the next reload counts again and resumes it.
  EXPECT_FALSE(vm->hasMoreOlder());
  // A reload must keep the pages already brought in and not fall back to the latest 50.
  runTask(vm->loadMessages());
  EXPECT_EQ(vm->heldCount(), 120);
  EXPECT_TRUE(vm->hasMoreOlder());
  // Nothing older is stored: the server's page comes in front.
  viewport->position = 0;
  vm->onScrolled();
  EXPECT_TRUE(waitUntil([&] { return !vm->loadingOlder(); }));
  settle(*repo);
  // The 120 held and B's three, which are fewer than a page and so end paging again.
  EXPECT_EQ(vm->heldCount(), 123);
  EXPECT_EQ(heldIds().mid(0, 3), fromServer);
  EXPECT_FALSE(vm->hasMoreOlder());
  EXPECT_EQ(vm->messages()->rowCount(), 123);
}

TEST_F(ChatThreadViewModelTest, RowsInTheOldestShownRowsMillisecondAreStillPagedIn) {
  const qint64 end = now() - 60 * minute;
  storeMessages(50, a->userId, end);
  // Five more rows share the oldest one's millisecond; the first page has
  // room for only one of those six.
  for (int i = 0; i < 5; ++i) {
    storeRow(chatId, QStringLiteral("twin%1").arg(i), a->userId,
             "[plain]" + envelopeOf(QStringLiteral("близнец")), end - 49 * minute);
  }
  openThread();
  ASSERT_EQ(vm->heldCount(), 50);
  viewport->position = 0;
  vm->onScrolled();
  EXPECT_TRUE(waitUntil([&] { return !vm->loadingOlder(); }));
  settle(*repo);
  // m0 and its five twins share one time. Asking for rows strictly older than the oldest shown
  // would lose the twins left out of the first page, and including that time returns a row already
  // held, which must not appear twice: 50 and 5 make 55.
  EXPECT_EQ(vm->heldCount(), 55);
}

TEST_F(ChatThreadViewModelTest, AnOlderPageIsOneInsertInFrontAndTheRowThatWasFirstLearnsItsDay) {
  const QDateTime today = QDateTime::fromMSecsSinceEpoch(now()).toLocalTime();
  const qint64 todayNoon = QDateTime(today.date(), QTime(12, 0)).toMSecsSinceEpoch();
  // m0..m49 before yesterday's noon, m50..m149 before today's.
  storeMessages(50, a->userId, todayNoon - 24 * 60 * minute);
  storeMessages(100, a->userId, todayNoon, 50);
  // The clock goes to 13:00 local time, so the labels and the order are the same at whatever hour
  // the test runs. The clock takes microseconds, hence the factor of 1000.
  clock.setNowMicros((todayNoon + 60 * minute) * 1000);
  openThread();
  ASSERT_EQ(vm->heldCount(), 50);
  // The spies start after the opening, whose own inserts would spoil the counts.
  QSignalSpy inserted(vm->messages(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(vm->messages(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy moved(vm->messages(), &QAbstractItemModel::rowsMoved);
  QSignalSpy reset(vm->messages(), &QAbstractItemModel::modelReset);
  struct Case {
    QString first;
    // The row that was first: m100 on the page's day, m50 on the day after it.
    QString wasFirst;
    bool wasFirstOpensADay;
  };
  // First m50 to m99 come in front of m100, all on one day, so m100 loses the separator it had as
  // the first row. Then m0 to m49 of the day before come in front of m50, which keeps its
  // separator because a day does begin there.
  for (const Case& c : {Case{"m50", "m100", false}, Case{"m0", "m50", true}}) {
    SCOPED_TRACE(c.first.toStdString());
    inserted.clear();
    viewport->position = 0;
    vm->onScrolled();
    EXPECT_TRUE(waitUntil([&] { return !vm->loadingOlder(); }));
    settle(*repo);
    ASSERT_EQ(inserted.size(), 1);
    // The signal's arguments are the parent, the first and the last row: one insert of rows 0 to
    // 49.
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 49);
    // A copy, because the model's rows are built again below and compared with these.
    const QList<ChatThreadRow> rows = vm->messages()->rows();
    ASSERT_GE(rows.size(), 51);
    EXPECT_EQ(rows[0].message.id, c.first);
    EXPECT_TRUE(rows[0].showDaySeparator);
    EXPECT_EQ(rows[50].message.id, c.wasFirst);
    EXPECT_EQ(rows[50].showDaySeparator, c.wasFirstOpensADay);
    EXPECT_EQ(rows[50].dayLabel, c.wasFirstOpensADay ? QStringLiteral("Сегодня") : QString());
    // The rows are the ones made all anew.
    vm->search()->setQuery(QStringLiteral("текст"));
    // Every text here matches the query, so neither step takes rows out and the remove spy can
    // still be expected empty after the loop.
    vm->search()->setQuery(QString());
    EXPECT_EQ(vm->messages()->rows(), rows);
  }
  EXPECT_EQ(vm->messages()->rows().first().dayLabel, QStringLiteral("Вчера"));
  EXPECT_TRUE(removed.isEmpty());
  EXPECT_TRUE(moved.isEmpty());
  EXPECT_TRUE(reset.isEmpty());
}

TEST_F(ChatThreadViewModelTest, AnActiveSearchShowsMatchesOnlyAndLoadsNothingAtTheTop) {
  // Numbering from 10 keeps a plain "текст 1" out of the matches. The texts run from 10 to 58.
  storeMessages(49, a->userId, now(), 10);
  LocalMessageRecord deleted;
  deleted.id = QStringLiteral("deleted");
  deleted.chatId = chatId;
  deleted.senderId = b->userId;
  deleted.createdAtMillis = now() - 10 * minute;
  // Deleted for everyone, the row is still held, unlike one deleted for me, but has no text to
  // match. It makes the banner's total 50 and not 49.
  deleted.isDeletedForAll = true;
  runTask(localDb->insertMessage(deleted));
  openThread();
  ASSERT_EQ(vm->heldCount(), 50);
  // The spaces around the query and its capitals must make no difference.
  vm->search()->setQuery(QStringLiteral("  ТЕКСТ 1 "));
  // "текст 1" matches 10 to 19.
  EXPECT_EQ(vm->displayedCount(), 10);
  EXPECT_EQ(vm->search()->bannerText(),
            QStringLiteral("Поиск: совпадений 10 из ") + QString::number(vm->heldCount()));
  viewport->position = 0;
  vm->onScrolled();
  // Checked without waiting, since a page that starts to load raises the flag within onScrolled.
  EXPECT_FALSE(vm->loadingOlder());
  vm->search()->setQuery(QString());
  EXPECT_EQ(vm->displayedCount(), vm->heldCount());
  EXPECT_TRUE(vm->search()->bannerText().isEmpty());
}

// ---- Live updates ----

TEST_F(ChatThreadViewModelTest, ALiveMessageIsOneRowInsertAndTheViewFollows) {
  storeMessages(30, a->userId, now() - 60 * minute);
  openThread();
  viewport->position = 0;  // the reader scrolled up; a new message still follows
  QSignalSpy inserts(vm->messages(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removes(vm->messages(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy resets(vm->messages(), &QAbstractItemModel::modelReset);

  // A bot's reply: plain text, readable at once (the engine asks the
  // repository whether the chat is a bot's).
  makeBotChat(*b, chatId);
  repo->attachSyncEngine();
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  runTask(b->api->sendMessage(chatId, QStringLiteral("привет"), "bot-plain-utf8-v1", "bot", "none", id));
  // Stores the reply and returns its id without the view-model taking part; the event emitted
  // below is what tells the thread.
  const QStringList ids = runTask(cloud->syncChatMessages(chatId));
  ASSERT_EQ(ids.size(), 1);
  ChatMessageSyncEvent event{chatId, ids};
  emit source->chatMessageSync(event);
  EXPECT_TRUE(waitUntil([&] { return vm->heldCount() == 31; }));
  viewport->frames(3);
  // One insert with no remove or reset shows that the existing rows were left alone and not
  // rebuilt.
  EXPECT_EQ(inserts.count(), 1);
  EXPECT_EQ(removes.count(), 0);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(vm->messages()->rows().last().message.text, QStringLiteral("привет"));
  EXPECT_TRUE(viewport->atLatest());

  // Another chat's event changes nothing.
  ChatMessageSyncEvent other{QStringLiteral("другой"), ids};
  emit source->chatMessageSync(other);
  settle(*repo);
  EXPECT_EQ(vm->heldCount(), 31);
}

// A call log that comes after the opening (the app just started) puts its
// calls below the newest message: a reader at the latest item follows them
// down, one who scrolled up stays where he is.
TEST_F(ChatThreadViewModelTest, CallsThatComeAfterTheOpeningAreFollowedFromTheLatestItemOnly) {
  struct Case {
    const char* name;
    double fromLatest;  // where the reader is, in pixels above the latest item
    bool follows;
  };
  // The limit for following lies between 119 and 200 pixels above the end, as the dragging test
  // further down shows: 100 is inside it and 400 outside.
  const Case cases[] = {
      {"at the latest item", 0, true},
      {"just above it", 100, true},
      {"scrolled up", 400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chatId = QStringLiteral("chat-") + QString::number(qHash(QString::fromUtf8(c.name)));
    storeChat(chatId, QStringLiteral("Борис"), std::nullopt, now());
    storeMessages(30, a->userId, now() - 10 * minute);
    calls.clear();
    openThread();
    ASSERT_TRUE(viewport->atLatest());
    if (c.fromLatest > 0) {
      // The scroll event must arrive while the finger is down to count as the reader's own. At 0
      // no event is sent, so that case keeps the following state the opening left.
      viewport->dragging = true;
      viewport->position = viewport->maxExtent() - c.fromLatest;
      vm->onScrolled();
      viewport->dragging = false;
    }
    const double before = viewport->position;

    // One to three minutes old, and so below the messages, which end ten minutes back.
    for (int i = 0; i < 3; ++i)
      calls << callEntry(QStringLiteral("call_%1").arg(i), now() - (3 - i) * minute);
    emit source->chatSynced(chatId);
    EXPECT_TRUE(waitUntil([&] { return vm->heldCount() == 33; }));
    viewport->frames(4);
    if (c.follows) {
      EXPECT_TRUE(viewport->atLatest()) << viewport->position << " of " << viewport->maxExtent();
    } else {
      // Rows added below don't move what is above them, so the position must be exactly the same.
      EXPECT_EQ(viewport->position, before);
    }
    vm->close();
  }
}

TEST_F(ChatThreadViewModelTest, AnUndecryptablePlaceholderNeverReplacesAReadableMessage) {
  storeMessages(2, b->userId, now());
  openThread();
  ChatMessage pending;
  pending.id = QStringLiteral("p1");
  pending.chatId = chatId;
  pending.senderId = b->userId;
  pending.createdAt = localTimeFromMillis(now() + minute);
  pending.isPendingDecrypt = true;
  // A minute later than m1, the pending message takes index 2, which the checks below rely on.
  vm->appendOrUpdateMessage(pending);

  const auto failed = [&](const QString& id, const QString& chat) {
    ChatMessage message;
    message.id = id;
    message.chatId = chat;
    message.senderId = b->userId;
    message.isSystem = true;
    message.text = QStringLiteral("Не удалось расшифровать сообщение");
    // Each failure keeps the time of the row it would replace. With another time the row could
    // move, and the checks by index would look at the wrong message.
    message.createdAt = id == "p1" ? pending.createdAt : vm->heldMessages().first().createdAt;
    return message;
  };
  DecryptedChatMessages otherChat{QStringLiteral("другой"), {failed("m0", QStringLiteral("другой"))}};
  // The id m0 exists in this chat too, so the chat id alone must keep this batch out.
  emit source->messagesDecrypted(otherChat);
  EXPECT_EQ(vm->heldMessages().first().text, QStringLiteral("текст 0"));

  // One batch with both outcomes: m0 is readable already and keeps its text, while p1 had nothing
  // to show and takes the failure notice.
  DecryptedChatMessages batch{chatId, {failed("m0", chatId), failed("p1", chatId)}};
  emit source->messagesDecrypted(batch);
  ASSERT_EQ(vm->heldCount(), 3);
  EXPECT_EQ(vm->heldMessages()[0].text, QStringLiteral("текст 0"));
  EXPECT_FALSE(vm->heldMessages()[0].isSystem);
  EXPECT_TRUE(vm->heldMessages()[2].isSystem);
  EXPECT_FALSE(vm->heldMessages()[2].isPendingDecrypt);
  EXPECT_EQ(vm->messages()->rows()[2].message.text, QStringLiteral("Не удалось расшифровать сообщение"));
}

// A message sent here carries this computer's time until the server's is
// stored; by then its stored form is the local copy, read anew as a
// placeholder. Read again, by a reload or by its id, it is one readable row
// at the server's time, after the message Борис sent meanwhile.
TEST_F(ChatThreadViewModelTest, AnOwnMessageThatTakesTheServersTimeMovesThereAsOneReadableRow) {
  storeRow(chatId, QStringLiteral("own"), a->userId, "[plain]" + envelopeOf(QStringLiteral("моё")),
           now() - 3 * minute);
  storeRow(chatId, QStringLiteral("peer"), b->userId, "[plain]" + envelopeOf(QStringLiteral("его")),
           now() - 2 * minute);
  openThread();
  ASSERT_EQ(heldIds(), (QStringList{"own", "peer"}));

  struct Read {
    const char* how;
    std::function<void()> run;
  };
  const std::vector<Read> reads = {
      {"the chat reloaded", [&] { runTask(vm->loadMessages()); }},
      {"its id synced",
       [&] {
         ChatMessageSyncEvent event{chatId, {QStringLiteral("own")}};
         emit source->chatMessageSync(event);
       }},
  };
  // A minute ago, which is after the peer's message at two minutes. The second round adds ten
  // seconds: the order is right by then, so the changed time is what shows that the row was read
  // again.
  qint64 serverMillis = now() - minute;
  for (const Read& read : reads) {
    SCOPED_TRACE(read.how);
    runTask(localDb->updateMessageCreatedAt(chatId, QStringLiteral("own"), serverMillis));
    // Puts the stored text into the local-copy form, which comes back as a placeholder when read;
    // the readable text must survive that.
    runTask(localDb->updateMessageCiphertext(
        chatId, QStringLiteral("own"),
        localCopy(chatId, QStringLiteral("own"), envelopeOf(QStringLiteral("моё")))));
    read.run();
    settle(*repo);
    EXPECT_TRUE(waitUntil([&] {
      return heldIds() == (QStringList{"peer", "own"});
    })) << heldIds().join(' ').toStdString();
    // Had the row been added at its new place without leaving the old one, there would be three.
    ASSERT_EQ(vm->heldCount(), 2);
    EXPECT_EQ(vm->heldMessages().last().text, QStringLiteral("моё"));
    EXPECT_EQ(vm->heldMessages().last().createdAt, localTimeFromMillis(serverMillis));
    serverMillis += 10'000;
  }
}

TEST_F(ChatThreadViewModelTest,
       NoticesForAllChatsGiveOneForcedSyncAfterTheLastAndThisChatsNoticeOnlyReloads) {
  storeMessages(3, a->userId, now());
  openThread();
  ASSERT_EQ(source->syncs(), 0);
  // Notices come at 0, 100 and 200 ms and the wait of 350 ms starts anew with each, so the sync is
  // due at 550. The clock stands at 549 after the next step; a wait counted from the first notice
  // would have fired at 350.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) clock.advance(std::chrono::milliseconds(100));
    emit source->chatSynced(std::nullopt);
  }
  clock.advance(std::chrono::milliseconds(349));
  processEvents();
  EXPECT_EQ(source->syncs(), 0);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(waitUntil([&] { return source->syncs() == 1; }));
  settle(*repo);
  // Three notices must not leave further syncs behind them.
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(source->syncs(), 1);

  storeMessages(1, b->userId, now(), 3);
  // A notice that names this chat means its messages are stored already: the new row is read from
  // the store and the server isn't asked again.
  emit source->chatSynced(chatId);
  EXPECT_TRUE(waitUntil([&] { return vm->heldCount() == 4; }));
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(source->syncs(), 1);
}

TEST_F(ChatThreadViewModelTest, AnOwnMessageShownAtOnceStaysUntilStoredAndIsReplacedInPlace) {
  storeMessages(3, a->userId, now() - minute);
  openThread();
  viewport->position = 0;
  ChatMessage sending = repo->optimisticTextMessage(chatId, QStringLiteral("own-1"), QStringLiteral("ещё"),
                                                    std::nullopt, std::nullopt);
  vm->appendOrUpdateMessage(sending);
  viewport->frames(3);
  EXPECT_TRUE(viewport->atLatest());
  // A reload takes its rows from the store, which doesn't know own-1; dropping what is missing
  // there would make the message vanish while it is being sent.
  runTask(vm->loadMessages());  // not stored yet: still held
  EXPECT_TRUE(heldIds().contains(QStringLiteral("own-1")));

  sending.deliveryStatus = MessageDeliveryStatus::sent;
  viewport->position = 0;
  QSignalSpy inserts(vm->messages(), &QAbstractItemModel::rowsInserted);
  // The same id again, now sent: the held row is replaced, so no insert is signalled, but the view
  // still goes to the latest message.
  vm->appendOrUpdateMessage(sending);
  viewport->frames(3);
  EXPECT_EQ(inserts.count(), 0);
  EXPECT_EQ(vm->heldCount(), 4);
  EXPECT_TRUE(viewport->atLatest());
  vm->removeMessageFromList(QStringLiteral("own-1"));
  EXPECT_EQ(vm->heldCount(), 3);
}

// ---- The unread focus and scrolling to a message ----

TEST_F(ChatThreadViewModelTest, TheOldestUnreadMessageIsBroughtEighteenPercentDown) {
  struct Case {
    const char* name;
    int ownFirst;
    int incoming;
    int held;
    QString target;
  };
  // The first page is m10 to m59. In the first case it holds m40, the oldest from B, so 50 stay
  // held. In the second B wrote all 60 and m0 lies before the page, so the remaining ten are
  // loaded as well.
  const Case cases[] = {
      {"in the first page: no page loads", 40, 20, 50, "m40"},
      {"one page back", 0, 60, 60, "m0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chatId = QStringLiteral("chat-") + QString::number(qHash(QString::fromUtf8(c.name)));
    storeChat(chatId, QStringLiteral("Борис"), std::nullopt, now());
    const qint64 end = now() - 60 * minute;
    // Ends one minute before B's first row, so the two runs join without a gap or an overlap. With
    // ownFirst 0 nothing is stored.
    storeMessages(c.ownFirst, a->userId, end - c.incoming * minute);
    storeMessages(c.incoming, b->userId, end, c.ownFirst);
    openThread();
    EXPECT_EQ(vm->heldCount(), c.held);
    // The focus is used up once its message has been brought into view.
    EXPECT_EQ(vm->reading()->unreadFocusMessageId(), std::nullopt);
    ASSERT_GE(viewport->broughtRow, 0);
    EXPECT_EQ(vm->messages()->rows()[viewport->broughtRow].message.id, c.target);
    EXPECT_DOUBLE_EQ(viewport->broughtAlignment, 0.18);
    // The row's top less 18% of the viewport's height. For m0 at row 0 that is negative, so the
    // position stops at 0.
    EXPECT_DOUBLE_EQ(viewport->position,
                     std::max(0.0, viewport->broughtRow * FakeViewport::rowHeight - 0.18 * viewport->height));
    vm->close();
  }
}

TEST_F(ChatThreadViewModelTest, AfterAFailedPageTheThreadStillFollowsNewMessages) {
  storeMessages(60, b->userId, now() - 60 * minute);
  // Set before the opening, because the oldest unread row, m0, lies outside the first page and the
  // opening itself asks for the older one.
  source->failOlderPages = true;
  openThread();
  // The focus must be given up when the page fails; left in place, it would hold the view back
  // from new messages.
  EXPECT_EQ(vm->reading()->unreadFocusMessageId(), std::nullopt);
  EXPECT_FALSE(vm->loadingOlder());
  EXPECT_TRUE(viewport->atLatest());

  viewport->position = 0;
  postFromB(QStringLiteral("новое"));
  const QStringList ids = runTask(cloud->syncChatMessages(chatId));
  ChatMessageSyncEvent event{chatId, ids};
  emit source->chatMessageSync(event);
  EXPECT_TRUE(waitUntil([&] { return vm->heldCount() == 51; }));
  viewport->frames(3);
  EXPECT_TRUE(viewport->atLatest());
}

TEST_F(ChatThreadViewModelTest, AMessageWithoutABubbleEndsWithTheEstimatedJumpAfterTwentyFourFrames) {
  storeMessages(40, a->userId, now());
  // Half a minute off the messages' times, so it falls between m18 and m19, at row 19 of 41.
  calls << callEntry(QStringLiteral("call_1"), now() - 20 * minute - 30'000);
  openThread();
  const int row = vm->messages()->indexOf(QStringLiteral("call_1"));
  ASSERT_GT(row, 0);
  vm->reading()->scrollToMessage(QStringLiteral("call_1"));
  // Following the end would pull the view away from the message being sought.
  EXPECT_FALSE(vm->reading()->stickToBottom());
  // After 24 tries the search is still waiting; the frames that follow give up and make the
  // estimated jump.
  viewport->frames(24);
  EXPECT_TRUE(viewport->framesPending());
  viewport->frames(2);
  EXPECT_FALSE(viewport->framesPending());
  EXPECT_EQ(viewport->broughtRow, -1);
  // The row's share of the way down, here 19 of 40, applied to the scrollable length.
  const double expected = double(row) / double(vm->messages()->rowCount() - 1) * viewport->maxExtent();
  EXPECT_DOUBLE_EQ(viewport->position, expected);

  // A message with a bubble is brought into view, animated after the first try.
  viewport->position = 0;
  vm->reading()->scrollToMessage(QStringLiteral("m35"));
  viewport->frames(2);
  EXPECT_EQ(viewport->broughtRow, vm->messages()->indexOf(QStringLiteral("m35")));
  // An id not shown goes to the latest message.
  vm->reading()->scrollToMessage(QStringLiteral("nowhere"));
  viewport->frames(5);
  EXPECT_TRUE(vm->reading()->stickToBottom());
  EXPECT_TRUE(viewport->atLatest());
}

TEST_F(ChatThreadViewModelTest, ALaterJumpSupersedesAnEarlierOneAndDraggingDecidesFollowing) {
  storeMessages(30, a->userId, now());
  openThread();
  // Compared with its value before, since the opening may already have raised it.
  const int before = vm->reading()->scrollGeneration();
  vm->reading()->jumpToLatest();
  vm->reading()->jumpToLatest();
  EXPECT_EQ(vm->reading()->scrollGeneration(), before + 2);
  viewport->position = 0;
  const int jumps = viewport->jumps;
  viewport->frames(4);
  EXPECT_EQ(viewport->jumps - jumps, 3);  // the earlier jump stopped; the later one jumps three frames

  viewport->dragging = true;
  viewport->position = viewport->maxExtent() - 200;
  vm->onScrolled();
  EXPECT_FALSE(vm->reading()->stickToBottom());
  // From 200 to 119 pixels above the end, still dragging: coming back near it is enough to follow
  // again, without reaching it.
  viewport->position = viewport->maxExtent() - 119;
  vm->onScrolled();
  EXPECT_TRUE(vm->reading()->stickToBottom());
}

// Rows laid out as the view reaches the end move that end: the jump to the
// latest message goes on while it moves, and stops when the reader scrolls.
TEST_F(ChatThreadViewModelTest, TheJumpToTheLatestFollowsAMovingEndUntilTheReaderScrolls) {
  storeMessages(30, a->userId, now());
  openThread();
  // Uses up frames left from the opening, so that the jumps counted below belong to this test's
  // own request.
  viewport->frames(40);
  ASSERT_FALSE(viewport->framesPending());
  const int jumps = viewport->jumps;
  vm->reading()->jumpToLatest();
  for (int frame = 0; frame < 6; ++frame) {
    viewport->frame();
    // A lower viewport makes the scrollable length longer, so the end has moved by the next frame
    // and another jump is needed: six frames, six jumps.
    viewport->height -= 10;
  }
  EXPECT_EQ(viewport->jumps - jumps, 6);
  viewport->dragging = true;
  // The drag is noticed at the next frame, which makes no jump and asks for no more frames.
  viewport->frame();
  EXPECT_EQ(viewport->jumps - jumps, 6);
  EXPECT_FALSE(viewport->framesPending());

  // An end that stays put gets the three jumps only.
  viewport->dragging = false;
  const int steady = viewport->jumps;
  vm->reading()->jumpToLatest();
  viewport->frames(10);
  EXPECT_EQ(viewport->jumps - steady, 3);
  EXPECT_TRUE(viewport->atLatest());
}

// ---- Header ----

TEST_F(ChatThreadViewModelTest, PresenceIsRefreshedEveryThirtySecondsInDirectChatsOnly) {
  openThread();
  settle(*repo);
  // The opening makes the first refresh itself, without waiting for the interval.
  EXPECT_EQ(source->presenceRefreshes, 1);
  clock.advance(std::chrono::seconds(30));
  settle(*repo);
  EXPECT_EQ(source->presenceRefreshes, 2);
  EXPECT_TRUE(vm->header()->showCallButtons());
  EXPECT_EQ(vm->header()->presenceLabel(), QStringLiteral("не в сети"));
  vm->close();

  chatId = QStringLiteral("group_1");
  storeChat(chatId, QStringLiteral("Группа"), std::nullopt, now(), true);
  openThread();
  clock.advance(std::chrono::seconds(30));
  settle(*repo);
  // The count carries over from the direct chat. Still 2, it shows that the group refreshed
  // neither at its opening nor after thirty seconds, and that the closed thread's timer has
  // stopped.
  EXPECT_EQ(source->presenceRefreshes, 2);
  EXPECT_FALSE(vm->header()->showCallButtons());
  // A group's header counts its members instead of a presence.
  EXPECT_EQ(vm->header()->presenceLabel(), QStringLiteral("группа"));
}

TEST_F(ChatThreadViewModelTest, DaySeparatorsFollowTheLocalCalendarDayOfTheSentTime) {
  // Times are set from local noon, well away from midnight, so no row slips into a neighbouring
  // day.
  const QDateTime today = QDateTime::fromMSecsSinceEpoch(now()).toLocalTime();
  const qint64 todayNoon = QDateTime(today.date(), QTime(12, 0)).toMSecsSinceEpoch();
  storeRow(chatId, "y1", a->userId, "[plain]" + envelopeOf("вчера 1"), todayNoon - 24 * 60 * minute);
  storeRow(chatId, "y2", a->userId, "[plain]" + envelopeOf("вчера 2"), todayNoon - 23 * 60 * minute);
  storeRow(chatId, "t1", a->userId, "[plain]" + envelopeOf("сегодня"), todayNoon);
  clock.setNowMicros((todayNoon + 60 * minute) * 1000);
  openThread();
  const QList<ChatThreadRow>& rows = vm->messages()->rows();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_TRUE(rows[0].showDaySeparator);
  EXPECT_EQ(rows[0].dayLabel, QStringLiteral("Вчера"));
  EXPECT_FALSE(rows[1].showDaySeparator);
  // t1 comes 23 hours after y2, less than a full day, and still opens a new one: the calendar date
  // decides, not the time between.
  EXPECT_TRUE(rows[2].showDaySeparator);
  EXPECT_EQ(rows[2].dayLabel, QStringLiteral("Сегодня"));
  EXPECT_TRUE(rows[2].isOwn);
  EXPECT_TRUE(rows[2].canEdit);
}

}  // namespace lumex::test
