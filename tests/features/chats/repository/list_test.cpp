// The chat list: order, what is left out, previews as shown and refreshed,
// unread counts and the saved snapshot.

#include <QSignalSpy>

#include "chats_repository_fixture.h"
#include "core/crypto/chat_crypto_service.h"
#include "features/chats/domain/message_envelope.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

// Runs the repository's chat list against rows written straight into the local database. Each test
// stores chats and messages with the helpers, lists them with runTask, and compares the summaries
// or the rows left behind. Listing answers at once and may start preview work in the background,
// so tests call settle before they read refreshed values or count signals. Row times are offsets
// from the fixture's clock, which keeps order and read marks predictable.
class ChatsRepositoryListTest : public ChatsRepositoryFixture {
 protected:
  // Hides the fixture's longer version and passes the id for both of its first two arguments, so a
  // test names a chat with one string.
  void storeChat(const QString& id, std::optional<QString> preview, qint64 updatedAt, bool isGroup = false) {
    ChatsRepositoryFixture::storeChat(id, id, std::move(preview), updatedAt, isGroup);
  }

  // A message of `sender` with that body; notices are stored as they are.
  LocalMessageRecord storeMessage(const QString& chatId, const QString& id, const QString& sender,
                                  const QString& body, qint64 createdAt) {
    // Other bodies go through envelopeOf and localCopy with the same chat and message id as the
    // row they are stored in.
    const QString stored =
        sender == ChatsRepository::systemSenderId ? body : localCopy(chatId, id, envelopeOf(body));
    return storeRow(chatId, id, sender, stored, createdAt);
  }

  static QStringList idsOf(const QList<ChatSummary>& list) {
    QStringList ids;
    for (const ChatSummary& summary : list) ids.append(summary.id);
    return ids;
  }

  // The pointer leads into the caller's list and dies with it, so look the chat up again after
  // listing anew. An id that is not listed gives nullptr, and the tests dereference the result
  // directly.
  static const ChatSummary* find(const QList<ChatSummary>& list, const QString& id) {
    for (const ChatSummary& summary : list) {
      if (summary.id == id) return &summary;
    }
    return nullptr;
  }
};

TEST_F(ChatsRepositoryListTest, PinnedFirstThenNewestAndHiddenAndArchivedChatsLeftOut) {
  const qint64 now = clock.nowMillis();
  // A full day old (86,400,000 ms), so without the pin it would come last.
  storeChat("old-pinned", QStringLiteral("a"), now - 86'400'000);
  storeChat("new", QStringLiteral("b"), now);
  storeChat("middle", QStringLiteral("c"), now - 1000);
  // A group whose members are not known here is listed all the same.
  storeChat("group_alone", QStringLiteral("заметки"), now - 200, true);
  storeChat("group_team", QStringLiteral("d"), now - 500, true);
  storeChat("hidden", QStringLiteral("e"), now);
  storeChat("archived", QStringLiteral("f"), now);
  // Loaded first, so the direct inserts below are made on metadata that has already been read.
  runTask(repo->loadChatMetadata());
  repo->metadata().groupParticipants.insert("group_team", {"+1", "+2"});
  repo->metadata().hiddenChats.insert("hidden");
  runTask(repo->toggleArchived("archived"));
  repo->togglePinned("old-pinned");

  const QList<ChatSummary> listed = runTask(repo->listChats(false));
  // After the pinned chat the ages are 0, 200, 500 and 1000 ms. "hidden" and "archived" are as
  // recent as "new", so they would stand near the top if they were not left out.
  EXPECT_EQ(idsOf(listed), (QStringList{"old-pinned", "new", "group_alone", "group_team", "middle"}));
  EXPECT_TRUE(listed[0].isPinned);
  EXPECT_EQ(listed[3].avatar, QStringLiteral("👥"));
  EXPECT_EQ(idsOf(runTask(repo->listArchivedChats())), QStringList{"archived"});

  // The saved list never holds archived chats, and keeps the list's order.
  restartApp();
  // Read after a restart, so the list comes from what was saved and not from the memory of the
  // earlier repository.
  const auto snapshot = runTask(repo->readDeviceCachedChatList());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(idsOf(*snapshot), idsOf(listed));
}

