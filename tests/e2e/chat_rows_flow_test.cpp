// What a chat's row and thread show of it, end to end, while Борис writes
// and calls from his real devices: the row always shows the newest thing in
// the chat (a call too, also once the messages are fetched again) and as
// its count what is unread; a chat opens at its newest item, or at the
// message a search found, marked; search snippets keep the message's own
// letters; and a blocked chat shows nothing of the other side.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "features/calls/data/calls_history_repository.h"
#include "features/chats/data/chat_message_actions.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/sync/remote_cloud_database.h"
#include "tests/e2e/desktop_app_e2e.h"
#include "ui/thread/chat_message_list_model.h"
#include "ui/thread/chat_thread_view_model.h"

namespace lumex::test {
namespace {

class ChatRowsFlowE2e : public DesktopAppE2e {
 protected:
  void SetUp() override {
    DesktopAppE2e::SetUp();
    if (registry) listNotices = std::make_unique<QSignalSpy>(&registry->services(), &AppServices::chatSynced);
  }

  // Signed in, the start-up run over, and listening.
  void signInAndSettle() {
    ASSERT_NO_FATAL_FAILURE(openApp());
    ASSERT_NO_FATAL_FAILURE(signInAsAnna());
    ASSERT_TRUE(waitUntil([&] {
      const AppServices& services = registry->services();
      return services.heavyStartupDone() && !services.heavyStartupRunning() && listNotices->size() >= 2;
    }));
    processEvents();
    ASSERT_NO_FATAL_FAILURE(waitUntilAnnaListens());
  }

  // A call Борис made to Анна that she missed, ended now on the server; her
  // devices hear that the chat's call log changed, as after any call.
  QString borisCalledAndGaveUp() {
    testserver::CallRecord call;
    call.id = testserver::ServerStore::newId(QStringLiteral("call_"));
    call.chatId = chatId;
    call.callerUserId = borisUserId;
    call.callerDeviceId = boris1->deviceId;
    call.calleeUserId = annaUserId;
    call.state = QStringLiteral("ended");
    call.endReason = QStringLiteral("timeout");
    call.startedMicros = server->core().store.stampMicros();
    call.endedMicros = server->core().store.stampMicros();
    const QString id = call.id;
    server->core().store.calls.emplace(id, std::move(call));
    Json updated = Json::object();
    updated["type"] = "call";
    updated["event"] = "call_log_updated";
    updated["chatId"] = chatId.toStdString();
    server->core().hub.sendToUser(annaUserId, updated);
    return id;
  }

  // The app quits and starts again on this computer, already signed in;
  // the start-up run is over and the app listens.
  void restartApp() {
    quitApp();
    startRegistry();
    listNotices = std::make_unique<QSignalSpy>(&registry->services(), &AppServices::chatSynced);
    openApp();
    ASSERT_TRUE(app->waitForItem(QStringLiteral("desktopHomeShell")));
    ASSERT_TRUE(waitUntil([&] {
      const AppServices& services = registry->services();
      return services.heavyStartupDone() && !services.heavyStartupRunning() && listNotices->size() >= 2;
    }));
    processEvents();
    ASSERT_NO_FATAL_FAILURE(waitUntilAnnaListens());
  }

  std::optional<QString> previewOf(const QString& id) const {
    const std::optional<ChatListRow> row = listRow(QStringLiteral("chat:") + id);
    return row ? row->chat.lastMessagePreview : std::nullopt;
  }
  int unreadOf(const QString& id) const {
    const std::optional<ChatListRow> row = listRow(QStringLiteral("chat:") + id);
    return row ? row->unread : -1;
  }

