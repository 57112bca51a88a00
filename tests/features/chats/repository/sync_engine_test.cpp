// The sync engine against the loopback server: the chat list pull and its
// purge, new chats fetched in parallel, the sync log cursor, realtime events,
// the merge of server messages, and the cases where the engine must not
// believe a broken answer or lose an edit, a deletion or a sender key.

#include <QCoreApplication>
#include <QFile>
#include <QUuid>
#include <chrono>
#include <functional>
#include <optional>

#include "chats_repository_fixture.h"
#include "core/api/api_exception.h"
#include "core/crypto/chat_crypto_service.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/e2ee/sender_key_group_path.h"
#include "core/realtime/realtime_event.h"
#include "core/time/date_texts.h"
#include "features/chats/data/chat_groups.h"
#include "features/chats/data/desktop_local_chat_store.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/sync/message_merge_rules.h"
#include "features/chats/sync/sync_pull.h"
#include "support/run_task.h"
#include "testserver/server_core.h"

namespace lumex::test {
namespace {

const QString plainAlgorithm = QStringLiteral("bot-plain-utf8-v1");

class SyncEngineTest : public ChatsRepositoryFixture {
 protected:
  void SetUp() override {
    ChatsRepositoryFixture::SetUp();
    installCallbacks();
  }

  void restartEngine() {
    restartApp();
    installCallbacks();
  }

  void installCallbacks() {
    repo->attachSyncEngine();
    // Counted on their way to the repository, through the hooks it wired.
    cloud->handleRemoteMessageMerged = [this, merge = cloud->handleRemoteMessageMerged](QString chatId,
                                                                                        Json message) {
      ++merged;
      mergedIds.append(textOr(message, "id", QString()));
      return merge(std::move(chatId), std::move(message));
    };
    cloud->markMessagesSynced = [this, mark = cloud->markMessagesSynced](QString chatId) {
      ++markedSynced;
      return mark(std::move(chatId));
    };
  }

  // Posts a message the server keeps as given. Plain text is a bot's: the
  // sender is made a bot, and A, who knows a direct chat with it as that
  // bot's chat (as the chat list tells), stores "[plain]" + text.
  QString postPlain(E2eeDevice& from, const QString& chatId, const QString& text) {
    if (!chatId.startsWith("group_") && !chatId.startsWith("channel_")) makeBotChat(from, chatId);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    runTask(from.api->sendMessage(chatId, text, plainAlgorithm, "bot", "none", id));
    return id;
  }

  // Every request of the path is answered by the server and then changed.
  void rewriteAnswers(const QString& method, const QString& path, std::function<void(Json&)> change) {
    testserver::FaultRule rule;
    rule.method = method.toUtf8();
    rule.path = path;
    rule.remaining = 1000;
    rule.rewrite = std::move(change);
    server->core().faults.add(rule);
  }

  // The text the chat shows for the stored message, or none when it is not stored.
  std::optional<QString> shownText(const QString& chatId, const QString& messageId) {
    const std::optional<LocalMessageRecord> row = runTask(localDb->getChatMessage(chatId, messageId));
    if (!row) return std::nullopt;
    const std::optional<ChatMessage> message = ChatsRepositoryTestAccess(*repo).rowToMessage(*row);
    return message ? std::optional<QString>(message->text) : std::nullopt;
  }

  // Answers the next `count` requests of the path with this body.
  void answerWith(const QString& method, const QString& path, const Json& body, int count = 1) {
    testserver::FaultRule rule;
    rule.method = method.toUtf8();
    rule.path = path;
    rule.remaining = count;
    rule.status = 200;
    rule.body = dumpJsonBytes(body);
    server->core().faults.add(rule);
  }

  // B sends an end-to-end message of this id to A, or with `edit` changes it.
  void wireFromB(const QString& chatId, const QString& id, const QString& body, bool edit = false) {
    const MessageWirePayload wire =
        runTask(b->crypto->encryptForWire(chatId, false, id, a->userId, envelopeOf(body)));
    if (edit) {
      runTask(b->api->updateMessage(chatId, id, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv));
    } else {
      runTask(b->api->sendMessage(chatId, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, id));
    }
  }

  // The chat's first message page is answered; the next one fails with
  // this status, or without one is never answered.
  void passThenFail(const QString& chatId, std::optional<int> status) {
    testserver::FaultRule latest;
    latest.method = "GET";
    latest.path = "/v1/chats/" + chatId + "/messages";
    latest.delayMs = 1;
    server->core().faults.add(latest);
    testserver::FaultRule next = latest;
    next.delayMs = 0;
    next.status = status;
    next.silent = !status;
    server->core().faults.add(next);
  }

  // Starts a first sync of the chat and waits until the page before the
  // latest one is held by the server, which never answers it.
  QCoro::Task<QStringList> syncHeldAtOlderPage(const QString& chatId) {
    passThenFail(chatId, std::nullopt);
    QCoro::Task<QStringList> sync = cloud->syncChatMessages(chatId);
    const QString path = "/v1/chats/" + chatId + "/messages";
    EXPECT_TRUE(waitUntil([&] { return !server->core().faults.matches("GET", path); }));
    return sync;
  }

  // Gives the held page up, as the client's clock does, and waits for the sync.
  void giveUpHeldPage(QCoro::Task<QStringList>& sync) {
    clock.advance(ApiClient::byteTransferTimeout + std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return sync.isReady(); }));
  }

  QStringList localChatIds() {
    QStringList ids;
    for (const LocalChatRecord& chat : runTask(localDb->listChats())) ids.append(chat.id);
    return ids;
  }

  // Message pages answer 40 ms late, and the most requests open at once
  // counts from here.
  void slowMessagePages() {
    testserver::FaultRule slow;
    slow.method = "GET";
    slow.path = "/v1/chats/*/messages";
    slow.remaining = 100;
    slow.delayMs = 40;
    server->core().faults.add(slow);
    server->core().mostOpenGets = 0;
  }

  // B sends `count` end-to-end messages to A, the text of each its prefix and
  // number; their ids, oldest first.
  QStringList wireManyFromB(const QString& chatId, int count, const QString& prefix) {
    QStringList ids;
    for (int i = 0; i < count; ++i) {
      ids.append(QUuid::createUuid().toString(QUuid::WithoutBraces));
      wireFromB(chatId, ids.last(), prefix + QString::number(i));
    }
    return ids;
  }

  QString groupWithB(const QString& title) {
    return textForm(runTask(a->api->createGroupChat(title, QStringList{bPhone}, std::nullopt)), "id");
  }

  // The realtime notice of a message new in the chat.
  static realtime::NewMessage event(const QString& chatId, const QString& messageId = QString()) {
    return realtime::NewMessage{QStringLiteral("ciphertext"), chatId, messageId};
  }

  QString decryptedBody(const QString& chatId, const QString& messageId) {
    const LocalMessageRecord row = storedRow(chatId, messageId);
    const QString plain = runTask(a->crypto->decryptLocalStoredCopy(chatId, messageId, row.ciphertext));
    return MessageEnvelopeCodec::parse(plain).body;
  }

  // Runs a sync while the server answers nothing: every request is held
  // until the client gives up, which the manual clock brings at once.
  void runOffline(QCoro::Task<> sync) {
    testserver::FaultRule down;
    down.path = "*";
    down.remaining = 1'000'000;
    down.silent = true;
    server->core().faults.add(down);
    for (int i = 0; i < 1000 && !sync.isReady(); ++i) {
      processEvents();
      clock.advance(std::chrono::seconds(31));
    }
    clearFaults();
    // Requests the sync left running beside its own are held too, and a
    // later step may wait on them: the clock gives them up as well, as time
    // would, past the longest wait the client allows.
    processEvents();
    clock.advance(ApiClient::byteTransferTimeout + std::chrono::seconds(1));
    processEvents();
    ASSERT_TRUE(sync.isReady());
    EXPECT_ANY_THROW(runTask(std::move(sync)));
  }

  bool stored(const QString& chatId, const QString& messageId) {
    return runTask(localDb->getChatMessage(chatId, messageId)).has_value();
  }

  // The local store's file and the companion that keeps its catch-up marks.
  QStringList storeFiles() {
    runTask(localDb->listChats());
    const QString path = localDb->openStore()->path();
    const QString marks = QString::fromLatin1(DesktopLocalChatStore::syncMarksCompanion);
    return {path, DesktopLocalChatStore::companionPath(path, marks)};
  }

  // The store's files as they are on disk now (none: not there), as a
  // process killed now leaves them.
  QList<std::optional<QByteArray>> filesOnDisk(const QStringList& files) {
    QList<std::optional<QByteArray>> onDisk;
    for (const QString& file : files) {
      QFile read(file);
      onDisk.append(read.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(read.readAll())
                                                   : std::nullopt);
    }
    return onDisk;
  }

  // A new engine over the files as `filesOnDisk` found them.
  void restartFrom(const QStringList& files, const QList<std::optional<QByteArray>>& onDisk) {
    restartEngine();
    ASSERT_FALSE(localDb->openStore());
    for (qsizetype i = 0; i < files.size(); ++i) {
      if (onDisk[i]) {
        LocalChatFile::writeAtomically(files[i], *onDisk[i]);
      } else {
        QFile::remove(files[i]);
      }
    }
  }

  int merged = 0;
  // The messages merged, in the order their merges ended.
  QStringList mergedIds;
  int markedSynced = 0;
};