TEST_F(ChatsRepositoryListTest, PreviewsAreShownHonestlyAndStaleOnesRefreshedInTheBackground) {
  const QString chatId = openDirectChat();
  const qint64 now = clock.nowMillis();
  // A local copy in the place of a preview: the list must show the neutral word and not this
  // stored form.
  const QString leaked = localCopy(chatId, "x", envelopeOf("секрет"));
  storeChat(chatId, leaked, now - 5000);
  storeMessage(chatId, "m1", b->userId, "Привет\nмир", now - 2000);
  storeChat("syncing", QStringLiteral("Синхронизация…"), now - 9000);
  storeChat("wire", QStringLiteral("{\"alg\":\"aes\",\"iv\":\"x\"}"), now - 9000);

  // Both spies are attached before listing, so no signal of the background refresh is missed.
  QSignalSpy refreshed(repo.get(), &ChatsRepository::chatPreviewRefreshed);
  QSignalSpy updated(repo.get(), &ChatsRepository::chatPreviewsUpdated);
  QList<ChatSummary> listed = runTask(repo->listChats());
  EXPECT_EQ(find(listed, chatId)->lastMessagePreview, QStringLiteral("Сообщение"));
  EXPECT_EQ(find(listed, "syncing")->lastMessagePreview, std::nullopt);
  EXPECT_EQ(find(listed, "wire")->lastMessagePreview, QStringLiteral("Сообщение"));
  settle(*repo);
  // One signal for each of the three stored previews that could not be shown as they were.
  EXPECT_EQ(refreshed.count(), 3);
  EXPECT_EQ(updated.count(), 3);

  listed = runTask(repo->listChats());
  const ChatSummary* chat = find(listed, chatId);
  EXPECT_EQ(chat->lastMessagePreview, QStringLiteral("Привет мир"));
  // The time moves with the preview, from the row's now - 5000 to the message's now - 2000.
  EXPECT_EQ(chat->updatedAt->toMSecsSinceEpoch(), now - 2000);
  // Chats without messages get no preview and keep their time.
  EXPECT_EQ(find(listed, "wire")->lastMessagePreview, std::nullopt);
  EXPECT_EQ(find(listed, "wire")->updatedAt->toMSecsSinceEpoch(), now - 9000);
  settle(*repo);
  EXPECT_EQ(refreshed.count(), 5);  // the two empty chats stay without a preview and are tried again
}

