// Per-chat list state: mute, pin, archive, delete, notification and call
// previews, the chat list cached on the device, the account switch and the
// wipe.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include "chats_repository_fixture.h"
#include "core/crypto/chat_crypto_service.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/local_chat_file.h"
#include "features/chats/domain/message_envelope.h"
#include "platform/secure_storage.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

class ChatsRepositoryStateTest : public ChatsRepositoryFixture {
 protected:
  // Binds the file and the stores to A, as the start of a session does.
  void bindToA() {
    runTask(localDb->switchUser(a->userId));
    runTask(repo->prepareForAccountSwitch(a->userId));
  }

  QStringList silentChatIds() const {
    return preferences.getStringList(ChatMetadataStore::silentChatIdsKey).value_or(QStringList{"<absent>"});
  }

  QStringList listedIds(const QList<ChatSummary>& list) const {
    QStringList ids;
    for (const ChatSummary& summary : list) ids.append(summary.id);
    return ids;
  }

  // Chats of A's file, of which the list shows kListed, newest first: one
  // is archived and one hidden.
  const QStringList kListed{"c-new", "c-old"};
  void storeListedAndUnlistedChats() {
    bindToA();
    storeChat("c-new", "Новый", QStringLiteral("привет"), 3000);
    storeChat("c-old", "Старый", QStringLiteral("пока"), 1000);
    storeChat("c-archived", "В архиве", QStringLiteral("…"), 4000);
    storeChat("c-hidden", "Скрытый", QStringLiteral("…"), 5000);
    storeRow("c-new", "m1", b->userId, "[plain]" + envelopeOf("привет"), 3000);
    runTask(repo->toggleArchived("c-archived"));
    repo->metadata().hiddenChats.insert("c-hidden");
    repo->metadata().save();
  }

  // A first start, or one after an update: no chat list saved by an earlier one.
  void restartWithoutSavedList() {
    restartApp();
    for (const QString& key : preferences.keys())
      if (key.startsWith("chat_list_snapshot.")) preferences.remove(key);
  }
};

QCoro::Task<> readCachedListInto(ChatsRepository& repository,
                                 std::shared_ptr<std::optional<std::optional<QList<ChatSummary>>>> into) {
  std::optional<QList<ChatSummary>> list = co_await repository.readDeviceCachedChatList();
  into->emplace(std::move(list));
}

TEST_F(ChatsRepositoryStateTest, ArchivingUnpinsAndTheArchivedSetSilencesPush) {
  runTask(repo->loadChatMetadata());
  repo->togglePinned("c1");
  runTask(repo->toggleArchived("c1"));
  EXPECT_TRUE(repo->isChatArchived("c1"));
  EXPECT_FALSE(repo->isChatPinned("c1"));
  runTask(repo->toggleArchived("c2"));
  runTask(repo->muteChat("c3"));
  runTask(repo->muteChat("c3"));
  EXPECT_EQ(silentChatIds(), (QStringList{"c1", "c2"}));
  EXPECT_TRUE(ChatMetadataStore::isChatSilentForPush(preferences, "c1"));
  EXPECT_FALSE(ChatMetadataStore::isChatSilentForPush(preferences, "c3"));
  EXPECT_FALSE(ChatMetadataStore::isChatSilentForPush(preferences, ""));
  EXPECT_TRUE(repo->isChatMuted("c3"));

  runTask(repo->toggleArchived("c1"));
  EXPECT_FALSE(repo->isChatArchived("c1"));
  EXPECT_FALSE(repo->isChatPinned("c1"));
  EXPECT_EQ(silentChatIds(), QStringList{"c2"});
  runTask(repo->toggleMuted("c3"));
  EXPECT_FALSE(repo->isChatMuted("c3"));

  // Muted and archived survive a restart; pinned does not.
  repo->togglePinned("c2");
  runTask(repo->toggleMuted("c4"));
  auto restarted = makeRepository();
  runTask(restarted->loadChatMetadata());
  EXPECT_TRUE(restarted->isChatArchived("c2"));
  EXPECT_TRUE(restarted->isChatMuted("c4"));
  EXPECT_FALSE(restarted->isChatPinned("c2"));
}