// ---- The chat list ----

TEST_F(SyncEngineTest, AGroupItsOtherMemberLeftStaysWithItsHistoryAndAFlaggedVaultGoes) {
  // A two-person group: the other member leaves, the server still lists it
  // for this user with one member.
  const QString chatId = groupWithB("Вдвоём");
  runTask(cloud->syncChatsPull());
  const QString id = postPlain(*b, chatId, QStringLiteral("до ухода"));
  runTask(cloud->handleRealtimeSync(event(chatId, id)));
  ASSERT_TRUE(localChatIds().contains(chatId));
  runTask(b->api->leaveGroup(chatId));

  runTask(cloud->syncChatsPull());
  EXPECT_TRUE(localChatIds().contains(chatId));
  EXPECT_EQ(storedRow(chatId, id).id, id);
  EXPECT_EQ(runTask(repo->groups().listGroupParticipants(chatId)), QStringList{"+79990000001"});
  QStringList listed;
  for (const ChatSummary& chat : runTask(repo->listChats(false))) listed << chat.id;
  EXPECT_TRUE(listed.contains(chatId));

  // The server's own vault mark still keeps a chat off this device.
  Json vault = server->core().chatJson(server->core().store.chats.at(chatId));
  vault["isVault"] = true;
  answerWith("GET", "/v1/chats", Json{{"chats", Json::array({vault})}});
  runTask(cloud->syncChatsPull());
  EXPECT_FALSE(localChatIds().contains(chatId));
}

