// The chat list's source over a real chats repository against the loopback
// server: the listings, the archive and pin toggles, deletion, the device
// snapshot, and the preview notice passed on.
#include <QSignalSpy>

#include "app/chats_repository_list_source.h"
#include "chats_repository_fixture.h"
#include "support/run_task.h"

namespace lumex::test {

namespace {

class ChatListSourceTest : public ChatsRepositoryFixture {};

// Reduces a listing to its ids in order, so one comparison checks which chats are listed, how many
// and in what order.
QStringList ids(const QList<ChatSummary>& chats) {
  QStringList out;
  for (const ChatSummary& chat : chats) out << chat.id;
  return out;
}

}  // namespace

TEST_F(ChatListSourceTest, ListsTogglesAndDeletesThroughTheRepository) {
  int pulls = 0;
  ChatsRepositoryListSource::Hooks hooks;
  // The counter shows that the source's pull runs the hook. It is captured by reference, so
  // `pulls` has to outlive `source`.
  hooks.syncChatsPull = [&pulls]() -> QCoro::Task<> {
    ++pulls;
    co_return;
  };
  ChatsRepositoryListSource source(*repo, hooks);
  const QString chatId = openDirectChat();

  EXPECT_EQ(ids(runTask(source.listChats(false))), QStringList{chatId});
  EXPECT_EQ(ids(runTask(source.listChats(true))), QStringList{chatId});
  EXPECT_TRUE(runTask(source.listArchivedChats()).isEmpty());
  EXPECT_EQ(source.peerUserIdForChat(chatId), repo->peerUserIdForChat(chatId));

  runTask(source.togglePinned(chatId));
  EXPECT_TRUE(runTask(source.listChats(false)).first().isPinned);
  runTask(source.toggleMuted(chatId));
  EXPECT_TRUE(runTask(source.listChats(false)).first().isMuted);

  // The same call archives and restores: the chat leaves the main listing for the archived one,
  // and the second toggle brings it back.
  runTask(source.toggleArchived(chatId));
  EXPECT_TRUE(runTask(source.listChats(false)).isEmpty());
  EXPECT_EQ(ids(runTask(source.listArchivedChats())), QStringList{chatId});
  runTask(source.toggleArchived(chatId));
  EXPECT_EQ(ids(runTask(source.listChats(false))), QStringList{chatId});

  runTask(source.syncChatsPull());
  EXPECT_EQ(pulls, 1);
  // Searched before the row exists, so the single hit below can only come from the row stored
  // next.
  EXPECT_TRUE(runTask(source.searchChatContent(QStringLiteral("что-то"))).isEmpty());
  storeRow(chatId, "m1", b->userId, "[plain]" + envelopeOf("Нашёл что-то"), 1'700'000'000'000);
  // The query is in capitals and the stored text is not, so a hit needs matching that ignores case
  // in Cyrillic too. The snippet is the bare body, without the [plain] mark or the envelope around
  // it.
  const QList<ChatSearchHit> hits = runTask(source.searchChatContent(QStringLiteral("ЧТО-ТО")));
  ASSERT_EQ(hits.size(), 1);
  EXPECT_EQ(hits[0].chatId, chatId);
  EXPECT_EQ(hits[0].snippet, QStringLiteral("Нашёл что-то"));
  settle(*repo);

  runTask(source.deleteChat(chatId));
  settle(*repo);
  EXPECT_TRUE(runTask(source.listChats(false)).isEmpty());
}

TEST_F(ChatListSourceTest, TheSnapshotAndThePreviewNoticeComeFromTheRepository) {
  ChatsRepositoryListSource source(*repo);
  const QString chatId = openDirectChat();
  const QList<ChatSummary> listed = runTask(source.listChats(false));
  // Written through the repository and read back through the source, so both have to use the same
  // snapshot.
  runTask(repo->persistDeviceChatListCache(listed));
  const std::optional<QList<ChatSummary>> cached = runTask(source.readDeviceCachedChatList());
  ASSERT_TRUE(cached);
  EXPECT_EQ(ids(*cached), QStringList{chatId});

  QSignalSpy previews(&source, &ChatListSource::chatPreviewsUpdated);
  // Emitted by hand on the repository while the spy listens on the source: a count of one means
  // the notice is passed on exactly once.
  emit repo->chatPreviewsUpdated();
  EXPECT_EQ(previews.count(), 1);
  // Without hooks the registry's steps do nothing and the pull ends at once.
  source.ensureCloudCallbacks();
  source.scheduleHeavyStartupTasksOnce();
  runTask(source.syncChatsPull());
}

}  // namespace lumex::test
