// "Send now" from the scheduled list through the real repository to the
// loopback server: "Отправлено" only for an item that went out, the
// failure's text for one that did not (it stays listed).
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "chats_repository_fixture.h"
#include "features/chats/data/scheduled_messages_service.h"
#include "support/run_task.h"
#include "ui/thread/scheduled_messages_view_model.h"

namespace lumex::test {
namespace {

// Schedules an item through the real service, sends it at once from the list's view-model and
// compares the snack, the service's state for the item and the list. The store feeds the service
// and the service feeds the screen, so they are built in that order and the screen is taken down
// first. The chat and its peer are set up before anything is scheduled.
class ScheduledSendNowTest : public ChatsRepositoryFixture {
 protected:
  void SetUp() override {
    ChatsRepositoryFixture::SetUp();
    // A failed assertion here skips the rest of SetUp and the test body, but TearDown still runs;
    // that is why it checks the service before waiting on it.
    ASSERT_TRUE(filesDir.isValid());
    store = std::make_unique<ScheduledMessagesStore>(preferences, filesDir.filePath("documents"), clock);
    service = std::make_unique<ScheduledMessagesService>(*store, repo.get(), clock);
    runTask(service->bindToUser(a->userId, false));
    chatId = openDirectChat();
    runTask(repo->ensureDirectChatPeerResolved(chatId, bPhone));
    screen = std::make_unique<ScheduledMessagesViewModel>(service.get());
    screen->setChatId(chatId);
  }
  void TearDown() override {
    screen.reset();
    if (service) {
      // The service holds a raw pointer to the repository, so its background work has to end
      // before the service goes, and both before the base TearDown.
      EXPECT_TRUE(waitUntil([&] { return !service->hasBackgroundWork(); }));
    }
    service.reset();
    ChatsRepositoryFixture::TearDown();
  }

  // Fills in the chat and the time itself, overwriting what the draft had. The time is an hour
  // ahead, so the item is not due and leaves only through sendItemNow. The id is read from the end
  // of the store's list, where the new item is expected.
  QString schedule(ScheduledChatMessage draft) {
    draft.chatId = chatId;
    draft.sendAt = clock.nowUtc().addSecs(3600).toLocalTime();
    runTask(service->schedule(draft));
    clock.advance(std::chrono::milliseconds(1));
    return store->items().last().id;
  }

  QTemporaryDir filesDir;
  std::unique_ptr<ScheduledMessagesStore> store;
  std::unique_ptr<ScheduledMessagesService> service;
  std::unique_ptr<ScheduledMessagesViewModel> screen;
  QString chatId;
};

TEST_F(ScheduledSendNowTest, SentSaysSoAndLeavesTheList) {
  const QString id = schedule({.text = "не дожидаясь"});
  ASSERT_EQ(screen->items().size(), 1);
  QSignalSpy snacks(screen.get(), &ScheduledMessagesViewModel::snack);
  runTask(screen->sendItemNow(id));
  ASSERT_EQ(snacks.size(), 1);
  EXPECT_EQ(snacks[0][0].toString(), "Отправлено");
  // The service still knows the state of an item that has left the list.
  EXPECT_EQ(service->stateOf(id), ScheduledItemState::sent);
  EXPECT_TRUE(screen->items().isEmpty());
}

TEST_F(ScheduledSendNowTest, AFailedSendShowsItsFailureAndStaysListed) {
  const QString path = filesDir.filePath("report.pdf");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("file bytes");
  file.close();
  const QString id = schedule(
      {.kind = ScheduledPayloadKind::document, .localPaths = {path}, .displayFileName = "report.pdf"});
  // One 500 at the upload request is enough: the document cannot go out without its upload.
  failPath("POST", "/v1/files/presign-upload", 500, "boom", 1);
  QSignalSpy snacks(screen.get(), &ScheduledMessagesViewModel::snack);
  runTask(screen->sendItemNow(id));
  ASSERT_EQ(snacks.size(), 1);
  // The exact wording is left open: it must be some text, and not the one for success.
  EXPECT_NE(snacks[0][0].toString(), "Отправлено");
  EXPECT_FALSE(snacks[0][0].toString().isEmpty());
  EXPECT_EQ(service->stateOf(id), ScheduledItemState::failed);
  ASSERT_EQ(screen->items().size(), 1);
  // The same id: the item stayed, it was not scheduled anew.
  EXPECT_EQ(screen->items().first().id, id);
}

}  // namespace
}  // namespace lumex::test