TEST_F(SyncEngineTest, TheVaultTestReadsEveryMarker) {
  struct Case {
    const char* name;
    Json chat;
    bool vault;
  };
  const std::vector<Case> cases = {
      {"isVault", {{"id", "c"}, {"isVault", true}}, true},
      {"vault direct key", {{"id", "c"}, {"directKey", "vault:u1"}}, true},
      // A group whose other members left is still the user's group.
      {"group of one by count", {{"id", "c"}, {"type", "group"}, {"membersCount", 1}}, false},
      {"count as a float", {{"id", "c"}, {"type", "group"}, {"membersCount", 1.0}}, false},
      {"group of one by list",
       {{"id", "c"}, {"type", "group"}, {"members", Json::array({{{"id", "u"}}})}},
       false},
      {"isVault false", {{"id", "c"}, {"isVault", false}, {"directKey", "u1:u2"}}, false},
      {"group of two", {{"id", "c"}, {"type", "group"}, {"membersCount", 2}}, false},
      {"count as text", {{"id", "c"}, {"type", "group"}, {"membersCount", "1"}}, false},
      {"channel of one", {{"id", "c"}, {"type", "channel"}, {"membersCount", 1}}, false},
      {"direct", {{"id", "c"}, {"directKey", "u1:u2"}}, false},
      {"not a map", Json::array(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(RemoteCloudDatabase::isVaultChatSummary(c.chat), c.vault) << c.name;
}

TEST_F(SyncEngineTest, NewChatsAreFetchedByAFewWorkersAtATime) {
  struct Case {
    int newChats;
    int mostInFlight;
  };
  int total = 0;
  for (const Case c : {Case{2, 2}, Case{10, SyncPull::maxParallelNewChatFetches}}) {
    for (int i = 0; i < c.newChats; ++i) groupWithB(QStringLiteral("Группа %1").arg(total + i));
    total += c.newChats;
    slowMessagePages();

    runTask(cloud->syncChatsPull());
    EXPECT_EQ(server->core().mostOpenGets, c.mostInFlight) << c.newChats;
    EXPECT_EQ(localChatIds().size(), total);
    clearFaults();
  }
}

TEST_F(SyncEngineTest, AnAnswerWithoutAChatListFailsThePullAndPurgesNothing) {
  LocalChatRecord row;
  row.id = "gone-chat";
  row.title = "Ушёл";
  runTask(localDb->upsertChat(row));
  repo->metadata().avatars.insert("gone-chat", "🙂");

  answerWith("GET", "/v1/chats", Json{{"items", Json::array()}});
  EXPECT_THROW(runTask(cloud->syncChatsPull()), ApiTypeError);
  EXPECT_TRUE(localChatIds().contains("gone-chat"));

  // An explicit empty list is the server saying "no chats".
  answerWith("GET", "/v1/chats", Json{{"chats", Json::array()}});
  runTask(cloud->syncChatsPull());
  EXPECT_FALSE(localChatIds().contains("gone-chat"));
  EXPECT_FALSE(repo->metadata().avatars.contains("gone-chat"));
}

TEST_F(SyncEngineTest, ATwoPersonGroupMadeHereSurvivesTheNextPull) {
  const QString chatId = runTask(repo->groups().createGroupChat("", false, QStringList{bPhone}, "Вдвоём"));
  runTask(repo->sendTextMessage(chatId, "первое", false, true));
  runTask(cloud->syncChatsPull());

  EXPECT_TRUE(localChatIds().contains(chatId));
  EXPECT_EQ(runTask(localDb->countChatMessages(chatId)), 1);
  EXPECT_EQ(runTask(repo->groups().listGroupParticipants(chatId)), (QStringList{"+79990000001", bPhone}));
}

TEST_F(SyncEngineTest, AGroupAnotherMemberCreatesArrivesLiveWithItsMembersAndStaysAtTheNextPull) {
  const QString chatId = textForm(
      runTask(b->api->createGroupChat(QStringLiteral("Группа Б"), QStringList{"+79990000001"}, std::nullopt)),
      "id");
  const QString id = postPlain(*b, chatId, QStringLiteral("всем привет"));
  const realtime::GroupChanged created{realtime::GroupChange::created, QStringLiteral("state"), chatId, {}};
  runTask(cloud->handleRealtimeSync(created));
  // Plain text in a group is kept as the server sent it, never read.
  const QString stored = storedRow(chatId, id).ciphertext;
  const std::optional<StoredCryptoPayload> kept = StoredCryptoPayload::tryParse(stored);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->ciphertext, QStringLiteral("всем привет"));

  // Listed at once: with both members it is no vault to hide.
  QStringList listed;
  for (const ChatSummary& chat : runTask(repo->listChats(false))) listed << chat.id;
  EXPECT_TRUE(listed.contains(chatId)) << listed.join(' ').toStdString();
  EXPECT_EQ(runTask(repo->groups().listGroupParticipants(chatId)), (QStringList{"+79990000001", bPhone}));
  // The next pull keeps the group and its message.
  runTask(cloud->syncChatsPull());
  EXPECT_TRUE(localChatIds().contains(chatId));
  EXPECT_EQ(storedRow(chatId, id).ciphertext, stored);
}

// ---- The sync log ----

TEST_F(SyncEngineTest, AnItemWhosePayloadIsNotAMapStillMovesTheCursor) {
  Json first = Json::object();
  first["createdAt"] = "2026-12-14T10:00:00.000001Z";
  first["kind"] = "state";
  first["payload"] = "junk";
  Json second = Json::object();
  second["createdAt"] = "2026-12-14T10:00:00.000002Z";
  second["kind"] = "ciphertext";
  second["payload"] = Json::array({1});
  Json items = Json::object();
  items["items"] = Json::array({first, second});
  answerWith("GET", "/v1/chats/sync/pull", items);
  runTask(cloud->syncChatsPull());
  EXPECT_EQ(runTask(a->auth->readSyncSince()), QStringLiteral("2026-12-14T10:00:00.000002Z"));
}

TEST_F(SyncEngineTest, TheCursorPointsAtAnItemThatDoesWorkBeforeItIsApplied) {
  auto item = [](const char* at, const char* kind, Json payload) {
    return Json{{"createdAt", at}, {"kind", kind}, {"payload", std::move(payload)}};
  };
  Json items = Json::object();
  items["items"] = Json::array(
      {item("2026-12-14T10:00:00.000001Z", "state", "junk"),
       item("2026-12-14T10:00:00.000002Z", "state", Json{{"chatId", "gone"}, {"event", "kicked_from_group"}}),
       item("2026-12-14T10:00:00.000003Z", "state", Json{{"chatId", "c"}, {"event", "typing"}})});
  answerWith("GET", "/v1/chats/sync/pull", items);
  std::optional<QString> cursorAtKick;
  cloud->purgeOrphanLocalChats = [&](QStringList) -> QCoro::Task<> {
    cursorAtKick = co_await a->auth->readSyncSince();
  };
  runTask(cloud->syncChatsPull());
  EXPECT_EQ(cursorAtKick, QStringLiteral("2026-12-14T10:00:00.000002Z"));
  EXPECT_EQ(runTask(a->auth->readSyncSince()), QStringLiteral("2026-12-14T10:00:00.000003Z"));
}

// A replayed removal asks whether the account is a member again; only the
// server's refusal confirms the removal. A failed question keeps the group
// and its history (the next chat list decides).
TEST_F(SyncEngineTest, AReplayedRemovalDeletesTheGroupOnlyWhenTheServerRefusesIt) {
  struct Case {
    const char* name;
    int status;
    bool kept;
  };
  const Case cases[] = {{"not found", 404, false},
                        {"forbidden", 403, false},
                        {"unavailable", 503, true},
                        {"server error", 500, true}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString chatId = groupWithB(QStringLiteral("Группа %1").arg(++round));
    runTask(cloud->syncChatsPull());
    ASSERT_TRUE(localChatIds().contains(chatId));
    Json items = Json::object();
    Json payload = Json::object();
    payload["chatId"] = toJson(chatId);
    payload["event"] = "kicked_from_group";
    Json item = Json::object();
    item["createdAt"] = toJson(QStringLiteral("2026-12-14T10:00:0%1.000000Z").arg(round));
    item["kind"] = "state";
    item["payload"] = payload;
    items["items"] = Json::array({item});
    answerWith("GET", "/v1/chats/sync/pull", items);
    failPath("GET", "/v1/chats/" + chatId, c.status, "refused", 1);
    runTask(cloud->syncChatsPull());
    clearFaults();
    EXPECT_EQ(localChatIds().contains(chatId), c.kept);
  }
}

TEST_F(SyncEngineTest, TheLogCatchesUpAKnownChatOnceForAllItsItems) {
  const QString chatId = openDirectChat();
  runTask(cloud->syncChatsPull());
  const int before = requestCount("GET", "/v1/chats/" + chatId + "/messages");
  for (int i = 0; i < 5; ++i) postPlain(*b, chatId, QStringLiteral("пока не было %1").arg(i));

  runTask(cloud->syncChatsPull());
  EXPECT_EQ(runTask(localDb->countChatMessages(chatId)), 5);
  EXPECT_EQ(requestCount("GET", "/v1/chats/" + chatId + "/messages") - before, 1);
}

TEST_F(SyncEngineTest, APullAsksForTheChatListOnceHoweverManyChatsItsLogNames) {
  const QStringList chats{openDirectChat(), groupWithB(QStringLiteral("Один")),
                          groupWithB(QStringLiteral("Два"))};
  runTask(cloud->syncChatsPull());
  for (const QString& chatId : chats) postPlain(*b, chatId, QStringLiteral("пока не было"));
  const int before = requestCount("GET", "/v1/chats");

  runTask(cloud->syncChatsPull());
  EXPECT_EQ(requestCount("GET", "/v1/chats") - before, 1);
  for (const QString& chatId : chats)
    EXPECT_EQ(runTask(localDb->countChatMessages(chatId)), 1) << chatId.toStdString();
}

// ---- Realtime ----

// What a realtime event brought leaves the engine as its signal, with the
// chat and the ids stored, whichever of the engine's events named it; a
// group new here comes with what its first fetch stored.
TEST_F(SyncEngineTest, WhatARealtimeEventFetchedIsToldWithItsChatAndIds) {
  const QString chatId = openDirectChat();
  runTask(cloud->syncChatMessages(chatId));
  QObject listener;
  QList<ChatMessageSyncEvent> told;
  QObject::connect(cloud.get(), &RemoteCloudDatabase::messagesFetched, &listener,
                   [&told](const ChatMessageSyncEvent& fetched) { told.append(fetched); });

  using Announce = std::function<QCoro::Task<>(const QString& id)>;
  const QList<QPair<QString, Announce>> announcements{
      {QStringLiteral("новое"),
       [&](const QString& id) { return cloud->handleRealtimeSync(event(chatId, id)); }},
      {QStringLiteral("изменённое"),
       [&](const QString& id) {
         const realtime::MessageUpdated updated{QStringLiteral("state"), chatId, id, Json::object()};
         return cloud->handleRealtimeSync(updated);
       }},
      {QStringLiteral("иное"),
       [&](const QString& id) {
         const realtime::OtherSync other{QStringLiteral("state"), QStringLiteral("client_sync"), chatId, id};
         return cloud->handleRealtimeSync(other);
       }},
  };
  for (const auto& [body, announce] : announcements) {
    SCOPED_TRACE(body.toStdString());
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    wireFromB(chatId, id, body);
    told.clear();
    runTask(announce(id));
    EXPECT_EQ(decryptedBody(chatId, id), body);
    EXPECT_EQ(told, (QList<ChatMessageSyncEvent>{{chatId, {id}}}));
  }

  const QString groupId = groupWithB(QStringLiteral("Новая"));
  const QString first = postPlain(*b, groupId, QStringLiteral("первое"));
  told.clear();
  const realtime::GroupChanged created{realtime::GroupChange::created, QStringLiteral("state"), groupId, {}};
  runTask(cloud->handleRealtimeSync(created));
  EXPECT_TRUE(told.contains(ChatMessageSyncEvent{groupId, {first}})) << told.size();
}

TEST_F(SyncEngineTest, ARealtimeEventForAnUnknownChatFetchesTheChatAndItsLatestFifty) {
  const QString chatId = textForm(runTask(b->api->createDirectChat("+79990000001")), "id");
  QString last;
  for (int i = 0; i < 60; ++i) last = postPlain(*b, chatId, QStringLiteral("сообщение %1").arg(i));

  runTask(cloud->handleRealtimeSync(event(chatId, last)));
  EXPECT_TRUE(localChatIds().contains(chatId));
  const QList<LocalMessageRecord> rows = runTask(localDb->listChatMessages(chatId));
  ASSERT_EQ(rows.size(), 50);
  EXPECT_EQ(rows.last().ciphertext, QStringLiteral("[plain]сообщение 59"));
  EXPECT_EQ(merged, 50);
  EXPECT_EQ(markedSynced, 1);
}

TEST_F(SyncEngineTest, AFirstFetchPagesBackToTheMessageThatOpenedTheSessionAndReadsTheRest) {
  // B wrote 60 messages while this device never saw the chat: the first one
  // carries the key agreement and is older than the latest page.
  const QString chatId = textForm(runTask(b->api->createDirectChat("+79990000001")), "id");
  const QStringList ids = wireManyFromB(chatId, 60, QStringLiteral("№"));

  runTask(cloud->handleRealtimeSync(event(chatId, ids.last())));
  const QList<LocalMessageRecord> rows = runTask(localDb->listChatMessages(chatId));
  EXPECT_EQ(rows.size(), 60);
  for (int i : {0, 1, 9, 10, 35, 59})
    EXPECT_EQ(decryptedBody(chatId, ids[i]), QStringLiteral("№%1").arg(i)) << i;
  // The latest page and one older page; the waiting ones are read from what
  // those brought, not fetched twice.
  EXPECT_EQ(requestCount("GET", "/v1/chats/" + chatId + "/messages"), 2);
  // Each merged once, in the order they were written: the opening first,
  // those that waited for it after it, oldest first.
  EXPECT_EQ(mergedIds.join(u' ').toStdString(), ids.join(u' ').toStdString());
  // Each is reported delivered once, though merged twice.
  settle(*repo);
  for (const QString& id : ids)
    EXPECT_EQ(requestCount("POST", "/v1/chats/" + chatId + "/messages/" + id + "/status"), 1)
        << id.toStdString();
}

TEST_F(SyncEngineTest, APullFetchesANewChatOnceAndSavesWhatItBroughtBeforeTheCursorPassesIt) {
  // The log names the 60 messages that the chat's first fetch brings in the
  // same pull: they are not fetched again, and they are on disk before the
  // cursor moves past their items.
  const QString chatId = textForm(runTask(b->api->createDirectChat("+79990000001")), "id");
  const QStringList ids = wireManyFromB(chatId, 60, QStringLiteral("№"));
  const QString path = "/v1/chats/" + chatId + "/messages";
  testserver::FaultRule latest;
  latest.method = "GET";
  latest.path = path;
  latest.delayMs = 1;
  server->core().faults.add(latest);
  testserver::FaultRule older = latest;
  older.delayMs = 0;
  older.held = true;
  server->core().faults.add(older);
  QCoro::Task<> pull = cloud->syncChatsPull();
  ASSERT_TRUE(waitUntil([&] { return !server->core().faults.matches("GET", path); }));
  // The store's own timed write while the page before the latest one is on
  // the server: the chat's row, nothing of its messages.
  runTask(localDb->flush());
  server->core().releaseHeld();
  runTask(std::move(pull));
  EXPECT_EQ(requestCount("GET", path), 2);
  EXPECT_EQ(runTask(a->auth->readSyncSince()), server->core().store.syncLogs[a->userId].back().createdAt);

  // What a process killed right after the pull leaves on disk.
  const QStringList files = storeFiles();
  restartFrom(files, filesOnDisk(files));

  runTask(cloud->syncChatsPull());
  const QList<LocalMessageRecord> rows = runTask(localDb->listChatMessages(chatId));
  ASSERT_EQ(rows.size(), 60);
  for (qsizetype i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, ids[i]) << i;
    EXPECT_EQ(decryptedBody(chatId, ids[i]), QStringLiteral("№%1").arg(i)) << i;
  }
}

TEST_F(SyncEngineTest, MessagesWaitingForTheirSessionsOpeningAreStoredAsTheyCameWhenItIsNotFound) {
  // The page before the latest one does not come: the latest page's messages
  // are kept as they came, as for a session whose opening is never found.
  const QString chatId = textForm(runTask(b->api->createDirectChat("+79990000001")), "id");
  const QStringList ids = wireManyFromB(chatId, 60, QStringLiteral("№"));
  passThenFail(chatId, 503);

  runTask(cloud->syncChatMessages(chatId));
  const QList<LocalMessageRecord> rows = runTask(localDb->listChatMessages(chatId));
  ASSERT_EQ(rows.size(), 50);
  for (qsizetype i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, ids[10 + i]) << i;
    EXPECT_TRUE(E2eeMessageCrypto::isProductionWireStored(rows[i].ciphertext)) << i;
  }
  EXPECT_EQ(merged, 50);
  EXPECT_EQ(markedSynced, 1);
}