TEST_F(ChatsRepositoryStateTest, AfterAnAccountSwitchTheCachedListNeverShowsThePreviousUsersChats) {
  bindToA();
  const QString chatId = openDirectChat();
  repo->togglePinned(chatId);
  runTask(repo->listChats(false));
  auto cached = runTask(repo->readDeviceCachedChatList());
  ASSERT_TRUE(cached);
  EXPECT_EQ(listedIds(*cached), QStringList{chatId});

  RemoteSessionArgs other;
  other.userId = QStringLiteral("u-carol");
  other.phone = QStringLiteral("+79990000003");
  other.accessToken = QStringLiteral("t");
  runTask(a->auth->saveRemoteSession(other));
  runTask(repo->prepareForAccountSwitch(other.userId));

  EXPECT_EQ(runTask(repo->readDeviceCachedChatList()), std::nullopt);
  EXPECT_FALSE(repo->isChatPinned(chatId));
  EXPECT_EQ(repo->ownId(), other.userId);
  EXPECT_FALSE(preferences.contains(repo->chatListSnapshot().key()));

  // Switching back finds A's own snapshot under A's scope.
  runTask(a->auth->setActiveAccount(a->userId));
  runTask(repo->prepareForAccountSwitch(a->userId));
  cached = runTask(repo->readDeviceCachedChatList());
  ASSERT_TRUE(cached);
  EXPECT_EQ(listedIds(*cached), QStringList{chatId});
}

// Every text and text list in the preferences that holds `part`, by key.
QStringList preferencesHolding(const Preferences& preferences, const QString& part) {
  QStringList keys;
  for (const QString& key : preferences.keys()) {
    const QString text = preferences.getString(key).value_or(QString()) +
                         preferences.getStringList(key).value_or(QStringList()).join(QLatin1Char('\n'));
    if (text.contains(part)) keys.append(key);
  }
  return keys;
}

TEST_F(ChatsRepositoryStateTest, TheSavedListIsSealedAndAnOlderPlainOneIsSealedOnceWithoutLoss) {
  storeListedAndUnlistedChats();
  runTask(repo->listChats(false));
  // The previews of the newest messages are not readable in the preferences.
  ASSERT_TRUE(preferences.contains(repo->chatListSnapshot().key()));
  EXPECT_EQ(preferencesHolding(preferences, QStringLiteral("привет")), QStringList());
  EXPECT_EQ(preferencesHolding(preferences, QStringLiteral("Новый")), QStringList());

  // The next start shows it at once, previews included.
  restartApp();
  runTask(repo->prepareForAccountSwitch(a->userId));
  auto cached = runTask(repo->readDeviceCachedChatList());
  ASSERT_TRUE(cached);
  EXPECT_EQ(listedIds(*cached), kListed);
  EXPECT_EQ(cached->first().lastMessagePreview, QStringLiteral("привет"));

  // A list an earlier version kept in plain is shown once and kept sealed.
  const QString plainKey = repo->chatListSnapshot().plainKey();
  const QString sealedKey = repo->chatListSnapshot().key();
  preferences.remove(sealedKey);
  preferences.setString(
      plainKey, QStringLiteral(R"([{"id":"c-old","title":"Старый","lastMessagePreview":"старое превью"}])"));
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    restartApp();
    runTask(repo->prepareForAccountSwitch(a->userId));
    cached = runTask(repo->readDeviceCachedChatList());
    ASSERT_TRUE(cached);
    EXPECT_EQ(listedIds(*cached), QStringList{"c-old"});
    EXPECT_EQ(cached->first().lastMessagePreview, QStringLiteral("старое превью"));
    EXPECT_FALSE(preferences.contains(plainKey));
    EXPECT_TRUE(preferences.contains(sealedKey));
    EXPECT_EQ(preferencesHolding(preferences, QStringLiteral("старое превью")), QStringList());
  }

  // A sealed list that no longer opens is not shown: the start goes on
  // without it.
  QString damaged = preferences.getString(sealedKey).value_or(QString());
  ASSERT_GT(damaged.size(), 40);
  damaged[30] = damaged[30] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
  for (const QString& stored : {damaged, damaged.left(20), QStringLiteral("not base64 !"), QString()}) {
    preferences.setString(sealedKey, stored);
    restartApp();
    runTask(repo->prepareForAccountSwitch(a->userId));
    EXPECT_EQ(runTask(repo->readDeviceCachedChatList()), std::nullopt);
  }
}