TEST_F(ChatsRepositoryListTest,
       AStartPlaceholderIsReplacedOnceAMessageArrivesAndDeletedMessagesLeaveNoPreview) {
  const qint64 now = clock.nowMillis();
  const QString chatId = openDirectChat();
  storeChat(chatId, QStringLiteral("Начните переписку"), now - 10'000);
  runTask(repo->listChats());
  settle(*repo);
  // With no message to replace it, the placeholder stays in the row even after the background work
  // is done.
  EXPECT_EQ(runTask(localDb->listChats())[0].lastMessagePreview, QStringLiteral("Начните переписку"));

  storeMessage(chatId, "m1", b->userId, "[media:videoNote] fileId:v1", now - 1000);
  runTask(repo->listChats());
  settle(*repo);
  EXPECT_EQ(runTask(localDb->listChats())[0].lastMessagePreview, QStringLiteral("Видеосообщение"));

  // The only message is gone from the local rows before the repository handles the deletion, so it
  // finds nothing else to preview.
  runTask(localDb->deleteMessageForMe(chatId, "m1"));
  runTask(repo->applyMessageDeletedForAll(chatId, "m1"));
  const LocalChatRecord chat = runTask(localDb->listChats())[0];
  EXPECT_EQ(chat.lastMessagePreview, std::nullopt);
  // The chat keeps the time of the deleted message and does not fall back to now - 10'000, so it
  // holds its place in the list.
  EXPECT_EQ(chat.updatedAtMillis, now - 1000);
  // The link from the chat to its preview's message must go too, or it would name a deleted
  // message.
  EXPECT_FALSE(repo->metadata().previewSourceMsgId.contains(chatId));
}

TEST_F(ChatsRepositoryListTest, UnreadCountsOnlyOthersVisibleMessagesAfterTheReadMark) {
  const QString chatId = openDirectChat();
  const qint64 now = clock.nowMillis();
  storeChat(chatId, QStringLiteral("x"), now);
  storeMessage(chatId, "before-mark", b->userId, "старое", now - 10'000);
  storeMessage(chatId, "in-1", b->userId, "1", now - 3000);
  storeMessage(chatId, "in-2", b->userId, "2", now - 2000);
  storeMessage(chatId, "own", a->userId, "мой", now - 1500);
  storeMessage(chatId, "notice", ChatsRepository::systemSenderId, "[system] Чат создан", now - 1400);
  storeMessage(chatId, "in-deleted", b->userId, "3", now - 1000);
  runTask(localDb->deleteMessageForAll(chatId, "in-deleted"));
  runTask(repo->loadChatMetadata());
  // The mark falls between "before-mark" (now - 10'000) and "in-1" (now - 3000). Of the five later
  // messages, the own one, the notice and the deleted one do not count, which leaves two.
  repo->metadata().lastReadAt.insert(chatId, now - 5000);

  // Without enrichment nothing is counted yet.
  EXPECT_EQ(runTask(repo->listChats(false))[0].unreadCount, 0);
  EXPECT_EQ(runTask(repo->listChats())[0].unreadCount, 2);
  // The count worked out by the enriched call above is now given without enrichment too.
  EXPECT_EQ(runTask(repo->listChats(false))[0].unreadCount, 2);
  EXPECT_EQ(runTask(repo->listUnreadIncomingMessageIds(chatId)), (QStringList{"in-1", "in-2"}));
  settle(*repo);

  repo->setForegroundChat(chatId);
  EXPECT_EQ(runTask(repo->listChats())[0].unreadCount, 0);
  // Cleared first, so the zero checked below does not depend on the chat being open.
  repo->setForegroundChat(std::nullopt);
  runTask(repo->markChatAsRead(chatId));
  settle(*repo);
  EXPECT_EQ(runTask(repo->listChats())[0].unreadCount, 0);
}

TEST_F(ChatsRepositoryListTest, PreviewTextsOfBodies) {
  struct Case {
    QString body;
    QString preview;
  };
  // Two UTF-16 units in a QString. After 119 letters it would fill units 120 and 121 and cross the
  // limit of 120; after 118 it ends exactly at 120 and stays.
  const QString emoji = QStringLiteral("😀");
  // The ellipsis comes on top of the limit: 121 letters become 120 plus "…", while exactly 120
  // stay untouched.
  const Case cases[] = {
      {QString(121, u'a'), QString(120, u'a') + QStringLiteral("…")},
      {QString(120, u'a'), QString(120, u'a')},
      {QStringLiteral("  строка\nвторая \n"), QStringLiteral("строка вторая")},
      // An emoji across the cut is dropped whole rather than split in half.
      {QString(119, u'a') + emoji + QStringLiteral("b"), QString(119, u'a') + QStringLiteral("…")},
      {QString(118, u'a') + emoji + QStringLiteral("b"), QString(118, u'a') + emoji + QStringLiteral("…")},
      {QStringLiteral("[media:voice] 12 fileId:v|k:a"), QStringLiteral("Голосовое")},
      {QStringLiteral("[media:videoNote] fileId:v"), QStringLiteral("Видеосообщение")},
      {QStringLiteral("[media:video] fileId:v"), QStringLiteral("Видео")},
      {QStringLiteral("[media:photos] fileId:a fileId:b"), QStringLiteral("Фото")},
      {QStringLiteral("{\"contact\":{\"phone\":\"+1\"}}"), QStringLiteral("Контакт")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChatsRepositoryTestAccess::preview(c.body), c.preview) << c.body.toStdString();
  }
}

}  // namespace
}  // namespace lumex::test