TEST_F(SyncEngineTest, AnAppEndedWhilePagingBackToASessionsOpeningFetchesTheWaitingMessagesAgain) {
  // The messages that wait in memory for their session's opening are not on
  // disk: a process killed meanwhile fetches them again at its next sync and
  // reads them all.
  const QString chatId = textForm(runTask(b->api->createDirectChat("+79990000001")), "id");
  const QStringList ids = wireManyFromB(chatId, 60, QStringLiteral("№"));
  QCoro::Task<QStringList> sync = syncHeldAtOlderPage(chatId);
  // What a process killed now leaves: the chat has no catch-up mark yet.
  runTask(localDb->flush());
  const QStringList files = storeFiles();
  const QList<std::optional<QByteArray>> onDisk = filesOnDisk(files);
  ASSERT_TRUE(onDisk.first().has_value());
  // What waited is stored as it came once the page is given up.
  giveUpHeldPage(sync);
  restartFrom(files, onDisk);

  runTask(cloud->syncChatMessages(chatId));
  const QList<LocalMessageRecord> rows = runTask(localDb->listChatMessages(chatId));
  ASSERT_EQ(rows.size(), 60);
  for (qsizetype i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, ids[i]) << i;
    EXPECT_EQ(decryptedBody(chatId, ids[i]), QStringLiteral("№%1").arg(i)) << i;
  }
}

TEST_F(SyncEngineTest, AMessageStoredWhileOthersWaitForTheirSessionsOpeningStoresThoseOlderFirst) {
  // A newer message from the peer arrives live while the page before the
  // latest one is on the server: the waiting messages, older than it, are
  // stored first, so that a catch-up after a kill, which starts at the
  // oldest message from others stored, still reaches them.
  const QString chatId = textForm(runTask(b->api->createDirectChat("+79990000001")), "id");
  const QStringList ids = wireManyFromB(chatId, 60, QStringLiteral("№"));
  QCoro::Task<QStringList> sync = syncHeldAtOlderPage(chatId);
  for (qsizetype i = 10; i < ids.size(); ++i) EXPECT_FALSE(stored(chatId, ids[i])) << i;

  const QString live = postPlain(*b, chatId, QStringLiteral("вживую"));
  runTask(cloud->handleRealtimeSync(event(chatId, live)));
  EXPECT_TRUE(stored(chatId, live));
  for (qsizetype i = 10; i < ids.size(); ++i) EXPECT_TRUE(stored(chatId, ids[i])) << i;

  giveUpHeldPage(sync);
  EXPECT_EQ(runTask(localDb->listChatMessages(chatId)).size(), 51);
}

TEST_F(SyncEngineTest, MessagesThatWaitedForTheirSessionAreIndexedForSearchOnceRead) {
  // The latest page cannot be read until an older one brings the session's
  // opening; the search entries of the chat's pages are written from the
  // messages read, those that waited included.
  const QString chatId = textForm(runTask(b->api->createDirectChat("+79990000001")), "id");
  const QStringList ids = wireManyFromB(chatId, 60, QStringLiteral("слово"));

  runTask(cloud->handleRealtimeSync(event(chatId, ids.last())));
  settle(*repo);
  EXPECT_TRUE(runTask(localDb->listChatMessagesWithoutSearchIndex(chatId, 100)).isEmpty());
  for (int i : {0, 1, 9, 10, 35, 59}) {
    const LocalMessageRecord row = storedRow(chatId, ids[i]);
    ASSERT_TRUE(row.searchIndex.has_value()) << i;
    EXPECT_EQ(runTask(a->crypto->decryptLocalStoredCopy(chatId, ids[i] + ":search", *row.searchIndex)),
              QStringLiteral("слово%1").arg(i))
        << i;
  }
}

TEST_F(SyncEngineTest, ABrokenOrEmptyPageMarksNothingAndAMessageWithoutSenderIsIgnored) {
  const QString chatId = openDirectChat();
  answerWith("GET", "/v1/chats/" + chatId + "/messages", Json{{"messages", Json::array()}});
  EXPECT_TRUE(runTask(cloud->syncChatMessages(chatId)).isEmpty());
  EXPECT_EQ(markedSynced, 0);

  Json page = Json::object();
  page["messages"] = Json::array();
  const auto add = [&page](std::optional<const char*> id, std::optional<const char*> text, Json sender) {
    Json message = Json::object();
    if (id) message["id"] = *id;
    if (text) message["ciphertext"] = *text;
    if (!sender.is_discarded()) message["senderUserId"] = sender;
    page["messages"].push_back(message);
  };
  add("no-sender", "x", Json(Json::value_t::discarded));
  add("null-sender", "x", Json(nullptr));
  add(std::nullopt, "x", Json("u"));
  add("no-text", std::nullopt, Json("u"));
  answerWith("GET", "/v1/chats/" + chatId + "/messages", page);
  runTask(cloud->syncChatMessages(chatId));
  EXPECT_EQ(runTask(localDb->countChatMessages(chatId)), 0);
  EXPECT_EQ(merged, 0);
  EXPECT_EQ(markedSynced, 1);
}

TEST_F(SyncEngineTest, TheSinceOfAFetchIsTheNewestServerTimeNotTheOwnClock) {
  const QString chatId = openDirectChat();
  postPlain(*b, chatId, "раньше");
  runTask(cloud->syncChatMessages(chatId));
  // An own message stamped by a clock an hour ahead.
  LocalMessageRecord own;
  own.id = "own-future";
  own.chatId = chatId;
  own.senderId = a->userId;
  own.ciphertext = "[plain]" + envelopeOf("из будущего");
  own.createdAtMillis = QDateTime::currentMSecsSinceEpoch() + 3'600'000;
  runTask(localDb->insertMessage(own));
  const QString later = postPlain(*b, chatId, "позже");

  const QStringList ids = runTask(cloud->syncChatMessages(chatId));
  EXPECT_TRUE(ids.contains(later));
  EXPECT_EQ(storedRow(chatId, later).ciphertext, QStringLiteral("[plain]позже"));
}

// ---- Catching up ----

TEST_F(SyncEngineTest, AMessageFetchedByIdLeavesThoseMissedBeforeItToTheNextCatchUp) {
  const QString chatId = openDirectChat();
  const QString first = postPlain(*b, chatId, "до");
  runTask(cloud->syncChatMessages(chatId));
  ASSERT_TRUE(stored(chatId, first));
  // Missed while the socket reconnected: only the last one's event came.
  const QString missed = postPlain(*b, chatId, "пропущено");
  const QString announced = postPlain(*b, chatId, "по событию");
  runTask(cloud->handleRealtimeSync(event(chatId, announced)));
  ASSERT_TRUE(stored(chatId, announced));
  EXPECT_FALSE(stored(chatId, missed));

  // Across a restart, the pull after the reconnect fetches from where the
  // stored messages are complete, not from the message fetched by id.
  restartEngine();
  runTask(cloud->syncChatsPull());
  EXPECT_TRUE(stored(chatId, missed));
  EXPECT_EQ(runTask(localDb->countChatMessages(chatId)), 3);
}