// A start with no saved list (the first one, or one after an update) shows
// the chats at the head of the local file while its messages still load;
// the store's own reading replaces them.
TEST_F(ChatsRepositoryStateTest, WithoutASnapshotTheListShowsTheFilesChatsBeforeTheMessagesAreRead) {
  storeListedAndUnlistedChats();
  const QString path = LocalChatFile::existingPathForUser(supportDir.path(), a->userId);

  for (const bool damagedTail : {false, true}) {
    SCOPED_TRACE(damagedTail);
    restartWithoutSavedList();
    // The metadata is read and A's file bound, but the store has not read it.
    runTask(repo->prepareForAccountSwitch(a->userId));
    runTask(localDb->switchUser(a->userId));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    if (damagedTail) {
      const qsizetype last = bytes.size() - LocalChatFile::tagSize - 1;
      bytes[last] = static_cast<char>(bytes[last] ^ 1);
      LocalChatFile::writeAtomically(path, bytes);
    }

    const auto ahead = runTask(repo->readDeviceCachedChatList());
    ASSERT_TRUE(ahead);
    EXPECT_EQ(listedIds(*ahead), kListed);
    EXPECT_EQ(ahead->first().lastMessagePreview, QStringLiteral("привет"));
    // Nothing was written: a process killed now finds all as it was.
    EXPECT_FALSE(localDb->openStore());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    file.close();
    EXPECT_FALSE(preferences.contains(repo->chatListSnapshot().key()));

    const QList<ChatSummary> listed = runTask(repo->listChats(false));
    if (damagedTail) {
      // The file failed its check: set aside, and its rows shown no more.
      EXPECT_TRUE(listed.isEmpty());
      EXPECT_FALSE(QFileInfo::exists(path));
      const QFileInfo info(path);
      EXPECT_EQ(info.dir().entryList({info.fileName() + ".unreadable-*"}).size(), 1);
    } else {
      EXPECT_EQ(listedIds(listed), kListed);
    }
  }
}

// The start-up's own order: binding the account starts the metadata read
// and the file's open, and the chat list asks while the open is pending.
TEST_F(ChatsRepositoryStateTest, WhileTheStartUpOpensTheFileTheListShowsItsChatsButNotArchivedOrHiddenOnes) {
  storeListedAndUnlistedChats();
  restartWithoutSavedList();
  runTask(localDb->switchUser(a->userId));
  holdPassphrases = true;
  auto prepare = repo->prepareForAccountSwitch(a->userId);
  auto ahead = std::make_shared<std::optional<std::optional<QList<ChatSummary>>>>();
  auto reading = readCachedListInto(*repo, ahead);
  // The store's open asked for the passphrase first, the read ahead next:
  // that one goes on while the open still waits.
  ASSERT_TRUE(waitUntil([&] { return heldPassphrases.size() == 2; }));
  const std::coroutine_handle<> readAhead = heldPassphrases.back();
  heldPassphrases.pop_back();
  readAhead.resume();
  ASSERT_TRUE(waitUntil([&] { return ahead->has_value(); }));
  EXPECT_FALSE(localDb->openStore());
  ASSERT_TRUE(**ahead);
  EXPECT_EQ(listedIds(***ahead), kListed);
  releasePassphrases();
  runTask(std::move(prepare));
  EXPECT_EQ(listedIds(runTask(repo->listChats(false))), kListed);
}