  ChatThreadViewModel* thread() const {
    QQuickItem* screen = app->item(QStringLiteral("chatThreadScreen"));
    return screen ? screen->property("viewModel").value<ChatThreadViewModel*>() : nullptr;
  }
  QStringList threadIds() const {
    QStringList ids;
    if (ChatThreadViewModel* open = thread()) {
      for (const ChatThreadRow& row : open->messages()->rows()) ids.append(row.message.id);
    }
    return ids;
  }
  // Whether her messages in the thread have all reached the server.
  bool allOwnSent() const {
    ChatThreadViewModel* open = thread();
    if (!open) return false;
    for (const ChatThreadRow& row : open->messages()->rows()) {
      if (row.isOwn && row.message.deliveryStatus == MessageDeliveryStatus::sending) return false;
    }
    return true;
  }
  // Whether the item is drawn wholly inside the message list's viewport.
  bool inView(const QString& objectName) const {
    QQuickItem* list = app->item(QStringLiteral("messageList"));
    QQuickItem* item = app->item(objectName);
    if (!list || !item || !item->isVisible() || item->height() <= 0) return false;
    const QRectF box = item->mapRectToItem(list, QRectF(0, 0, item->width(), item->height()));
    return box.top() >= -1 && box.bottom() <= list->height() + 1;
  }

  // Where the item and the list stand, for a failure to say why it is not
  // in view.
  std::string placeOf(const QString& objectName) const {
    QQuickItem* list = app->item(QStringLiteral("messageList"));
    QQuickItem* item = app->item(objectName);
    QString text = QStringLiteral("rows: ") + threadIds().join(' ');
    if (list) {
      text += QStringLiteral("; list height %1, contentY %2, contentHeight %3, originY %4, atYEnd %5")
                  .arg(list->height())
                  .arg(list->property("contentY").toDouble())
                  .arg(list->property("contentHeight").toDouble())
                  .arg(list->property("originY").toDouble())
                  .arg(list->property("atYEnd").toBool());
    }
    if (!item) return (text + QStringLiteral("; no item ") + objectName).toStdString();
    const QRectF box =
        list ? item->mapRectToItem(list, QRectF(0, 0, item->width(), item->height())) : QRectF();
    text += QStringLiteral("; item visible %1, at %2..%3 in the list")
                .arg(item->isVisible())
                .arg(box.top())
                .arg(box.bottom());
    return text.toStdString();
  }

  bool deliveredOrReadByAnna(const QString& messageId) const {
    for (const Json& message : server->storedMessages(chatId)) {
      if (textForm(message, "id") != messageId) continue;
      for (const Json& user : message.value("deliveredToUserIds", Json::array()))
        if (textForm(user) == annaUserId) return true;
      return !message.value("readBy", Json::array()).empty();
    }
    return false;
  }