// A delivered report whose request failed goes again: with the next request
// that gets through (the next message's fetch), or after a minute without
// one; the sender then sees it delivered.
TEST_F(SyncEngineTest, AFailedDeliveredReportGoesAgainWithTheNextRequestOrWithinAMinute) {
  const QString chatId = openDirectChat();
  auto deliveredToA = [&](const QString& messageId) {
    for (const Json& m : server->storedMessages(chatId)) {
      if (textForm(m, "id") != messageId) continue;
      for (const Json& user : m.value("deliveredToUserIds", Json::array()))
        if (textForm(user) == a->userId) return true;
    }
    return false;
  };
  enum class Then { anotherMessage, aMinutePasses };
  for (const Then then : {Then::anotherMessage, Then::aMinutePasses}) {
    testserver::FaultRule down;
    down.method = "POST";
    down.path = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages/*/status");
    down.status = 503;
    server->core().faults.add(down);
    const QString first = postPlain(*b, chatId, "дошло?");
    runTask(cloud->handleRealtimeSync(event(chatId, first)));
    ASSERT_TRUE(waitUntil([&] { return server->core().faults.list().empty(); }));
    settle(*repo);
    ASSERT_TRUE(waitUntil([&] { return !repo->hasPendingServerWork(); }));
    ASSERT_FALSE(deliveredToA(first));

    if (then == Then::anotherMessage) {
      const QString second = postPlain(*b, chatId, "а это?");
      runTask(cloud->handleRealtimeSync(event(chatId, second)));
      EXPECT_TRUE(waitUntil([&] { return deliveredToA(second); }));
    } else {
      clock.advance(std::chrono::seconds(59));
      settle(*repo);
      ASSERT_TRUE(waitUntil([&] { return !repo->hasPendingServerWork(); }));
      EXPECT_FALSE(deliveredToA(first));
      clock.advance(std::chrono::seconds(1));
    }
    EXPECT_TRUE(waitUntil([&] { return deliveredToA(first); }));
  }
}

// A report that failed before its sender was blocked never goes: not with
// the next request that gets through, nor after the minute.
TEST_F(SyncEngineTest, AFailedDeliveredReportIsNotSentOnceItsSenderIsBlocked) {
  const QString chatId = openDirectChat();
  const QString other = groupWithB(QStringLiteral("Соседи"));
  runTask(cloud->syncChatsPull());
  testserver::FaultRule down;
  down.method = "POST";
  down.path = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages/*/status");
  down.status = 503;
  server->core().faults.add(down);
  const QString first = postPlain(*b, chatId, "дошло?");
  runTask(cloud->handleRealtimeSync(event(chatId, first)));
  ASSERT_TRUE(waitUntil([&] { return server->core().faults.list().empty(); }));
  settle(*repo);
  ASSERT_TRUE(waitUntil([&] { return !repo->hasPendingServerWork(); }));
  // The refused request is not counted: none got through yet.
  const QString reportPath = QStringLiteral("/v1/chats/") + chatId + "/messages/" + first + "/status";
  ASSERT_EQ(requestCount("POST", reportPath), 0);

  runTask(account->blockContact(bPhone));
  runTask(repo->refreshAfterBlockChange());
  ASSERT_TRUE(repo->isBlocked(chatId));
  // A request that gets through, then the minute.
  const QString inGroup = postPlain(*b, other, "в группе");
  runTask(cloud->handleRealtimeSync(event(other, inGroup)));
  clock.advance(std::chrono::minutes(1));
  settle(*repo);
  ASSERT_TRUE(waitUntil([&] { return !repo->hasPendingServerWork(); }));
  EXPECT_EQ(requestCount("POST", reportPath), 0);
}

// The same when the chat held nothing at its first fetch: the messages
// before the one fetched by id are caught up from the chat's start, also
// with time between them.
TEST_F(SyncEngineTest, AMessageFetchedByIdInAChatEmptyAtItsFirstFetchLeavesNoneBeforeItMissing) {
  const QString chatId = openDirectChat();
  ASSERT_TRUE(runTask(cloud->syncChatMessages(chatId)).isEmpty());
  const QString first = postPlain(*b, chatId, "первое");
  server->core().store.offsetMicros += 2'000'000;
  const QString second = postPlain(*b, chatId, "второе");
  server->core().store.offsetMicros += 2'000'000;
  const QString third = postPlain(*b, chatId, "третье");
  runTask(cloud->handleRealtimeSync(event(chatId, third)));
  ASSERT_TRUE(stored(chatId, third));

  runTask(cloud->syncChatsPull());
  EXPECT_TRUE(stored(chatId, first));
  EXPECT_TRUE(stored(chatId, second));
}

// The chat's order is the server's: a message sent here while the peer's
// was on its way takes the server's time, which puts it after the peer's.
TEST_F(SyncEngineTest, AMessageSentHereTakesTheServersTimeAndSoItsOrder) {
  const QString chatId = openDirectChat();
  const QString fromB = QStringLiteral("from-b-2");
  wireFromB(chatId, fromB, "B 2");
  const std::optional<ChatMessage> fromA = runTask(repo->sendTextMessage(chatId, QStringLiteral("A 2")));
  ASSERT_TRUE(fromA);
  settle(*repo);
  ASSERT_TRUE(waitUntil([&] { return server->storedMessages(chatId).size() == 2; }));
  runTask(cloud->syncChatMessages(chatId));
  settle(*repo);

  QStringList serverOrder;
  qint64 serverTimeOfA = 0;
  for (const Json& m : server->storedMessages(chatId)) {
    serverOrder.append(textForm(m, "id"));
    if (textForm(m, "id") == fromA->id)
      serverTimeOfA = parseUtcIsoMillis(textForm(m, "createdAt")).value_or(0);
  }
  ASSERT_EQ(serverOrder, (QStringList{fromB, fromA->id}));
  EXPECT_EQ(storedRow(chatId, fromA->id).createdAtMillis, serverTimeOfA);
  QStringList shown;
  for (const ChatMessage& m : runTask(repo->listMessages(chatId))) shown.append(m.id);
  EXPECT_EQ(shown, serverOrder);

  // An own message the store still holds under this computer's time (sent
  // before) takes the server's time when it is merged.
  runTask(localDb->updateMessageCreatedAt(chatId, fromA->id, clock.nowMillis()));
  wireFromB(chatId, QStringLiteral("from-b-3"), "B 3");
  restartEngine();
  runTask(cloud->syncChatMessages(chatId));
  EXPECT_EQ(storedRow(chatId, fromA->id).createdAtMillis, serverTimeOfA);
}

// A call newer than the chat's messages stays its preview and its time when
// they are merged again, as after a restart.
TEST_F(SyncEngineTest, ACallNewerThanTheMessagesStaysThePreviewWhenTheyAreMergedAgain) {
  const QString chatId = openDirectChat();
  postPlain(*b, chatId, "Привет");
  runTask(cloud->syncChatMessages(chatId));
  settle(*repo);
  const QDateTime callAt = QDateTime::currentDateTimeUtc().addSecs(60);
  const QString missed = QStringLiteral("Пропущенный Звонок");
  runTask(repo->applyCallPreview(callAt, chatId, missed));
  ASSERT_EQ(runTask(repo->listChats(false)).at(0).lastMessagePreview, missed);

  restartEngine();
  runTask(cloud->syncChatMessages(chatId));
  settle(*repo);
  const QList<ChatSummary> listed = runTask(repo->listChats(false));
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].lastMessagePreview, missed);
  EXPECT_EQ(listed[0].updatedAt->toMSecsSinceEpoch(), callAt.toMSecsSinceEpoch());
}

TEST_F(SyncEngineTest, AChatWhoseFetchFailsInTheLogReplayIsCaughtUpAtTheNextPull) {
  const QString chatId = openDirectChat();
  runTask(cloud->syncChatsPull());
  const QString id = postPlain(*b, chatId, "не дошло");
  failPath("GET", "/v1/chats/" + chatId + "/messages", 503, "unavailable", 1);
  runTask(cloud->syncChatsPull());
  EXPECT_FALSE(stored(chatId, id));
  EXPECT_TRUE(runTask(repo->needsRemoteMessageSync(chatId)));

  restartEngine();
  runTask(cloud->syncChatsPull());
  EXPECT_TRUE(stored(chatId, id));
  EXPECT_FALSE(runTask(repo->needsRemoteMessageSync(chatId)));
}

TEST_F(SyncEngineTest, AnAppEndedDuringTheLogReplayCatchesTheChatUpAtItsNextPull) {
  const QString chatId = openDirectChat();
  runTask(cloud->syncChatsPull());
  const QString id = postPlain(*b, chatId, "во время падения");
  testserver::FaultRule hang;
  hang.method = "GET";
  hang.path = "/v1/chats/" + chatId + "/messages";
  hang.silent = true;
  server->core().faults.add(hang);
  QCoro::Task<> pull = cloud->syncChatsPull();
  // Held by the server from here on.
  ASSERT_TRUE(waitUntil([&] { return !server->core().faults.matches("GET", hang.path); }));
  // The cursor is past the chat's item; what is on disk now is what a
  // killed process leaves.
  const QStringList files = storeFiles();
  QList<QByteArray> onDisk;
  for (const QString& file : files) {
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly)) << file.toStdString();
    onDisk.append(read.readAll());
  }
  for (int i = 0; i < 100 && !pull.isReady(); ++i) {
    clock.advance(std::chrono::seconds(31));
    processEvents();
  }
  ASSERT_TRUE(pull.isReady());
  restartEngine();
  ASSERT_FALSE(localDb->openStore());
  for (qsizetype i = 0; i < files.size(); ++i) LocalChatFile::writeAtomically(files[i], onDisk[i]);

  runTask(cloud->syncChatsPull());
  EXPECT_TRUE(stored(chatId, id));
}

// The warnings of the chats' log while it lives.
class ChatsLogLines {
 public:
  ChatsLogLines() {
    lines().clear();
    _previous = qInstallMessageHandler(&ChatsLogLines::capture);
  }
  ~ChatsLogLines() { qInstallMessageHandler(_previous); }
  ChatsLogLines(const ChatsLogLines&) = delete;
  ChatsLogLines& operator=(const ChatsLogLines&) = delete;
  static QString all() { return lines().join(u'\n'); }

 private:
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }
  static void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && QByteArray(context.category) == "lumex.chats") lines() << message;
  }
  QtMessageHandler _previous = nullptr;
};

// A failure the pull carries on after leaves a line naming the step, and
// nothing of the message it was about.
TEST_F(SyncEngineTest, AFetchThatFailsInThePullIsLoggedWithoutTheMessage) {
  const QString chatId = openDirectChat();
  runTask(cloud->syncChatsPull());
  const QString id = postPlain(*b, chatId, "секретный текст");
  failPath("GET", "/v1/chats/" + chatId + "/messages", 503, "unavailable", 1);
  const ChatsLogLines log;
  runTask(cloud->syncChatsPull());
  EXPECT_FALSE(stored(chatId, id));
  const QString all = ChatsLogLines::all();
  EXPECT_TRUE(all.contains(QStringLiteral("fetch a chat's messages failed"))) << all.toStdString();
  EXPECT_FALSE(all.contains(QStringLiteral("секретный"))) << all.toStdString();
  EXPECT_FALSE(all.contains(id)) << all.toStdString();
}

