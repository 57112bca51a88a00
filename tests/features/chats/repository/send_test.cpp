// Sending text: the optimistic message, the post, the unsent map and the
// delivery status that never falls.

#include <QRegularExpression>
#include <QSignalSpy>
#include <QUuid>
#include <functional>
#include <tuple>

#include "chats_repository_fixture.h"
#include "core/api/api_exception.h"
#include "core/crypto/chat_crypto_service.h"
#include "core/errors/state_error.h"
#include "features/chats/data/chat_media_sender.h"
#include "features/chats/domain/message_envelope.h"
#include "support/run_task.h"
#include "testserver/server_core.h"
#include "testserver/test_control_routes.h"

namespace lumex::test {
namespace {

class ChatsRepositorySendTest : public ChatsRepositoryFixture {
 protected:
  QList<Json> serverMessages(const QString& chatId) {
    const Json answer = testserver::TestControlRoutes::messagesOf(server->core(), chatId);
    QList<Json> out;
    for (const Json& message : answer) out.append(message);
    return out;
  }

  // The index of the first logged request after `from` with that method and path, or -1.
  // The chat's page once background decryption has made it readable.
  QList<ChatMessage> readableMessages(const QString& chatId) {
    runTask(repo->listMessages(chatId));
    settle(*repo);
    return runTask(repo->listMessages(chatId));
  }

  // A direct chat with Борис that the sync engine reads, on a computer whose
  // clock runs this far off the server's.
  QString chatWithClockOff(qint64 offsetMicros) {
    clock.setNowMicros(QDateTime::currentMSecsSinceEpoch() * 1000 + offsetMicros);
    repo->attachSyncEngine();
    return openDirectChat();
  }

  // The server keeps the next request of the path waiting until released.
  void holdNext(const QByteArray& method, const QString& path) {
    testserver::FaultRule rule;
    rule.method = method;
    rule.path = path;
    rule.held = true;
    server->core().faults.add(rule);
  }

  static QString messagesPath(const QString& chatId) {
    return QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages");
  }

  // Борис sends a contact card, an envelope with an empty body; the server
  // gives it its own time.
  QString cardFromB(const QString& chatId) {
    ParsedEnvelope card;
    card.contact =
        ContactEnvelope{QStringLiteral("+79990000005"), QStringLiteral("Глеб"), std::nullopt, std::nullopt};
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const MessageWirePayload wire = runTask(
        b->crypto->encryptForWire(chatId, false, id, a->userId, MessageEnvelopeCodec::encodeV1(card)));
    runTask(b->api->sendMessage(chatId, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, id));
    return id;
  }

  std::optional<QString> rowPreview(const QString& chatId) {
    for (const LocalChatRecord& chat : runTask(localDb->listChats())) {
      if (chat.id == chatId) return chat.lastMessagePreview;
    }
    return std::nullopt;
  }

  QString lastMessageId(const QString& chatId) {
    const QList<ChatMessage> listed = runTask(repo->listMessages(chatId));
    return listed.isEmpty() ? QString() : listed.last().id;
  }

  // A request of her first text is held at the server while she sends a
  // second one; this returns once the second either reached the server too
  // or waits for the first (to post, or to encrypt).
  std::pair<QString, QString> secondSentWhileFirstIsHeld(const QString& chatId) {
    const auto first = runTask(repo->sendTextMessage(chatId, QStringLiteral("Моё 1")));
    EXPECT_TRUE(first);
    EXPECT_TRUE(waitUntil([&] { return server->core().faults.list().empty(); }));
    const auto second = runTask(repo->sendTextMessage(chatId, QStringLiteral("Моё 2")));
    EXPECT_TRUE(second);
    ChatsRepositoryTestAccess access(*repo);
    EXPECT_TRUE(waitUntil([&] {
      return !serverMessages(chatId).isEmpty() || access.postsWaiting(chatId) == 1 ||
             access.encryptionsWaiting(chatId) == 1;
    }));
    if (!first || !second) return {};
    return {first->id, second->id};
  }