TEST_F(ChatsRepositoryStateTest,
       WithoutASnapshotAKeyThatCannotBeFetchedGivesNoEarlyRowsAndTheListingReportsIt) {
  storeListedAndUnlistedChats();
  restartWithoutSavedList();
  runTask(repo->prepareForAccountSwitch(a->userId));
  runTask(localDb->switchUser(a->userId));
  failPassphrases = true;
  EXPECT_EQ(runTask(repo->readDeviceCachedChatList()), std::nullopt);
  EXPECT_THROW(runTask(repo->listChats(false)), SecureStorageError);
  failPassphrases = false;
  EXPECT_EQ(listedIds(runTask(repo->listChats(false))), kListed);
}

TEST_F(ChatsRepositoryStateTest, WipingEmptiesTheFileTheMetadataAndTheSnapshot) {
  bindToA();
  const QString chatId = openDirectChat();
  runTask(repo->toggleArchived("c-archived"));
  runTask(repo->listChats(false));
  runTask(repo->clearLocalSensitiveData());
  EXPECT_EQ(silentChatIds(), QStringList());
  EXPECT_FALSE(repo->isChatArchived("c-archived"));
  EXPECT_EQ(runTask(repo->readDeviceCachedChatList()), std::nullopt);
  EXPECT_TRUE(runTask(localDb->listChats()).isEmpty());
  EXPECT_FALSE(repo->metadata().lastReadAt.contains(chatId));
}

TEST_F(ChatsRepositoryStateTest, DeletingAChatHidesItAndLeavesOnlyGroupsOnTheServer) {
  const QString direct = openDirectChat();
  const QString group = QStringLiteral("group_g1");
  storeChat(group, "Группа", QStringLiteral("hi"), clock.nowMillis(), true);
  runTask(repo->loadChatMetadata());
  repo->metadata().groupParticipants.insert(group, {"+1", "+2", "+3"});
  repo->metadata().lastReadAt.insert(group, 5);
  repo->togglePinned(group);
  storeRow(group, "g-m1", b->userId, "[plain]" + envelopeOf("x"), clock.nowMillis());

  runTask(repo->deleteChat(group));
  runTask(repo->deleteChat(direct));
  EXPECT_EQ(requestCount("POST", "/v1/chats/groups/group_g1/leave"), 1);
  EXPECT_EQ(requestCount("POST", "/v1/chats/groups/" + direct + "/leave"), 0);
  EXPECT_TRUE(repo->isChatHidden(group));
  EXPECT_TRUE(repo->isChatHidden(direct));
  EXPECT_FALSE(repo->isChatPinned(group));
  EXPECT_FALSE(repo->metadata().lastReadAt.contains(group));
  EXPECT_FALSE(repo->metadata().groupParticipants.contains(group));
  EXPECT_EQ(runTask(localDb->countChatMessages(group)), 0);
  EXPECT_TRUE(runTask(repo->listChats(false)).isEmpty());
  // Hidden survives the restart, so the server's list does not bring it back.
  auto restarted = makeRepository();
  runTask(restarted->loadChatMetadata());
  EXPECT_TRUE(restarted->isChatHidden(group));
}