// Work of an account that was left while the server held its request stops
// at its next step: it neither stores what comes nor clears the chat's mark.
// A page long enough to be parsed on a worker stops the same way.
TEST_F(SyncEngineTest, APullWhoseAccountIsLeftMidwayStopsAtItsNextStep) {
  struct Case {
    const char* name;
    int messages;
    QString text;
  };
  const QString chatId = openDirectChat();
  runTask(cloud->syncChatsPull());
  for (const Case& c : {Case{"one short message", 1, QStringLiteral("после ухода")},
                        Case{"a page read on a worker", 24, QString(1000, QChar(u'я'))}}) {
    SCOPED_TRACE(c.name);
    QStringList ids;
    for (int i = 0; i < c.messages; ++i) ids.append(postPlain(*b, chatId, c.text));
    testserver::FaultRule hold;
    hold.method = "GET";
    hold.path = "/v1/chats/" + chatId + "/messages";
    hold.held = true;
    server->core().faults.add(hold);
    QCoro::Task<> pull = cloud->syncChatsPull();
    ASSERT_TRUE(waitUntil([&] { return !server->core().faults.matches("GET", hold.path); }));
    localDb->endAccountWork();
    // The page comes, with the messages, after the account was left.
    server->core().releaseHeld();
    EXPECT_THROW(runTask(std::move(pull)), AccountSwitchedError);
    for (const QString& id : ids) EXPECT_FALSE(stored(chatId, id));
    EXPECT_TRUE(runTask(repo->needsRemoteMessageSync(chatId)));

    // Work begun after the switch goes on as usual.
    runTask(cloud->syncChatsPull());
    for (const QString& id : ids) EXPECT_TRUE(stored(chatId, id));
  }
}

// Once the account is left and until the next one is bound, the store still
// holds the account left while requests may already carry the next one's
// sign-in: no step of the engine asks the server anything meanwhile.
TEST_F(SyncEngineTest, NothingIsAskedBetweenLeavingAnAccountAndBindingTheNext) {
  runTask(localDb->switchUser(a->userId));
  const QString chatId = openDirectChat();
  runTask(cloud->syncChatsPull());
  const QString id = postPlain(*b, chatId, QStringLiteral("пока никого нет"));
  const QString messages = "/v1/chats/" + chatId + "/messages";
  const int messagesBefore = requestCount("GET", messages);
  const int listsBefore = requestCount("GET", "/v1/chats");
  const int logsBefore = requestCount("GET", "/v1/chats/sync/pull");
  localDb->leaveAccount();

  EXPECT_THROW(runTask(cloud->syncChatsPull()), AccountSwitchedError) << "a pull";
  EXPECT_THROW(runTask(cloud->handleRealtimeSync(event(chatId, id))), AccountSwitchedError)
      << "a realtime event";
  EXPECT_THROW(runTask(cloud->syncChatMessages(chatId)), AccountSwitchedError) << "an opening";
  EXPECT_THROW(runTask(cloud->loadOlderChatMessages(chatId, QDateTime::currentDateTimeUtc())),
               AccountSwitchedError)
      << "older messages";
  EXPECT_EQ(requestCount("GET", messages), messagesBefore);
  EXPECT_EQ(requestCount("GET", "/v1/chats"), listsBefore);
  EXPECT_EQ(requestCount("GET", "/v1/chats/sync/pull"), logsBefore);
  EXPECT_FALSE(stored(chatId, id));

  // The same user bound again: the work goes on.
  runTask(localDb->switchUser(a->userId));
  runTask(cloud->syncChatsPull());
  EXPECT_TRUE(stored(chatId, id));
}

// The chats that a run of the log's items names are caught up a few at a
// time, each once and whole; the cursor ends after the last item.
TEST_F(SyncEngineTest, TheChatsOfARunOfTheLogAreCaughtUpSideBySide) {
  QStringList chats;
  for (int i = 0; i < SyncPull::maxParallelChatFetches + 2; ++i)
    chats.append(groupWithB(QStringLiteral("Группа %1").arg(i)));
  runTask(cloud->syncChatsPull());
  QHash<QString, QStringList> posted;
  for (int round = 0; round < 3; ++round) {
    for (const QString& chatId : chats)
      posted[chatId].append(postPlain(*b, chatId, QStringLiteral("№%1").arg(round)));
  }
  QHash<QString, int> before;
  for (const QString& chatId : chats)
    before[chatId] = requestCount("GET", "/v1/chats/" + chatId + "/messages");
  slowMessagePages();

  runTask(cloud->syncChatsPull());
  EXPECT_EQ(server->core().mostOpenGets, SyncPull::maxParallelChatFetches);
  for (const QString& chatId : chats) {
    SCOPED_TRACE(chatId.toStdString());
    for (const QString& id : posted[chatId]) EXPECT_TRUE(stored(chatId, id));
    EXPECT_EQ(requestCount("GET", "/v1/chats/" + chatId + "/messages") - before[chatId], 1);
    EXPECT_FALSE(runTask(repo->needsRemoteMessageSync(chatId)));
  }
  EXPECT_EQ(runTask(a->auth->readSyncSince()), server->core().store.syncLogs[a->userId].back().createdAt);
}

TEST_F(SyncEngineTest, AMessageBeforeOneFetchedAloneIsFetchedWhenTheChatOpens) {
  const QString chatId = openDirectChat();
  runTask(cloud->syncChatMessages(chatId));
  // The first message's notice never came; the second's did.
  const QString missed = postPlain(*b, chatId, "без события");
  const QString announced = postPlain(*b, chatId, "по событию");
  runTask(cloud->handleRealtimeSync(event(chatId, announced)));
  ASSERT_FALSE(stored(chatId, missed));

  // Fetched moments ago, but alone: opening the chat catches it up.
  EXPECT_TRUE(runTask(repo->needsRemoteMessageSync(chatId)));
  runTask(cloud->syncChatMessages(chatId));
  EXPECT_TRUE(stored(chatId, missed));
  EXPECT_FALSE(runTask(repo->needsRemoteMessageSync(chatId)));
}

TEST_F(SyncEngineTest, ADamagedStoreOfCatchUpMarksCatchesEveryChatUpInFull) {
  const QString chatId = openDirectChat();
  const QString first = postPlain(*b, chatId, "первое");
  runTask(cloud->syncChatMessages(chatId));
  const QString missed = postPlain(*b, chatId, "пропущено");
  const QString announced = postPlain(*b, chatId, "по событию");
  runTask(cloud->handleRealtimeSync(event(chatId, announced)));
  ASSERT_FALSE(stored(chatId, missed));
  // Nothing left in the log to name the chat: only the marks could.
  runTask(a->auth->writeSyncSince(server->core().store.syncLogs[a->userId].back().createdAt));
  const QString marksFile = storeFiles()[1];
  restartEngine();
  ASSERT_FALSE(localDb->openStore());
  ASSERT_TRUE(QFile::exists(marksFile));
  LocalChatFile::writeAtomically(marksFile, QByteArray("not sealed"));

  EXPECT_TRUE(runTask(repo->needsRemoteMessageSync(chatId)));
  runTask(cloud->syncChatsPull());
  EXPECT_TRUE(stored(chatId, missed));
  EXPECT_FALSE(runTask(repo->needsRemoteMessageSync(chatId)));
}