  // The same, then the held request goes on; with the chat's messages on the
  // server once both sends are done.
  struct HeldPair {
    QString first;
    QString second;
    QList<Json> onServer;
  };
  HeldPair secondSentThenFirstReleased(const QString& chatId) {
    HeldPair sent;
    std::tie(sent.first, sent.second) = secondSentWhileFirstIsHeld(chatId);
    server->core().releaseHeld();
    settle(*repo);
    sent.onServer = serverMessages(chatId);
    return sent;
  }

  // The server's time of a message, in a fixed-width form that sorts as it
  // runs.
  static std::string serverTime(const Json& message) {
    return textOr(message, "createdAt", QString()).toStdString();
  }

  QStringList serverIds(const QString& chatId) {
    QStringList ids;
    for (const Json& message : serverMessages(chatId)) ids.append(textOr(message, "id", QString()));
    return ids;
  }

  // Her second text waits for the held first when `end` takes away the
  // repository's work: the second never posts, and the chat's next texts
  // do not wait for the first, which the server still holds.
  void sendsWaitingWhenTheirWorkEnds(const std::function<void()>& end) {
    const QString chatId = openDirectChat();
    holdNext("POST", messagesPath(chatId));
    const auto [first, second] = secondSentWhileFirstIsHeld(chatId);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_EQ(ChatsRepositoryTestAccess(*repo).postsWaiting(chatId), 1);
    end();

    const auto third = runTask(repo->sendTextMessage(chatId, QStringLiteral("Моё 3")));
    ASSERT_TRUE(third);
    ASSERT_TRUE(waitUntil([&] { return serverIds(chatId) == QStringList{third->id}; }))
        << serverIds(chatId).join(u',').toStdString();
    server->core().releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return serverIds(chatId).size() == 2; }));
    settle(*repo);
    const auto fourth = runTask(repo->sendTextMessage(chatId, QStringLiteral("Моё 4")));
    ASSERT_TRUE(fourth);
    ASSERT_TRUE(waitUntil([&] { return serverIds(chatId).size() == 3; }));
    settle(*repo);
    const QStringList expected{third->id, first, fourth->id};
    EXPECT_EQ(serverIds(chatId), expected) << serverIds(chatId).join(u',').toStdString();
  }

  int requestIndex(const QString& method, const QString& path, int from = 0) const {
    const auto& log = server->core().store.requestLog;
    for (int i = from; i < static_cast<int>(log.size()); ++i) {
      if (log[i].method == method && log[i].path == path) return i;
    }
    return -1;
  }
};

TEST_F(ChatsRepositorySendTest, TypedTextIsShownAtOncePostedOnceAndReadByThePeer) {
  const QString chatId = openDirectChat();
  const QString messageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  QSignalSpy announced(repo.get(), &ChatsRepository::outboundMessageSent);

  const auto sent =
      runTask(repo->sendTextMessage(chatId, QStringLiteral("  Привет, Борис \n"), false, false, messageId));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->id, messageId);
  EXPECT_EQ(sent->text, QStringLiteral("Привет, Борис"));
  EXPECT_EQ(sent->deliveryStatus, MessageDeliveryStatus::sending);
  EXPECT_EQ(sent->senderId, a->userId);
  settle(*repo);

  const QList<Json> onServer = serverMessages(chatId);
  ASSERT_EQ(onServer.size(), 1);
  EXPECT_EQ(textOr(onServer[0], "id", QString()), messageId);
  const QString wire = E2eeMessageCrypto::packRemoteCiphertext(onServer[0]);
  const QString opened = runTask(b->crypto->decryptMessage(chatId, messageId, wire, a->userId, a->userId));
  EXPECT_EQ(MessageEnvelopeCodec::parse(opened).body, QStringLiteral("Привет, Борис"));

  const LocalMessageRecord row = storedRow(chatId, messageId);
  EXPECT_TRUE(ChatCryptoService::looksLikeLocalPayload(row.ciphertext));
  EXPECT_FALSE(row.ciphertext.startsWith(QLatin1String("[plain]")));
  EXPECT_EQ(repo->metadata().messageDeliveryStatus.value(messageId), QStringLiteral("sent"));
  // An open chat hears of it: the server tells the sending device nothing.
  ASSERT_EQ(announced.count(), 1);
  EXPECT_EQ(announced.at(0).at(0).toString(), chatId);
  EXPECT_EQ(announced.at(0).at(1).toString(), messageId);

  const QString postPath = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages");
  const int post = requestIndex("POST", postPath);
  ASSERT_GE(post, 0);
  EXPECT_TRUE(waitUntil([&] { return requestIndex("POST", "/v1/chats/sync/push", post) > post; }));
  EXPECT_EQ(requestCount("POST", postPath), 1);

  const QList<ChatMessage> listed = readableMessages(chatId);
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].text, QStringLiteral("Привет, Борис"));
  EXPECT_EQ(listed[0].deliveryStatus, MessageDeliveryStatus::sent);
  EXPECT_FALSE(listed[0].isUnsent);
}