TEST_F(ChatsRepositoryStateTest, NotificationPreviewsPreferReadableTextAndNeverFail) {
  const QString chatId = openDirectChat();
  ParsedEnvelope poll;
  poll.body = QStringLiteral("опрос");
  poll.poll = PollEnvelope{QStringLiteral("Куда идём?"), {"A", "B"}, {}};
  const qint64 now = clock.nowMillis();
  storeRow(chatId, "poll", b->userId, localCopy(chatId, "poll", MessageEnvelopeCodec::encodeV1(poll)), now);
  storeRow(chatId, "text", b->userId, localCopy(chatId, "text", envelopeOf("  Привет  ")), now);
  storeRow(chatId, "voice", b->userId, localCopy(chatId, "voice", envelopeOf("[media:voice] 3 fileId:v")),
           now);
  storeRow(chatId, "broken", b->userId,
           QStringLiteral("{\"alg\":\"x\",\"kid\":\"k\",\"iv\":\"i\",\"ct\":\"c\"}"), now);
  storeRow(chatId, "notice", ChatsRepository::systemSenderId, "[system] " + QString(130, u'я'), now);
  storeRow(chatId, "json", b->userId, localCopy(chatId, "json", envelopeOf("{\"ciphertext\":\"x\"}")), now);

  struct Case {
    const char* name;
    std::optional<QString> stored;
    const char* messageId;
    std::optional<QString> expected;
  };
  const QString clipped = QString(120, u'я') + QStringLiteral("…");
  const Case cases[] = {
      {"usable chat preview, no message", QStringLiteral("Как дела"), "", QStringLiteral("Как дела")},
      {"placeholder chat preview, no message", QStringLiteral("Новое сообщение"), "", std::nullopt},
      {"poll behind a placeholder", QStringLiteral("Новое сообщение"), "poll",
       QStringLiteral("Опрос: Куда идём?")},
      {"text trimmed", std::nullopt, "text", QStringLiteral("Привет")},
      {"voice", std::nullopt, "voice", QStringLiteral("Голосовое")},
      {"undecryptable falls back to the chat", QStringLiteral("Прошлое"), "broken",
       QStringLiteral("Прошлое")},
      {"undecryptable without a chat preview", std::nullopt, "broken", std::nullopt},
      {"system notice clipped", std::nullopt, "notice", clipped},
      {"ciphertext-looking text is useless", QStringLiteral("{\"alg\":\"x\"}"), "json", std::nullopt},
      {"missing message", QStringLiteral("Синхронизация…"), "missing", std::nullopt},
  };
  for (const Case& c : cases) {
    storeChat(chatId, "Борис", c.stored, clock.nowMillis());
    EXPECT_EQ(runTask(repo->previewForNotification(chatId, QString::fromLatin1(c.messageId))), c.expected)
        << c.name;
  }

  // The chat's preview is taken as is when it was made from that message.
  storeChat(chatId, "Борис", QStringLiteral("Из списка"), clock.nowMillis());
  repo->metadata().previewSourceMsgId.insert(chatId, QStringLiteral("text"));
  EXPECT_EQ(runTask(repo->previewForNotification(chatId, "text")), QStringLiteral("Из списка"));
}

TEST_F(ChatsRepositoryStateTest, ACallShowsInThePreviewOnlyWhenNotOlderThanTheLastChange) {
  const qint64 changedAt = clock.nowMillis();
  storeChat("c1", "Чат", QStringLiteral("последнее"), changedAt);
  runTask(repo->applyCallPreview(QDateTime::fromMSecsSinceEpoch(changedAt - 1), "c1", "Звонок"));
  EXPECT_EQ(runTask(localDb->listChats())[0].lastMessagePreview, QStringLiteral("последнее"));
  runTask(repo->applyCallPreview(QDateTime::fromMSecsSinceEpoch(changedAt), "c1", "Звонок"));
  const LocalChatRecord chat = runTask(localDb->listChats())[0];
  EXPECT_EQ(chat.lastMessagePreview, QStringLiteral("Звонок"));
  EXPECT_EQ(chat.title, QStringLiteral("Чат"));
  runTask(repo->applyCallPreview(QDateTime::fromMSecsSinceEpoch(changedAt + 5), "c-none", "Звонок"));
  EXPECT_EQ(runTask(localDb->listChats()).size(), 1);
}

}  // namespace
}  // namespace lumex::test