  std::unique_ptr<QSignalSpy> listNotices;
};

TEST_F(ChatRowsFlowE2e, ACallStaysTheChatsPreviewAndPlaceWhenItsMessagesAreFetchedAgain) {
  // Вера writes to Анна too, after Борис's message and before his call.
  auto [veraId, veraDevices] = seed(QStringLiteral("+79990000003"), QString::fromUtf8("Вера"), 1);
  std::unique_ptr<E2eeDevice> vera = std::move(veraDevices[0]);
  registerDevice(*vera);
  const QString veraChat = textForm(runTask(vera->api->createDirectChat(annaPhone)), "id");
  ASSERT_FALSE(veraChat.isEmpty());
  ASSERT_NO_FATAL_FAILURE(signInAndSettle());

  const QString hello = QString::fromUtf8("Привет");
  borisWrites(hello);
  ASSERT_TRUE(waitUntil([&] { return previewOf(chatId) == hello; }));
  ParsedEnvelope envelope;
  envelope.body = QString::fromUtf8("Как дела?");
  const QString veraMessage = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const MessageWirePayload wire = runTask(vera->crypto->encryptForWire(
      veraChat, false, veraMessage, annaUserId, MessageEnvelopeCodec::encodeV1(envelope)));
  runTask(
      vera->api->sendMessage(veraChat, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, veraMessage));
  ASSERT_TRUE(waitUntil([&] { return previewOf(veraChat) == envelope.body; }));
  ASSERT_LT(listKeys().indexOf("chat:" + veraChat), listKeys().indexOf("chat:" + chatId));

  // Борис calls: the call is the newest thing in his chat, which moves up.
  borisCalledAndGaveUp();
  const QString missed = QString::fromUtf8("Пропущенный звонок");
  ASSERT_TRUE(waitUntil([&] { return previewOf(chatId) == missed; }))
      << previewOf(chatId).value_or("(none)").toStdString();
  ASSERT_LT(listKeys().indexOf("chat:" + chatId), listKeys().indexOf("chat:" + veraChat));

  // The chat's messages are fetched again (the catch-up after a restart or
  // an account switch does it): the call stays the row's preview and place.
  runTask(registry->services().cloudDatabase().syncChatMessages(chatId));
  runTask(registry->services().chatsRepository().listChats(true));
  EXPECT_TRUE(waitUntil([&] { return previewOf(chatId) == missed; }))
      << previewOf(chatId).value_or("(none)").toStdString();
  EXPECT_LT(listKeys().indexOf("chat:" + chatId), listKeys().indexOf("chat:" + veraChat))
      << listKeys().join(' ').toStdString();
  // And so it does when the metadata is read again, as after a restart.
  runTask(registry->services().chatsRepository().loadChatMetadata());
  runTask(registry->services().cloudDatabase().syncChatMessages(chatId));
  EXPECT_TRUE(waitUntil([&] { return previewOf(chatId) == missed; }));

  // And after a real restart, once the start-up run and the catch-up are over.
  ASSERT_NO_FATAL_FAILURE(restartApp());
  EXPECT_TRUE(waitUntil(
      [&] { return registry->services().callsHistoryRepository().cachedForChat(chatId).size() == 1; }));
  EXPECT_TRUE(waitUntil([&] { return previewOf(chatId) == missed; }))
      << previewOf(chatId).value_or("(none)").toStdString();
  EXPECT_LT(listKeys().indexOf("chat:" + chatId), listKeys().indexOf("chat:" + veraChat))
      << listKeys().join(' ').toStdString();
}

TEST_F(ChatRowsFlowE2e, AClearedChatShowsNoOldPreviewAndAUsedSignInCodeLeavesNothingUnread) {
  ASSERT_NO_FATAL_FAILURE(signInAndSettle());
  const QString hello = QString::fromUtf8("Привет");
  borisWrites(hello);
  ASSERT_TRUE(waitUntil([&] { return previewOf(chatId) == hello && unreadOf(chatId) == 1; }));

  // Анна clears the chat on this device: its row keeps no old preview.
  runTask(registry->services().chatsRepository().messageActions().clearChatHistory(chatId));
  EXPECT_TRUE(waitUntil([&] { return !previewOf(chatId).has_value() && unreadOf(chatId) == 0; }))
      << previewOf(chatId).value_or("(none)").toStdString();

  // Анна signs in elsewhere: the code reaches "Коды подтверждения" here,
  // unread; once used there, it removes itself and nothing stays unread.
  runTask(boris1->api->requestCode(annaPhone));
  QString codesChat;
  ASSERT_TRUE(waitUntil([&] {
    for (const QString& key : listKeys()) {
      const std::optional<ChatListRow> row = listRow(key);
      if (row && row->chat.title == QString::fromUtf8("Коды подтверждения")) codesChat = row->chat.id;
    }
    return !codesChat.isEmpty() && unreadOf(codesChat) == 1;
  })) << listKeys().join(' ').toStdString();
  const QString code = server->lastSignInCode(annaPhone).value_or(QString());
  ASSERT_EQ(code.size(), 5);
  runTask(boris1->api->verify(annaPhone, code, std::nullopt, std::nullopt, false));
  EXPECT_TRUE(waitUntil([&] { return unreadOf(codesChat) == 0; })) << unreadOf(codesChat);
  app->screenshot(QStringLiteral("e2e-chat-rows-code-used"));
}

TEST_F(ChatRowsFlowE2e, TheOpenChatsRowFollowsHerOwnTextsAndAContactCardReadsAsOne) {
  ASSERT_NO_FATAL_FAILURE(signInAndSettle());
  click(chatRow());
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  ASSERT_TRUE(waitUntil([&] { return thread() && !thread()->initialOpenInProgress(); }));
  // The server tells her own device nothing of her sends: each text she
  // types shows in the row all the same, also once it has reached the server
  // (then Борис's card below is the newest message on both sides: the
  // chat's order is the server's).
  for (int i = 1; i <= 3; ++i) {
    const QString text = QString::fromUtf8("Моё %1").arg(i);
    type(QStringLiteral("composerField"), text);
    QTest::keyClick(app->window, Qt::Key_Return);
    const auto rowReadsIt = [&] { return waitUntil([&] { return previewOf(chatId) == text; }); };
    EXPECT_TRUE(rowReadsIt()) << i << ": " << previewOf(chatId).value_or("(none)").toStdString();
    ASSERT_TRUE(waitUntil([&] { return allOwnSent(); })) << i << ": " << threadIds().join(' ').toStdString();
    EXPECT_TRUE(rowReadsIt()) << i << " sent: " << previewOf(chatId).value_or("(none)").toStdString();
  }

  // Борис sends a contact card: an envelope with an empty body.
  ParsedEnvelope card;
  card.contact =
      ContactEnvelope{QStringLiteral("+79990000005"), QString::fromUtf8("Глеб"), std::nullopt, std::nullopt};
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const MessageWirePayload wire = runTask(
      boris1->crypto->encryptForWire(chatId, false, id, annaUserId, MessageEnvelopeCodec::encodeV1(card)));
  runTask(boris1->api->sendMessage(chatId, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, id));
  ASSERT_TRUE(waitUntil([&] { return threadIds().contains(id); }));
  EXPECT_TRUE(waitUntil([&] { return previewOf(chatId) == QString::fromUtf8("Контакт"); }))
      << previewOf(chatId).value_or("(none)").toStdString();
}

TEST_F(ChatRowsFlowE2e, AChatOpensAtItsNewestItemACallToo) {
  ASSERT_NO_FATAL_FAILURE(signInAndSettle());
  QString last;
  for (int i = 1; i <= 20; ++i) last = borisWrites(QString::fromUtf8("Сообщение %1").arg(i));
  ASSERT_TRUE(waitUntil([&] { return previewOf(chatId) == QString::fromUtf8("Сообщение 20"); }));
  // Анна reads them (the chat opens at the first unread one) and leaves the
  // chat; then Борис calls three times.
  click(chatRow());
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  ASSERT_TRUE(waitUntil([&] { return thread() && !thread()->initialOpenInProgress(); }));
  ASSERT_TRUE(waitUntil([&] { return unreadOf(chatId) == 0; }));
  OpenChat::clearDesktopSelection();
  ASSERT_TRUE(waitUntil([&] { return !app->item(QStringLiteral("chatThreadScreen")); }));
  QStringList calls;
  for (int i = 0; i < 3; ++i) {
    calls << borisCalledAndGaveUp();
    ASSERT_TRUE(waitUntil([&] {
      return registry->services().callsHistoryRepository().cachedForChat(chatId).size() == calls.size();
    }));
  }

  // After a restart the call log comes late: Анна has opened the chat by
  // then, at its newest message. The calls come in below it, in view.
  testserver::FaultRule late;
  late.method = "GET";
  late.path = QStringLiteral("/v1/calls/history");
  late.held = true;
  server->core().faults.add(late);
  ASSERT_NO_FATAL_FAILURE(restartApp());
  ASSERT_TRUE(waitUntil([&] { return server->core().faults.list().empty(); }));
  click(chatRow());
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  ASSERT_TRUE(waitUntil([&] { return thread() && !thread()->initialOpenInProgress(); }));
  ASSERT_TRUE(waitUntil([&] { return inView(QStringLiteral("bubble_") + last); }));
  server->core().releaseHeld();
  const QString newest = QStringLiteral("callEntry_call_") + calls.last();
  EXPECT_TRUE(waitUntil([&] { return inView(newest); })) << placeOf(newest);

  // Opened again, it shows its newest item: the last call.
  OpenChat::clearDesktopSelection();
  ASSERT_TRUE(waitUntil([&] { return !app->item(QStringLiteral("chatThreadScreen")); }));
  click(chatRow());
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  ASSERT_TRUE(waitUntil([&] { return threadIds().contains(QStringLiteral("call_") + calls.last()); }));
  ASSERT_TRUE(waitUntil([&] { return thread() && !thread()->initialOpenInProgress(); }));
  EXPECT_TRUE(waitUntil([&] { return inView(newest); })) << placeOf(newest);
  app->screenshot(QStringLiteral("e2e-chat-opens-at-newest-call"));
}

TEST_F(ChatRowsFlowE2e, ASearchHitShowsTheMessagesOwnLettersAndOpensTheChatAtItMarked) {
  ASSERT_NO_FATAL_FAILURE(signInAndSettle());
  const QString found = QString::fromUtf8("Привет, Анна! Встречаемся в ПЯТЬ?");
  const QString foundId = borisWrites(found);
  ASSERT_TRUE(waitUntil([&] { return previewOf(chatId) == found; }));
  // Enough after it that the chat's newest messages fill the view.
  QString last;
  for (int i = 1; i <= 16; ++i) last = borisWrites(QString::fromUtf8("Потом %1").arg(i));
  ASSERT_TRUE(waitUntil([&] { return previewOf(chatId) == QString::fromUtf8("Потом 16"); }));
  // Анна reads them all: the chat would open at its newest message now.
  click(chatRow());
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  ASSERT_TRUE(waitUntil([&] { return thread() && !thread()->initialOpenInProgress(); }));
  ASSERT_TRUE(waitUntil([&] { return unreadOf(chatId) == 0; }));
  OpenChat::clearDesktopSelection();
  ASSERT_TRUE(waitUntil([&] { return !app->item(QStringLiteral("chatThreadScreen")); }));

  type(QStringLiteral("chatSearchField"), QString::fromUtf8("пять"));
  ASSERT_TRUE(waitUntil([&] { return listRow(QStringLiteral("hit:0")).has_value(); }))
      << listKeys().join(' ').toStdString();
  const ChatListRow hit = *listRow(QStringLiteral("hit:0"));
  EXPECT_EQ(hit.hit.snippet, found);
  EXPECT_EQ(hit.hit.messageId, foundId);
  // Drawn as plain text with the match marked on its characters (the list
  // makes the row's item after the model holds the row).
  ASSERT_TRUE(app->waitForItem(QStringLiteral("hitSnippet")));
  QQuickItem* snippet = app->item(QStringLiteral("hitSnippet"));
  ASSERT_TRUE(snippet);
  EXPECT_EQ(snippet->property("text").toString(), found);
  EXPECT_EQ(snippet->property("textFormat").toInt(), 0);  // TextEdit.PlainText
  app->screenshot(QStringLiteral("e2e-search-hit-snippet"));

  click(QStringLiteral("hitRow"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  EXPECT_TRUE(waitUntil([&] { return thread() && thread()->reading()->markedMessageId() == foundId; }));
  EXPECT_TRUE(waitUntil([&] { return inView(QStringLiteral("bubble_") + foundId); }));
  QQuickItem* bubble = app->item(QStringLiteral("bubble_") + foundId);
  QQuickItem* mark = bubble ? findItem(bubble, QStringLiteral("messageMark")) : nullptr;
  ASSERT_TRUE(mark);
  EXPECT_TRUE(mark->isVisible());
  EXPECT_FALSE(inView(QStringLiteral("bubble_") + last));
  app->screenshot(QStringLiteral("e2e-search-hit-opened"));
}

TEST_F(ChatRowsFlowE2e, ABlockedChatShowsNothingOfTheOtherSideAndReportsNothingBack) {
  ASSERT_NO_FATAL_FAILURE(signInAndSettle());
  const QString first = QString::fromUtf8("Привет");
  const QString firstId = borisWrites(first);
  ASSERT_TRUE(waitUntil([&] { return previewOf(chatId) == first && unreadOf(chatId) == 1; }));

  // Анна blocks Борис: his rows leave her list at once.
  runTask(registry->services().blockContact(borisPhone));
  EXPECT_TRUE(waitUntil([&] { return !previewOf(chatId).has_value() && unreadOf(chatId) == 0; }))
      << previewOf(chatId).value_or("(none)").toStdString();

  // He writes again: it is kept, but neither shown nor reported back.
  const QString second = QString::fromUtf8("Ты здесь?");
  const QString secondId = borisWrites(second);
  LocalChatsDatabase& store = registry->services().localChatsDatabase();
  ASSERT_TRUE(waitUntil([&] { return runTask(store.getChatMessage(chatId, secondId)).has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return !registry->services().chatsRepository().hasPendingServerWork(); }));
  EXPECT_FALSE(previewOf(chatId).has_value());
  EXPECT_EQ(unreadOf(chatId), 0);
  click(chatRow());
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  ASSERT_TRUE(waitUntil([&] { return thread() && !thread()->initialOpenInProgress(); }));
  EXPECT_TRUE(threadIds().isEmpty()) << threadIds().join(' ').toStdString();
  ASSERT_TRUE(waitUntil([&] { return !registry->services().chatsRepository().hasPendingServerWork(); }));
  EXPECT_FALSE(deliveredOrReadByAnna(secondId));
  EXPECT_FALSE(app->item(QStringLiteral("bubble_") + secondId));

  // Unblocked: both show again, in the thread and on the row.
  runTask(registry->services().unblockContact(borisPhone));
  EXPECT_TRUE(waitUntil([&] {
    return threadIds() == (QStringList{firstId, secondId});
  })) << threadIds().join(' ').toStdString();
  EXPECT_TRUE(waitUntil([&] { return previewOf(chatId) == second; }));
}

// Борис's name and his message each hold a right-to-left override. Where
// Анна's app shows them (the chat's row, the open chat's header and the
// bubble) they keep their own order and end where they end.
TEST_F(ChatRowsFlowE2e, AnOverrideInAPeersNameOrTextReversesNothing) {
  const QString name = QString::fromUtf8("Борис \u202Eвокин");
  testserver::UserRecord* boris = server->core().store.user(borisUserId);
  ASSERT_TRUE(boris);
  boris->displayName = name;
  ASSERT_NO_FATAL_FAILURE(signInAndSettle());
  const QString text = QString::fromUtf8("Отчёт_\u202Efdp.exe");
  const QString id = borisWrites(text);
  ASSERT_TRUE(waitUntil([&] { return previewOf(chatId) == text; }));

  const QString shownName = QString::fromUtf8("\u2068Борис вокин\u2069");
  const QString shownText = QString::fromUtf8("\u2068Отчёт_fdp.exe\u2069");
  QQuickItem* row = app->item(chatRow());
  ASSERT_TRUE(row);
  ASSERT_TRUE(waitUntil([&] { return findItem(row, QStringLiteral("tileTitle")) != nullptr; }));
  EXPECT_TRUE(waitUntil([&] {
    return findItem(row, QStringLiteral("tileTitle"))->property("text") == shownName;
  })) << findItem(row, QStringLiteral("tileTitle"))->property("text").toString().toStdString();
  EXPECT_EQ(findItem(row, QStringLiteral("tilePreview"))->property("text").toString(), shownText);

  click(chatRow());
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  EXPECT_TRUE(waitUntil([&] { return property(QStringLiteral("chatThreadTitle"), "text") == shownName; }))
      << property(QStringLiteral("chatThreadTitle"), "text").toStdString();
  ASSERT_TRUE(waitUntil([&] { return bubblePart(id, QStringLiteral("messageText")) != nullptr; }));
  EXPECT_EQ(bubblePart(id, QStringLiteral("messageText"))->property("text").toString(), shownText);
}

}  // namespace
}  // namespace lumex::test