// While the send still writes the chat row (here: while it asks the server
// for the chat's peer), its stored "sending" row is no failed send: a listing
// then must not offer it again, or a retry would post it twice.
TEST_F(ChatsRepositorySendTest, AMessageStillBeingSentIsNeverOfferedForARetry) {
  const QString chatId = openDirectChat();
  testserver::FaultRule slow;
  slow.method = "GET";
  slow.path = "/v1/chats";
  slow.delayMs = 1500;
  server->core().faults.add(slow);

  auto sending = repo->sendTextMessage(chatId, QStringLiteral("только один раз"));
  std::optional<LocalMessageRecord> row;
  ASSERT_TRUE(waitUntil([&] {
    const QList<LocalMessageRecord> rows = runTask(localDb->listChatMessages(chatId));
    if (!rows.isEmpty()) row = rows.first();
    return row.has_value();
  }));
  const QString postPath = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages");
  ASSERT_EQ(requestCount("POST", postPath), 0) << "the send is past the window this test looks into";
  const QList<ChatMessage> listed = runTask(repo->listMessages(chatId));
  ASSERT_EQ(listed.size(), 1);
  EXPECT_FALSE(listed[0].isUnsent);
  EXPECT_FALSE(repo->isUnsent(row->id));
  runTask(repo->retryUnsent(chatId));

  const auto sent = runTask(std::move(sending));
  ASSERT_TRUE(sent);
  settle(*repo);
  EXPECT_EQ(requestCount("POST", postPath), 1);
  EXPECT_EQ(serverMessages(chatId).size(), 1);
  EXPECT_FALSE(repo->isUnsent(sent->id));
  EXPECT_EQ(repo->metadata().messageDeliveryStatus.value(sent->id), QStringLiteral("sent"));
}

TEST_F(ChatsRepositorySendTest, AFailedPostLeavesTheMessageUnsentWithOneErrorAndARetrySendsIt) {
  const QString chatId = openDirectChat();
  const QString postPath = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages");
  failPath("POST", postPath, 500, "boom", 1);
  std::vector<std::exception_ptr> failures;
  QObject::connect(repo.get(), &ChatsRepository::outboundSendFailed,
                   [&](std::exception_ptr error) { failures.push_back(error); });

  const auto sent = runTask(repo->sendTextMessage(chatId, QStringLiteral("раз")));
  ASSERT_TRUE(sent);
  settle(*repo);
  ASSERT_EQ(failures.size(), 1);
  EXPECT_THROW(std::rethrow_exception(failures[0]), ApiException);
  EXPECT_TRUE(repo->isUnsent(sent->id));
  EXPECT_EQ(repo->metadata().messageDeliveryStatus.value(sent->id), QStringLiteral("sending"));
  // The failed post still stored the local copy, never the wire form.
  EXPECT_TRUE(ChatCryptoService::looksLikeLocalPayload(storedRow(chatId, sent->id).ciphertext));
  auto listed = readableMessages(chatId);
  ASSERT_EQ(listed.size(), 1);
  EXPECT_TRUE(listed[0].isUnsent);
  EXPECT_EQ(listed[0].deliveryStatus, MessageDeliveryStatus::sending);

  runTask(repo->retryUnsent(chatId));
  settle(*repo);
  EXPECT_EQ(failures.size(), 1);
  EXPECT_FALSE(repo->isUnsent(sent->id));
  EXPECT_EQ(repo->metadata().messageDeliveryStatus.value(sent->id), QStringLiteral("sent"));
  EXPECT_EQ(serverMessages(chatId).size(), 1);
  listed = readableMessages(chatId);
  ASSERT_EQ(listed.size(), 1);
  EXPECT_FALSE(listed[0].isUnsent);
}

