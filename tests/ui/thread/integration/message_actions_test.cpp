// The actions on one message of an open thread over the real chats
// repository against the loopback server, with B's device as the peer:
// deleting for everybody within the author's 48 hours, forwarding only to
// another chat, retrying and then cancelling a message whose send failed,
// reactions within the server's size rule, and pins.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTimer>
#include <QUuid>

#include "app/chats_repository_list_source.h"
#include "app/chats_repository_thread_source.h"
#include "chats_repository_fixture.h"
#include "fake_viewport.h"
#include "features/chats/data/chat_media_sender.h"
#include "support/run_task.h"
#include "ui/thread/chat_thread_view_model.h"
#include "ui/thread/message_action_view_model.h"

namespace lumex::test {
namespace {

using std::chrono::milliseconds;

// Drives the message actions over a thread opened on the real repository and checks each outcome
// from several sides: the rows the thread holds, the stored row, the server's request counts and
// the snack texts. SetUp prepares the direct chat, the two sources and the picker. A test usually
// stores its messages first and then calls openThread, which builds the view-models, the viewport
// and the snack spy. That spy hears the actions object alone, so the picker's and the thread's
// snacks need spies of their own.
class MessageActionsTest : public ChatsRepositoryFixture {
 protected:
  void SetUp() override {
    ChatsRepositoryFixture::SetUp();
    repo->attachSyncEngine();
    chatId = openDirectChat();
    runTask(repo->ensureDirectChatPeerResolved(chatId, bPhone));
    source =
        std::make_unique<ChatsRepositoryThreadSource>(*repo, *cloud, ChatsRepositoryThreadSource::Hooks{});
    chats = std::make_unique<ChatsRepositoryListSource>(*repo);
    picker = std::make_unique<PickChatViewModel>(*chats, clock);
  }

  void TearDown() override {
    // The order follows the raw pointers. The actions point to the thread and the picker, so they
    // go first. The thread is closed and the repository settled while both still exist. The tester
    // watches the thread's model and goes before it; the viewport goes after the thread that
    // points to it. The checks allow for a test that never opened a thread or has already dropped
    // it.
    actions.reset();
    if (vm) vm->close();
    if (repo) settle(*repo);
    tester.reset();
    vm.reset();
    viewport.reset();
    picker.reset();
    chats.reset();
    source.reset();
    ChatsRepositoryFixture::TearDown();
  }