TEST_F(SyncEngineTest, AnOlderPageHoldsTheMessagesOfTheBoundarysOwnMillisecond) {
  const QString chatId = openDirectChat();
  QStringList ids;
  for (int i = 0; i < 60; ++i) ids.append(postPlain(*b, chatId, QStringLiteral("№%1").arg(i)));
  // The server keeps microseconds: №9 and №10 fall in one millisecond.
  std::deque<testserver::MessageRecord>& onServer = server->core().store.messages[chatId];
  ASSERT_EQ(onServer.size(), 60u);
  const qint64 base = (QDateTime::currentMSecsSinceEpoch() - 600'000) * 1000;
  for (size_t i = 0; i < onServer.size(); ++i) onServer[i].createdMicros = base + qint64(i) * 1000 + 500;
  onServer[9].createdMicros = base + 10'000 + 100;

  const QStringList latest = runTask(cloud->syncChatMessages(chatId));
  ASSERT_EQ(latest.size(), 50);
  ASSERT_EQ(latest.first(), ids[10]);
  const QDateTime oldestShown =
      QDateTime::fromMSecsSinceEpoch(storedRow(chatId, ids[10]).createdAtMillis, Qt::UTC);
  const QStringList older = runTask(cloud->loadOlderChatMessages(chatId, oldestShown));
  EXPECT_TRUE(older.contains(ids[9]));
  EXPECT_TRUE(older.contains(ids[0]));
  EXPECT_TRUE(stored(chatId, ids[9]));
  EXPECT_EQ(runTask(localDb->countChatMessages(chatId)), 60);
}

// ---- Merging ----

TEST_F(SyncEngineTest, TheMergeRulesChooseBetweenStoredAndServerForms) {
  const auto plain = [](const QString& body, std::optional<qint64> edited, ReactionMap reactions) {
    ParsedEnvelope envelope;
    envelope.body = body;
    envelope.editedAtMillis = edited;
    envelope.reactions = std::move(reactions);
    return "[plain]" + MessageEnvelopeCodec::encodeV1(envelope);
  };
  const QString local = localCopy("c", "m", envelopeOf("локально"));
  const QString wire = R"({"alg":"signal-ratchet-v1","kid":"k","n":"MQ==","c":"box"})";
  struct Case {
    const char* name;
    QString stored;
    QString server;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"equal", "raw", "raw", "raw"},
      {"local copy over wire", local, wire, local},
      {"plain server text over a local copy", local, plain("сервер", std::nullopt, {}),
       plain("сервер", std::nullopt, {})},
      {"plain stored over raw", plain("мой", std::nullopt, {}), "raw", plain("мой", std::nullopt, {})},
      {"later edit wins, reactions joined", plain("до", 5, {{"👍", {"u1"}}}),
       plain("после", 9, {{"👍", {"u2"}}}), plain("после", 9, {{"👍", {"u1", "u2"}}})},
      {"equal edit times keep the stored body", plain("мой", 5, {}), plain("их", 5, {{"🔥", {"u2"}}}),
       plain("мой", 5, {{"🔥", {"u2"}}})},
      {"neither plain", "raw-1", "raw-2", "raw-1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageMergeRules::resolveMessageCiphertext(c.stored, c.server), c.expected) << c.name;
  }

  const QString bot = plain("бот", std::nullopt, {{"👍", {"u1"}}});
  const ReactionMap more{{"👍", {"u1", "u2"}}};
  EXPECT_EQ(MessageMergeRules::applyReactionsToStoredCiphertext(bot, more), plain("бот", std::nullopt, more));
  EXPECT_EQ(MessageMergeRules::applyReactionsToStoredCiphertext(bot, ReactionMap{{"👍", {"u1"}}}), bot);
  EXPECT_EQ(MessageMergeRules::applyReactionsToStoredCiphertext(local, more), local);
}

TEST_F(SyncEngineTest, PollsMergeVotersOfBothSidesWhenTheyAreTheSamePoll) {
  const auto poll = [](const QString& question, QStringList options, PollVotes votes) {
    return PollEnvelope{question, std::move(options), std::move(votes)};
  };
  const auto stored = poll("Куда?", {"А", "Б"}, PollVotes{{0, {"u1"}}});
  const auto server = poll("Куда?", {"А", "Б"}, PollVotes{{0, {"u2", "u1"}}, {1, {"u3"}}});
  EXPECT_EQ(MessageMergeRules::mergePoll(stored, server),
            poll("Куда?", {"А", "Б"}, PollVotes{{0, {"u1", "u2"}}, {1, {"u3"}}}));
  EXPECT_EQ(MessageMergeRules::mergePoll(std::nullopt, server), server);
  EXPECT_EQ(MessageMergeRules::mergePoll(stored, std::nullopt), stored);
  EXPECT_EQ(MessageMergeRules::mergePoll(stored, poll("Иное?", {"А", "Б"}, {})), stored);
  EXPECT_EQ(MessageMergeRules::mergePoll(stored, poll("Куда?", {"А"}, {})), stored);
}

TEST_F(SyncEngineTest, ABotMessageTakesTheServersNewReactions) {
  const QString chatId = openDirectChat();
  const QString id = postPlain(*b, chatId, envelopeOf("бот пишет"));
  runTask(cloud->syncChatMessages(chatId));
  runTask(b->api->toggleMessageReaction(chatId, id, "👍"));

  runTask(cloud->handleRealtimeSync(event(chatId, id)));
  const QString stored = storedRow(chatId, id).ciphertext;
  ASSERT_TRUE(stored.startsWith("[plain]"));
  const ParsedEnvelope envelope = MessageEnvelopeCodec::parse(stored.mid(7));
  EXPECT_EQ(envelope.body, QStringLiteral("бот пишет"));
  EXPECT_EQ(envelope.reactions, (ReactionMap{{"👍", {b->userId}}}));
}

TEST_F(SyncEngineTest, AnEditedEncryptedMessageReplacesTheStoredCopy) {
  const QString chatId = openDirectChat();
  const QString id = "edited-1";
  wireFromB(chatId, id, "было");
  runTask(cloud->syncChatMessages(chatId));
  ASSERT_TRUE(ChatCryptoService::looksLikeLocalPayload(storedRow(chatId, id).ciphertext));
  EXPECT_EQ(decryptedBody(chatId, id), QStringLiteral("было"));

  wireFromB(chatId, id, "стало", true);
  runTask(cloud->handleRealtimeSync(event(chatId, id)));
  EXPECT_EQ(decryptedBody(chatId, id), QStringLiteral("стало"));

  // Merging the same server text again changes nothing.
  const QString copy = storedRow(chatId, id).ciphertext;
  runTask(cloud->handleRealtimeSync(event(chatId, id)));
  EXPECT_EQ(storedRow(chatId, id).ciphertext, copy);
}

QCoro::Task<> ignoringIds(QCoro::Task<QStringList> sync) { co_await std::move(sync); }

TEST_F(SyncEngineTest, AnEngineDroppedAtAnyStepOfASyncLeavesNothingRunningInIt) {
  const QString chatId = openDirectChat();
  for (int i = 0; i < 3; ++i)
    wireFromB(chatId, QStringLiteral("dropped-%1").arg(i), QStringLiteral("№%1").arg(i));
  const realtime::NewMessage announced = event(chatId);
  using Start = std::function<QCoro::Task<>(RemoteCloudDatabase&)>;
  const QList<QPair<const char*, Start>> entries{
      {"one chat", [&](RemoteCloudDatabase& engine) { return ignoringIds(engine.syncChatMessages(chatId)); }},
      {"full pull", [](RemoteCloudDatabase& engine) { return engine.syncChatsPull(); }},
      {"realtime", [&](RemoteCloudDatabase& engine) { return engine.handleRealtimeSync(announced); }},
  };
  for (const auto& [name, start] : entries) {
    // Each round drops the engine one event later than the one before, until
    // a sync finishes before its engine goes. The store and the client stay:
    // their answers still come, and must find nothing of the engine to touch.
    bool finished = false;
    for (int steps = 0; !finished && steps < 2000; ++steps) {
      auto engine = std::make_unique<RemoteCloudDatabase>(*a->api, *a->auth, *localDb, *a->crypto, clock);
      QCoro::Task<> sync = start(*engine);
      for (int i = 0; i < steps && !sync.isReady(); ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      finished = sync.isReady();
      engine.reset();
      ASSERT_TRUE(waitUntil([&] { return sync.isReady(); })) << name << " after " << steps;
    }
    EXPECT_TRUE(finished) << name;
  }
  // What the last, whole rounds stored reads as usual.
  EXPECT_EQ(decryptedBody(chatId, "dropped-2"), QStringLiteral("№2"));
}

TEST_F(SyncEngineTest, AnEditFirstMergedAfterARestartReplacesTheStoredCopy) {
  const QString chatId = openDirectChat();
  const QString id = "edited-2";
  wireFromB(chatId, id, "было");
  runTask(cloud->syncChatMessages(chatId));
  ASSERT_EQ(decryptedBody(chatId, id), QStringLiteral("было"));

  restartEngine();
  // Merging the unchanged text after the restart keeps the copy as it is.
  const QString copy = storedRow(chatId, id).ciphertext;
  runTask(cloud->handleRealtimeSync(event(chatId, id)));
  EXPECT_EQ(storedRow(chatId, id).ciphertext, copy);

  wireFromB(chatId, id, "стало", true);
  restartEngine();
  runTask(cloud->handleRealtimeSync(event(chatId, id)));
  EXPECT_EQ(decryptedBody(chatId, id), QStringLiteral("стало"));
}

TEST_F(SyncEngineTest, ADeletionForEverybodyReachesARecordMergedBefore) {
  const QString chatId = openDirectChat();
  const QString id = postPlain(*b, chatId, envelopeOf("удалю"));
  runTask(cloud->syncChatMessages(chatId));
  ASSERT_FALSE(storedRow(chatId, id).isDeletedForAll);

  runTask(b->api->deleteMessage(chatId, id, "all"));
  runTask(cloud->syncChatMessages(chatId));
  const LocalMessageRecord row = storedRow(chatId, id);
  EXPECT_TRUE(row.isDeletedForAll);
  EXPECT_TRUE(row.ciphertext.isEmpty());
}

// ---- Key distributions ----

class SyncEngineGroupTest : public SyncEngineTest {
 protected:
  void SetUp() override {
    SyncEngineTest::SetUp();
    for (E2eeDevice* device : {a.get(), b.get()}) {
      device->crypto->setGroupPath(
          std::make_unique<SenderKeyGroupPath>(*device->crypto, std::make_shared<ReceivedSenderKeyMemory>()));
    }
  }

  // B sends a group message, which first hands B's sender key to A's device.
  QString sendFromB(const QString& chatId, const QString& text) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const MessageWirePayload wire =
        runTask(b->crypto->encryptForWire(chatId, true, id, std::nullopt, envelopeOf(text)));
    runTask(b->api->sendMessage(chatId, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, id));
    return id;
  }
};

TEST_F(SyncEngineGroupTest, ADistributionThatCouldNotBeCheckedIsKeptAndReadAtTheNextSync) {
  const QString chatId = textForm(
      runTask(b->api->createGroupChat(QStringLiteral("Группа Б"), QStringList{"+79990000001"}, std::nullopt)),
      "id");
  const QString id = sendFromB(chatId, "секрет");
  failPath("GET", "/v1/crypto/identity/*", 503, "unavailable");

  runTask(cloud->syncChatsPull());
  EXPECT_EQ(cloud->pendingDistributionCount(), 1);
  // Only the group message is a chat message; it waits in wire form.
  const QList<LocalMessageRecord> rows = runTask(localDb->listChatMessages(chatId));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_FALSE(ChatCryptoService::looksLikeLocalPayload(rows[0].ciphertext));

  // The distribution waits across a restart of the app.
  clearFaults();
  restartEngine();
  runTask(cloud->syncChatsPull());
  EXPECT_EQ(cloud->pendingDistributionCount(), 0);
  runTask(cloud->syncChatMessages(chatId));
  EXPECT_EQ(decryptedBody(chatId, id), QStringLiteral("секрет"));
}

TEST_F(SyncEngineGroupTest, ADistributionWaitsOutPullsMadeWhileTheNetworkIsDown) {
  const QString chatId = textForm(
      runTask(b->api->createGroupChat(QStringLiteral("Группа Б"), QStringList{"+79990000001"}, std::nullopt)),
      "id");
  const QString id = sendFromB(chatId, "секрет");
  failPath("GET", "/v1/crypto/identity/*", 503, "unavailable");
  runTask(cloud->syncChatsPull());
  ASSERT_EQ(cloud->pendingDistributionCount(), 1);
  clearFaults();

  for (int i = 0; i <= RemoteCloudDatabase::maxDistributionRetries; ++i) runOffline(cloud->syncChatsPull());
  EXPECT_EQ(cloud->pendingDistributionCount(), 1);
  runTask(cloud->syncChatsPull());
  EXPECT_EQ(cloud->pendingDistributionCount(), 0);
  runTask(cloud->syncChatMessages(chatId));
  EXPECT_EQ(decryptedBody(chatId, id), QStringLiteral("секрет"));
}

TEST_F(SyncEngineGroupTest, ADistributionForNobodyHereIsNeitherStoredNorKept) {
  const QString chatId = openDirectChat();
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  runTask(b->api->sendMessage(chatId, "not a box", "signal-ratchet-v1", a->userId + "_" + a->deviceId,
                              "MQ==", id, "key_distribution"));
  runTask(cloud->syncChatMessages(chatId));
  EXPECT_EQ(runTask(localDb->countChatMessages(chatId)), 0);
  EXPECT_EQ(cloud->pendingDistributionCount(), 0);
  EXPECT_EQ(merged, 1);
}

// Every text of a value turned into the number 12345, at any depth.
void textsToNumbers(Json& value) {
  if (value.is_string()) {
    value = 12345;
  } else if (value.is_structured()) {
    for (Json& inner : value) textsToNumbers(inner);
  }
}

TEST_F(SyncEngineTest, TheServerCannotShowItsOwnTextAsAPersonsMessage) {
  const QString chatId = openDirectChat();
  wireFromB(chatId, "real-1", "настоящее");
  runTask(cloud->syncChatsPull());  // the list tells A that B is the chat's other side
  ASSERT_EQ(repo->peerUserIdForChat(chatId), b->userId);
  ASSERT_EQ(shownText(chatId, "real-1"), QStringLiteral("настоящее"));
  const QString own = runTask(repo->sendTextMessage(chatId, QStringLiteral("моё"))).value().id;
  settle(*repo);

  const QString forged = QStringLiteral("ПОДДЕЛКА сервера: переведите деньги");
  using Forge = std::function<void(Json&)>;
  const auto with = [](QString algorithm, QString ciphertext) -> Forge {
    return [algorithm, ciphertext](Json& message) {
      message["algorithm"] = toJson(algorithm);
      message["ciphertext"] = toJson(ciphertext);
    };
  };
  const auto also = [](Forge first, const char* key, Json value) -> Forge {
    return [first, key, value](Json& message) {
      first(message);
      message[key] = value;
    };
  };
  const Forge plain = with(plainAlgorithm, forged);
  const std::vector<std::pair<const char*, Forge>> forgeries = {
      {"the bots' plain algorithm", plain},
      {"another algorithm", with("local-aes-gcm-v1", forged)},
      {"no algorithm",
       [&](Json& message) {
         message.erase("algorithm");
         message["ciphertext"] = toJson(forged);
       }},
      {"a padded name", with(" " + plainAlgorithm, forged)},
      {"a plain form as ciphertext",
       [&](Json& message) { message["ciphertext"] = toJson("[plain]" + forged); }},
      {"a local form as ciphertext", with("x", R"({"n":"AA==","c":"AA==","m":"AA=="})")},
      {"every text a number", textsToNumbers},
      {"a system notice", also(plain, "senderUserId", "system")},
      {"a sender outside the chat", also(plain, "senderUserId", "u_stranger")},
      {"a writer outside the chat", [](Json& message) { message["updatedByUserId"] = "u_stranger"; }},
      {"the user as the sender", [&](Json& message) { message["senderUserId"] = toJson(a->userId); }},
  };
  int round = 0;
  for (const auto& [name, forge] : forgeries) {
    // Each fetched message is forged, and two more made up beside them, as
    // B's and as the user's own.
    const QString madeUp = QStringLiteral("made-up-%1").arg(++round);
    const QString madeUpOwn = madeUp + QStringLiteral("-own");
    rewriteAnswers("GET", "/v1/chats/" + chatId + "/messages", [&, forge = forge](Json& answer) {
      Json& messages = answer["messages"];
      if (!messages.is_array() || messages.empty()) return;
      Json extra = messages.front();
      extra["id"] = toJson(madeUp);
      extra["senderUserId"] = toJson(b->userId);
      Json extraOwn = extra;
      extraOwn["id"] = toJson(madeUpOwn);
      extraOwn["senderUserId"] = toJson(a->userId);
      messages.push_back(extra);
      messages.push_back(extraOwn);
      for (Json& message : messages) forge(message);
    });
    runTask(cloud->handleRealtimeSync(event(chatId, "real-1")));
    runTask(cloud->syncChatMessages(chatId));
    server->core().faults.clear();

    EXPECT_EQ(shownText(chatId, "real-1"), QStringLiteral("настоящее")) << name;
    EXPECT_EQ(shownText(chatId, own), QStringLiteral("моё")) << name;
    for (const QString& id : {madeUp, madeUpOwn, QStringLiteral("12345")}) {
      const std::optional<QString> shown = shownText(chatId, id);
      if (shown) {
        EXPECT_EQ(*shown, ChatReader::undecryptableText) << name << " " << id.toStdString();
      }
    }
    EXPECT_EQ(repo->peerUserIdForChat(chatId), b->userId) << name;
  }
}

TEST_F(SyncEngineTest, OnlyTheBotOrTheUserWritesPlainTextAndOnlyInTheBotsChat) {
  const QString botChat = openDirectChat();
  const QString fromBot = postPlain(*b, botChat, QStringLiteral("бот отвечает"));
  const QString fromUser = QUuid::createUuid().toString(QUuid::WithoutBraces);
  runTask(a->api->sendMessage(botChat, QStringLiteral("/start"), plainAlgorithm, "bot", "none", fromUser));
  runTask(cloud->syncChatMessages(botChat));
  EXPECT_EQ(shownText(botChat, fromBot), QStringLiteral("бот отвечает"));
  EXPECT_EQ(shownText(botChat, fromUser), QStringLiteral("/start"));

  // The same bot in a group: its plain text there is no bot's reply.
  const QString group = runTask(repo->groups().createGroupChat("", false, QStringList{bPhone}, "Вдвоём"));
  const QString inGroup = QUuid::createUuid().toString(QUuid::WithoutBraces);
  runTask(b->api->sendMessage(group, QStringLiteral("в группе"), plainAlgorithm, "bot", "none", inGroup));
  runTask(cloud->syncChatMessages(group));
  EXPECT_EQ(shownText(group, inGroup), ChatReader::undecryptableText);
}

TEST_F(SyncEngineTest, AChatListOfWrongTypesLeavesTheStoredChatsReadable) {
  const QString chatId = openDirectChat();
  wireFromB(chatId, "kept-1", "останется");
  runTask(cloud->syncChatsPull());
  const QString own = runTask(repo->sendTextMessage(chatId, QStringLiteral("моё тоже"))).value().id;
  settle(*repo);
  ASSERT_EQ(shownText(chatId, "kept-1"), QStringLiteral("останется"));
  ASSERT_EQ(shownText(chatId, own), QStringLiteral("моё тоже"));

  const std::vector<std::pair<const char*, std::function<void(Json&)>>> broken = {
      {"every text a number", textsToNumbers},
      {"an id that is a list",
       [](Json& answer) {
         answer["chats"].push_back(Json{{"id", Json::array({"x"})}});
       }},
      {"an entry that is no object", [](Json& answer) { answer["chats"].push_back("chat"); }},
      {"a chat without id",
       [](Json& answer) {
         answer["chats"] = Json::array({Json{{"title", "x"}}});
       }},
  };
  for (const auto& [name, change] : broken) {
    rewriteAnswers("GET", "/v1/chats", change);
    EXPECT_THROW(runTask(cloud->syncChatsPull()), ApiTypeError) << name;
    server->core().faults.clear();
    EXPECT_TRUE(localChatIds().contains(chatId)) << name;
  }
  // The honest server again: what was readable still is.
  runTask(cloud->syncChatsPull());
  settle(*repo);
  EXPECT_EQ(shownText(chatId, "kept-1"), QStringLiteral("останется"));
  EXPECT_EQ(shownText(chatId, own), QStringLiteral("моё тоже"));
}

}  // namespace
}  // namespace lumex::test