TEST_F(ChatsRepositorySendTest, ARetryThatFailsAgainReplacesTheEntryAndReportsAgain) {
  const QString chatId = openDirectChat();
  failPath("POST", QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages"), 503, "down", 2);
  std::vector<std::exception_ptr> failures;
  QObject::connect(repo.get(), &ChatsRepository::outboundSendFailed,
                   [&](std::exception_ptr error) { failures.push_back(error); });
  const auto sent = runTask(repo->sendTextMessage(chatId, QStringLiteral("два")));
  settle(*repo);
  runTask(repo->retryUnsent(chatId));
  settle(*repo);
  EXPECT_EQ(failures.size(), 2);
  EXPECT_TRUE(repo->isUnsent(sent->id));
}

TEST_F(ChatsRepositorySendTest, AStatusNeverFallsAndARepeatedDeliveredMovesItsTime) {
  ChatsRepositoryTestAccess access(*repo);
  runTask(repo->loadChatMetadata());
  access.setDelivery("m1", MessageDeliveryStatus::read);
  access.setDelivery("m1", MessageDeliveryStatus::sending);
  access.setDelivery("m1", MessageDeliveryStatus::sent);
  access.setDelivery("m1", MessageDeliveryStatus::delivered);
  EXPECT_EQ(repo->metadata().messageDeliveryStatus.value("m1"), QStringLiteral("read"));
  EXPECT_FALSE(repo->metadata().messageDeliveredAt.contains("m1"));

  access.setDelivery("m2", MessageDeliveryStatus::delivered);
  const qint64 first = repo->metadata().messageDeliveredAt.value("m2").value_or(0);
  clock.advance(std::chrono::seconds(5));
  access.setDelivery("m2", MessageDeliveryStatus::delivered);
  EXPECT_EQ(repo->metadata().messageDeliveredAt.value("m2").value_or(0), first + 5000);
}

TEST_F(ChatsRepositorySendTest, ABotChatPostsTheBodyInPlainAndKeepsThePlainRow) {
  const Json chat = runTask(a->api->createDirectChatByUserId("bot_echo"));
  const QString chatId = textOr(chat, "id", QString());
  repo->syncPeerUserFromRemoteChat(chat);
  ASSERT_TRUE(repo->isBotChat(chatId)) << dumpJson(chat);

  const auto sent = runTask(repo->sendTextMessage(chatId, QStringLiteral("/start")));
  settle(*repo);
  QList<Json> mine;
  for (const Json& message : serverMessages(chatId)) {
    if (textOr(message, "id", QString()) == sent->id) mine.append(message);
  }
  ASSERT_EQ(mine.size(), 1);
  EXPECT_EQ(textOr(mine[0], "algorithm", QString()), QStringLiteral("bot-plain-utf8-v1"));
  EXPECT_EQ(textOr(mine[0], "keyId", QString()), QStringLiteral("bot"));
  EXPECT_EQ(textOr(mine[0], "iv", QString()), QStringLiteral("none"));
  EXPECT_EQ(textOr(mine[0], "ciphertext", QString()), QStringLiteral("/start"));
  EXPECT_EQ(storedRow(chatId, sent->id).ciphertext, QStringLiteral("[plain]") + envelopeOf("/start"));
  EXPECT_EQ(repo->metadata().messageDeliveryStatus.value(sent->id), QStringLiteral("sent"));
}

TEST_F(ChatsRepositorySendTest, AChannelTheUserMayNotPostInRefusesBeforeStoringAnything) {
  const QString chatId = QStringLiteral("channel_news");
  try {
    runTask(repo->sendTextMessage(chatId, QStringLiteral("новость")));
    FAIL() << "no error";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Публиковать в канале могут только администраторы"));
  }
  EXPECT_TRUE(runTask(localDb->listChatMessages(chatId)).isEmpty());
  EXPECT_FALSE(repo->hasBackgroundWork());
  EXPECT_EQ(requestCount("POST", QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages")), 0);
}

TEST_F(ChatsRepositorySendTest, BlankTextSendsNothingAndSystemNoticesStayLocal) {
  EXPECT_FALSE(runTask(repo->sendTextMessage("chat-x", QStringLiteral(" \n\t "))).has_value());
  EXPECT_TRUE(runTask(localDb->listChats()).isEmpty());

  const auto notice = runTask(repo->sendTextMessage("chat-x", QStringLiteral("Чат создан"), false, true));
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->senderId, QStringLiteral("system"));
  EXPECT_TRUE(notice->isSystem);
  EXPECT_TRUE(QRegularExpression("^\\d+_\\d+$").match(notice->id).hasMatch()) << notice->id.toStdString();
  const LocalMessageRecord row = storedRow("chat-x", notice->id);
  EXPECT_EQ(row.ciphertext, QStringLiteral("Чат создан"));
  const auto chats = runTask(localDb->listChats());
  ASSERT_EQ(chats.size(), 1);
  EXPECT_EQ(chats[0].title, QStringLiteral("Чат"));
  EXPECT_EQ(chats[0].lastMessagePreview, QStringLiteral("Системное уведомление"));
  EXPECT_EQ(requestCount("POST", "/v1/chats/chat-x/messages"), 0);
}

TEST_F(ChatsRepositorySendTest, PreviewsOfBodies) {
  const QString longText(121, QLatin1Char('a'));
  const struct {
    QString body;
    QString preview;
  } cases[] = {
      {"[media:photos] fileId:a", "Фото"},
      {"[media:video] fileId:a", "Видео"},
      {"[media:videoNote] fileId:a", "Видеосообщение"},
      {"[media:voice] 3|fileId:a", "Голосовое"},
      {"[media:document] fileId:a", "Файл"},
      {"[media:audio] fileId:a", "Аудио"},
      {"card {\"contact\": 1}", "Контакт"},
      {"a\nb", "a b"},
      {longText, QString(120, QLatin1Char('a')) + QStringLiteral("…")},
      {QString(120, QLatin1Char('b')), QString(120, QLatin1Char('b'))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChatsRepositoryTestAccess::preview(c.body), c.preview) << c.body.toStdString();
  }
}

// Her text is stored with this computer's time, a second behind the
// server's. Борис's card reaches the server while her text waits for its
// post: the card is the newest message until her post gets the server's
// later time, and then her text is, in the thread and in the row alike.
TEST_F(ChatsRepositorySendTest, TheRowFollowsTheOrderTheServersTimeGivesAMessageOnItsWay) {
  const QString chatId = chatWithClockOff(-1'000'000);
  holdNext("POST", messagesPath(chatId));

  const auto sent = runTask(repo->sendTextMessage(chatId, QStringLiteral("Моё")));
  ASSERT_TRUE(sent);
  ASSERT_TRUE(waitUntil([&] { return server->core().faults.list().empty(); }));
  EXPECT_EQ(rowPreview(chatId), QStringLiteral("Моё"));

  const QString card = cardFromB(chatId);
  runTask(cloud->syncChatMessages(chatId));
  EXPECT_EQ(lastMessageId(chatId), card);
  EXPECT_EQ(rowPreview(chatId), QStringLiteral("Контакт"));

  QSignalSpy listChanged(repo.get(), &ChatsRepository::chatPreviewsUpdated);
  server->core().releaseHeld();
  settle(*repo);
  EXPECT_EQ(lastMessageId(chatId), sent->id);
  EXPECT_EQ(rowPreview(chatId), QStringLiteral("Моё"));
  EXPECT_GE(listChanged.count(), 1);
}

// The second text is encrypted while the first one's post is on its way,
// and posted only once that returned: the server holds them in the order she
// typed, with times in that order.
TEST_F(ChatsRepositorySendTest, AChatsTextsReachTheServerInTheOrderTheyWereTyped) {
  const QString chatId = openDirectChat();
  holdNext("POST", messagesPath(chatId));
  const auto [first, second, onServer] = secondSentThenFirstReleased(chatId);
  ASSERT_FALSE(first.isEmpty());
  ASSERT_EQ(onServer.size(), 2);
  EXPECT_EQ(textOr(onServer[0], "id", QString()), first);
  EXPECT_EQ(textOr(onServer[1], "id", QString()), second);
  EXPECT_LT(serverTime(onServer[0]), serverTime(onServer[1]));
  const QList<ChatMessage> listed = readableMessages(chatId);
  ASSERT_EQ(listed.size(), 2);
  EXPECT_EQ(listed[0].id, first);
  EXPECT_EQ(listed[1].id, second);
  EXPECT_EQ(rowPreview(chatId), QStringLiteral("Моё 2"));
}

// The first text of a new session carries its set-up, and Борис's device
// opens her texts in the server's order. Here her second text is ready to be
// encrypted first (the first one's look-up of his devices is held at the
// server): it still waits for the first, so each opens where it stands.
TEST_F(ChatsRepositorySendTest, AChatsTextsAreEncryptedInTheOrderTheyWereTypedSoThePeerOpensEachInTurn) {
  const QString chatId = openDirectChat();
  holdNext("GET", QStringLiteral("/v1/crypto/users/") + b->userId + QStringLiteral("/device-ids"));
  const auto [first, second, onServer] = secondSentThenFirstReleased(chatId);
  ASSERT_FALSE(first.isEmpty());
  EXPECT_EQ(serverIds(chatId), (QStringList{first, second}));
  QStringList read;
  for (const Json& message : onServer) {
    const QString id = textOr(message, "id", QString());
    try {
      const QString opened = runTask(b->crypto->decryptMessage(
          chatId, id, E2eeMessageCrypto::packRemoteCiphertext(message), a->userId, a->userId));
      read.append(MessageEnvelopeCodec::parse(opened).body);
    } catch (const std::exception& error) {
      read.append(QString::fromUtf8(error.what()));
    }
  }
  EXPECT_EQ(read, (QStringList{QStringLiteral("Моё 1"), QStringLiteral("Моё 2")}))
      << read.join(u',').toStdString();
}

// A first post that fails ends its turn: the second goes out, and the first
// waits, unsent, to be sent again after it.
TEST_F(ChatsRepositorySendTest, AFailedPostLetsTheChatsNextOneGo) {
  const QString chatId = openDirectChat();
  testserver::FaultRule rule;
  rule.method = "POST";
  rule.path = messagesPath(chatId);
  rule.held = true;
  rule.status = 500;
  rule.body = R"({"error":"boom"})";
  server->core().faults.add(rule);
  QSignalSpy failed(repo.get(), &ChatsRepository::outboundSendFailed);
  const auto [first, second] = secondSentWhileFirstIsHeld(chatId);
  ASSERT_FALSE(first.isEmpty());

  server->core().releaseHeld();
  settle(*repo);
  QList<Json> onServer = serverMessages(chatId);
  ASSERT_EQ(onServer.size(), 1);
  EXPECT_EQ(textOr(onServer[0], "id", QString()), second);
  EXPECT_EQ(failed.count(), 1);
  QList<ChatMessage> listed = readableMessages(chatId);
  ASSERT_EQ(listed.size(), 2);
  EXPECT_TRUE(listed[0].isUnsent);
  EXPECT_FALSE(listed[1].isUnsent);

  runTask(repo->retryUnsent(chatId));
  settle(*repo);
  onServer = serverMessages(chatId);
  ASSERT_EQ(onServer.size(), 2);
  EXPECT_EQ(textOr(onServer[1], "id", QString()), first);
  EXPECT_LT(serverTime(onServer[0]), serverTime(onServer[1]));
}

TEST_F(ChatsRepositorySendTest, ASendWaitingForItsTurnEndsWithTheRepository) {
  sendsWaitingWhenTheirWorkEnds([&] {
    repo.reset();
    repo = makeRepository();
  });
}

// A switch or a sign-out ends the account's work; here A is bound again.
TEST_F(ChatsRepositorySendTest, ASendWaitingForItsTurnEndsWithTheAccountsWork) {
  sendsWaitingWhenTheirWorkEnds([&] {
    localDb->endAccountWork();
    runTask(repo->prepareForAccountSwitch(a->userId));
  });
}

// A poll is stored only once its post returns. Борис's card comes in
// meanwhile and takes the row, the newest stored message then; this
// computer's clock runs ahead of the server's, so the poll, stored with its
// own later time, is the newest once it is stored, and the row says so.
TEST_F(ChatsRepositorySendTest, AMessageStoredAfterItsPostTakesTheRowBackFromOneThatCameInMeanwhile) {
  const QString chatId = chatWithClockOff(3'600'000'000LL);
  runTask(repo->ensureDirectChatPeerResolved(chatId));
  holdNext("POST", messagesPath(chatId));

  const QStringList options{QStringLiteral("Да"), QStringLiteral("Нет")};
  auto polling = repo->mediaSender().sendPollMessage(chatId, options, QStringLiteral("Идём?"));
  ASSERT_TRUE(waitUntil([&] { return server->core().faults.list().empty(); }));
  const QString card = cardFromB(chatId);
  runTask(cloud->syncChatMessages(chatId));
  EXPECT_EQ(rowPreview(chatId), QStringLiteral("Контакт"));

  server->core().releaseHeld();
  runTask(std::move(polling));
  settle(*repo);
  const QList<ChatMessage> listed = runTask(repo->listMessages(chatId));
  ASSERT_EQ(listed.size(), 2);
  EXPECT_EQ(listed[0].id, card);
  EXPECT_EQ(rowPreview(chatId), QStringLiteral("Опрос: Идём?"));
}

// After a restart nothing remembers a failed send; the stored "sending"
// status is what tells, and the message can be sent again or cancelled.
TEST_F(ChatsRepositorySendTest, AMessageLeftSendingByARestartIsOfferedAgainAndCanBeCancelled) {
  const QString chatId = openDirectChat();
  failPath("POST", QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages"), 500, "boom", 2);
  const auto first = runTask(repo->sendTextMessage(chatId, QStringLiteral("первое")));
  const auto second = runTask(repo->sendTextMessage(chatId, QStringLiteral("второе")));
  settle(*repo);
  repo.reset();

  repo = makeRepository();
  auto listed = readableMessages(chatId);
  ASSERT_EQ(listed.size(), 2);
  EXPECT_TRUE(listed[0].isUnsent);
  EXPECT_TRUE(listed[1].isUnsent);

  runTask(repo->cancelQueued(chatId, second->id));
  runTask(repo->retryUnsent(chatId));
  settle(*repo);
  listed = readableMessages(chatId);
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].id, first->id);
  EXPECT_FALSE(listed[0].isUnsent);
  EXPECT_EQ(listed[0].deliveryStatus, MessageDeliveryStatus::sent);
  const QList<Json> onServer = serverMessages(chatId);
  ASSERT_EQ(onServer.size(), 1);
  EXPECT_EQ(textOr(onServer[0], "id", QString()), first->id);
}

}  // namespace
}  // namespace lumex::test