  // May be called again in one test, once the actions and the thread of the previous round are
  // gone; the tester, viewport and spy are then simply replaced.
  void openThread() {
    vm = std::make_unique<ChatThreadViewModel>(*source, clock);
    vm->setChatId(chatId);
    vm->setTitle(QStringLiteral("Борис"));
    // Attached before open(), so the row changes made while loading are checked too. In Fatal mode
    // a broken model rule aborts the run instead of failing one expectation.
    tester = std::make_unique<QAbstractItemModelTester>(
        vm->messages(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    viewport = std::make_unique<FakeViewport>(*vm->messages());
    vm->setViewport(viewport.get());
    vm->open();
    EXPECT_TRUE(waitUntil([&] { return !vm->bootstrapRunning(); }));
    settle(*repo);
    // A frame's callback may ask for another frame, so this runs until nothing waits. The limit of
    // 60 ends the loop if the requests never stop.
    for (int i = 0; i < 60 && viewport->framesPending(); ++i) viewport->frame();
    actions = std::make_unique<MessageActionViewModel>();
    actions->setThread(vm.get());
    actions->setPicker(picker.get());
    // A new spy for each new actions object: the snack count starts at zero after every
    // openThread.
    snacks = std::make_unique<QSignalSpy>(actions.get(), &MessageActionViewModel::snack);
  }

  // Returns the id also when the server refused the POST: the message then exists as unsent, which
  // the retry tests rely on. The id is empty if no message came back at all.
  QString sendText(const QString& text) {
    const auto sent = runTask(repo->sendTextMessage(chatId, text));
    EXPECT_TRUE(sent.has_value());
    settle(*repo);
    return sent ? sent->id : QString();
  }

  // Looks in the thread's loaded messages, not in the store, and returns a copy. Call it again
  // after an action to see the change.
  std::optional<ChatMessage> held(const QString& id) const {
    for (const ChatMessage& message : vm->heldMessages()) {
      if (message.id == id) return message;
    }
    return std::nullopt;
  }

  QStringList snackTexts() const {
    QStringList texts;
    for (const QList<QVariant>& call : *snacks) texts << call[0].toString();
    return texts;
  }

  QString messagesPath() const { return "/v1/chats/" + chatId + "/messages"; }

  QString chatId;
  std::unique_ptr<ChatsRepositoryThreadSource> source;
  std::unique_ptr<ChatsRepositoryListSource> chats;
  std::unique_ptr<PickChatViewModel> picker;
  std::unique_ptr<ChatThreadViewModel> vm;
  std::unique_ptr<FakeViewport> viewport;
  std::unique_ptr<QAbstractItemModelTester> tester;
  std::unique_ptr<MessageActionViewModel> actions;
  std::unique_ptr<QSignalSpy> snacks;
};

// ---- Deleting for everybody ----

TEST_F(MessageActionsTest, DeletionForEverybodyIsTheAuthorsForExactlyFortyEightHours) {
  struct Case {
    const char* name;
    bool own;
    milliseconds age;
    bool deleted;
  };
  // 48 hours are 172,800,000 ms. The first case sits exactly on that limit and is still allowed;
  // the second, at 172,800,001 ms, is refused.
  const milliseconds window = std::chrono::hours(48);
  const Case cases[] = {
      {"own, exactly 48 h old", true, window, true},
      {"own, 48 h and 1 ms old", true, window + milliseconds(1), false},
      {"someone else's, fresh", false, milliseconds(0), false},
  };
  QStringList ids;
  for (const Case& c : cases) {
    if (c.own) {
      ids << sendText(QString::fromUtf8(c.name));
    } else {
      const QString id = QStringLiteral("theirs");
      // Written as a row with B's user id as its author, so no send by B is needed.
      storeRow(chatId, id, b->userId, "[plain]" + envelopeOf(QStringLiteral("чужое")), clock.nowMillis());
      ids << id;
    }
    // Keeps the messages from being created at the same moment of the test clock.
    clock.advance(milliseconds(1));
  }
  // Each case's age is measured from its own creation.
  for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const qint64 createdAt = storedRow(chatId, ids[i]).createdAtMillis;
    // The clock takes microseconds, hence the factor 1000. It is set outright rather than
    // advanced, so for the third case, with age 0, it goes back by about 48 hours.
    clock.setNowMicros((createdAt + c.age.count()) * 1000);
    // Opened only after the clock is set, so the thread lives entirely at the age under test.
    openThread();
    ASSERT_TRUE(held(ids[i]).has_value());
    // Counted as a difference, so only the DELETE calls of this attempt matter.
    const int deletesBefore = requestCount("DELETE", messagesPath() + "/" + ids[i]);
    runTask(actions->deleteForAll(ids[i]));
    EXPECT_EQ(storedRow(chatId, ids[i]).isDeletedForAll, c.deleted);
    ASSERT_TRUE(held(ids[i]).has_value());
    EXPECT_EQ(held(ids[i])->isDeletedForAll, c.deleted);
    EXPECT_EQ(snackTexts(),
              c.deleted ? QStringList() : QStringList{MessageActionViewModel::deleteForAllRefusedText});
    // A refusal is the author's rule, not the server's: nothing was asked.
    EXPECT_EQ(requestCount("DELETE", messagesPath() + "/" + ids[i]) - deletesBefore, c.deleted ? 1 : 0);
    // The actions point to the thread, so they are dropped before it. The next round opens a fresh
    // one.
    actions.reset();
    vm->close();
    vm.reset();
  }
}

// ---- Forwarding ----

TEST_F(MessageActionsTest, AMessageIsNeverForwardedIntoItsOwnChat) {
  const QString id = sendText(QStringLiteral("перешли меня"));
  openThread();
  const int postsBefore = requestCount("POST", messagesPath());

  // The open chat is the only one: there is nowhere else to send it.
  runTask(actions->forwardMessage(id));
  // Having no other chat is not reported by the actions. The picker says so through its own
  // signal, which is why the call is repeated below with a spy on the picker.
  EXPECT_EQ(snacks->size(), 0);
  QSignalSpy pickerSnacks(picker.get(), &PickChatViewModel::snack);
  runTask(actions->forwardMessage(id));
  ASSERT_EQ(pickerSnacks.size(), 1);
  EXPECT_EQ(pickerSnacks[0][0].toString(), PickChatViewModel::noChatsText);
  EXPECT_FALSE(picker->chatAnswer());

  // With another chat listed, the sheet offers that one only; an answer
  // naming the open chat anyway sends nothing.
  storeChat(QStringLiteral("other"), QStringLiteral("Вера"), std::nullopt, clock.nowMillis());
  QStringList offered;
  // The signal also comes when the question is withdrawn; chatAnswer() is then null and there is
  // nothing to read. The zero timer puts the answer off until this signal has been fully
  // delivered, and it fires while runTask below is waiting.
  QObject::connect(picker.get(), &PickChatViewModel::chatAskedChanged, picker.get(), [&] {
    if (!picker->chatAnswer()) return;
    for (const ForwardChatOption& option : picker->chats()->rows()) offered << option.id;
    // Answered as a tap would be: once the sheet is up.
    QTimer::singleShot(0, picker.get(), [&] { picker->chatAnswer()->answer(chatId); });
  });
  runTask(actions->forwardMessage(id));
  EXPECT_EQ(offered, QStringList{QStringLiteral("other")});
  EXPECT_EQ(picker->chatSheetTitle(), PickChatViewModel::messageSheetTitle);
  EXPECT_EQ(snackTexts(), QStringList{MessageActionViewModel::forwardSameChatText});
  EXPECT_EQ(requestCount("POST", messagesPath()), postsBefore);
  // Still just the original message: the refused forward left no local copy either.
  EXPECT_EQ(runTask(localDb->countChatMessages(chatId)), 1);
  // The repository refuses it as well.
  const std::optional<ChatMessage> message = held(id);
  ASSERT_TRUE(message.has_value());
  EXPECT_FALSE(runTask(repo->mediaSender().forwardChatMessage(chatId, *message, chatId)));
}

// ---- Unsent messages ----

TEST_F(MessageActionsTest, AnUnsentMessageIsRetriedAndThenCancelled) {
  // Without a count the fault stays until clearFaults(), so the first send and the retry both get
  // the 503.
  failPath("POST", messagesPath(), 503, "unavailable");
  const QString id = sendText(QStringLiteral("не дойду"));
  openThread();
  ASSERT_TRUE(held(id).has_value());
  EXPECT_TRUE(held(id)->isUnsent);

  // Sent again while the server still refuses: still unsent, and the thread
  // says why.
  QSignalSpy threadSnacks(vm.get(), &ChatThreadViewModel::snack);
  // Takes no id: it retries what is unsent in the thread, not one chosen message.
  runTask(actions->retryUnsent());
  settle(*repo);
  EXPECT_TRUE(waitUntil([&] { return threadSnacks.size() == 1; }));
  // Waits, because the flag may change while the retry is under way; what counts is where it ends.
  EXPECT_TRUE(waitUntil([&] { return held(id) && held(id)->isUnsent; }));

  // Cancelled: it leaves the thread and the store and is never sent.
  runTask(actions->cancelUnsent(id));
  EXPECT_FALSE(held(id).has_value());
  // The row can still be read after the cancel, marked as deleted for me.
  EXPECT_TRUE(storedRow(chatId, id).isDeletedForMe);
  EXPECT_FALSE(repo->isUnsent(id));
  // With the server accepting again, one more retry would deliver the message if anything still
  // had it queued.
  clearFaults();
  runTask(actions->retryUnsent());
  settle(*repo);
  EXPECT_EQ(requestCount("POST", messagesPath()), 0);
  EXPECT_TRUE(server->storedMessages(chatId).empty());
  EXPECT_FALSE(held(id).has_value());
}

TEST_F(MessageActionsTest, ARetryThatGetsThroughShowsTheMessageSent) {
  // The last argument limits the fault to one request: the first send fails and the retry goes
  // through.
  failPath("POST", messagesPath(), 503, "unavailable", 1);
  const QString id = sendText(QStringLiteral("со второго раза"));
  openThread();
  ASSERT_TRUE(held(id) && held(id)->isUnsent);
  runTask(actions->retryUnsent());
  settle(*repo);
  // Looked up by the id it had while unsent, so the message must keep its id through the retry.
  EXPECT_TRUE(waitUntil([&] {
    return held(id) && !held(id)->isUnsent && held(id)->deliveryStatus == MessageDeliveryStatus::sent;
  }));
  // Exactly one copy on the server: the failed attempt must not leave a second one.
  EXPECT_EQ(server->storedMessages(chatId).size(), 1u);
}

// ---- Reactions ----

TEST_F(MessageActionsTest, AReactionOverTheSizeRuleIsRefusedWithATextAndNeverShown) {
  const QString id = sendText(QStringLiteral("реагируйте"));
  openThread();
  const QString reactionsPath = messagesPath() + "/" + id + "/reactions";
  struct Case {
    const char* name;
    QString emoji;
    bool fits;
  };
  // "👨‍👩‍👧‍👦" is one emoji of 11 code units.
  const Case cases[] = {
      {"17 code units", QString(17, QChar(u'a')), false},
      {"16 code units", QString(16, QChar(u'b')), true},
      {"a family of 11 code units", QString::fromUtf8("👨‍👩‍👧‍👦"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one thread and one message, so snacks of the previous case are cleared and
    // the calls are counted as a difference.
    snacks->clear();
    QSignalSpy changes(vm->messages(), &QAbstractItemModel::dataChanged);
    const int callsBefore = requestCount("PATCH", reactionsPath);
    runTask(actions->toggleReaction(id, c.emoji));
    ASSERT_TRUE(held(id).has_value());
    EXPECT_EQ(held(id)->reactions.contains(c.emoji), c.fits);
    EXPECT_EQ(requestCount("PATCH", reactionsPath) - callsBefore, c.fits ? 1 : 0);
    if (c.fits) {
      EXPECT_TRUE(snacks->isEmpty());
    } else {
      EXPECT_EQ(snackTexts(), QStringList{MessageActionViewModel::reactionTooLongText});
      // Not even for a moment.
      EXPECT_EQ(changes.size(), 0);
    }
  }
}

TEST_F(MessageActionsTest, AReactionTogglesAndOneTheServerNeverGotIsUndoneWithAText) {
  const QString id = sendText(QStringLiteral("ставь"));
  openThread();
  const QString thumb = QStringLiteral("👍");
  // Called without runTask: the held message changes before the call returns. A reaction maps its
  // emoji to the ids of those who gave it, and the key goes away with the last id.
  actions->applyOptimisticReaction(id, thumb);
  EXPECT_EQ(held(id)->reactions.valueOr(thumb, {}), QStringList{a->userId});
  actions->applyOptimisticReaction(id, thumb);
  EXPECT_FALSE(held(id)->reactions.contains(thumb));

  runTask(actions->toggleReaction(id, thumb));
  EXPECT_EQ(held(id)->reactions.valueOr(thumb, {}), QStringList{a->userId});
  runTask(actions->toggleReaction(id, thumb));
  EXPECT_FALSE(held(id)->reactions.contains(thumb));
  EXPECT_TRUE(snacks->isEmpty());

  // Neither the reaction call nor the changed message reaches the server.
  failPath("PATCH", messagesPath() + "/" + id + "/reactions", 503, "unavailable");
  // Both ways to the server have to fail; with just the reactions path broken, the changed message
  // could still carry the reaction there.
  failPath("PATCH", messagesPath() + "/" + id, 503, "unavailable");
  runTask(actions->toggleReaction(id, QStringLiteral("🔥")));
  settle(*repo);
  EXPECT_TRUE(waitUntil([&] { return held(id) && !held(id)->reactions.contains(QStringLiteral("🔥")); }));
  // The undo has to reach the stored row as well as the row on screen.
  EXPECT_EQ(storedRow(chatId, id).ciphertext.contains(QStringLiteral("🔥")), false);
  ASSERT_EQ(snacks->size(), 1);
  EXPECT_FALSE(snackTexts().first().isEmpty());
}

// ---- Pins ----

TEST_F(MessageActionsTest, APinShowsInTheBannerUntilUnpinnedOrItsMessageIsGone) {
  const QString first = sendText(QStringLiteral("встреча в 10:00\nне опаздывать"));
  const QString second = sendText(QStringLiteral("адрес: ул. Ленина, 1"));
  openThread();
  EXPECT_EQ(vm->pinned()->text(), QString());

  runTask(actions->pinMessage(first));
  // The banner is one line, so the line break in the message becomes a space.
  EXPECT_EQ(vm->pinned()->text(), QStringLiteral("встреча в 10:00 не опаздывать"));
  EXPECT_TRUE(actions->isPinned(first));
  runTask(actions->unpin());
  EXPECT_EQ(vm->pinned()->text(), QString());
  EXPECT_FALSE(actions->isPinned(first));

  // A message gone for me or for everybody takes its pin along.
  runTask(actions->pinMessage(first));
  // No unpin call here: the deletion alone must clear the banner.
  runTask(actions->deleteForMe(first));
  EXPECT_EQ(vm->pinned()->text(), QString());
  runTask(actions->pinMessage(second));
  EXPECT_EQ(vm->pinned()->text(), QStringLiteral("адрес: ул. Ленина, 1"));
  // The message is A's own and was just sent, so the 48-hour rule lets the deletion through
  // without a snack.
  runTask(actions->deleteForAll(second));
  EXPECT_EQ(vm->pinned()->text(), QString());
  EXPECT_TRUE(snacks->isEmpty());
}

}  // namespace
}  // namespace lumex::test
