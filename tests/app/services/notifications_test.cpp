// Desktop notifications through a notification service of the test's own on
// a private session bus: what is shown, what a click does, and the alerts.

#include <gtest/gtest.h>

#include "app_services_fixture.h"
#include "features/calls/data/calls_service.h"
#include "features/notifications/incoming_message_notifier.h"
#include "features/notifications/notification_texts.h"
#include "features/notifications/push_notification_service.h"
#include "features/notifications/push_settings_repository.h"
#include "platform/clock.h"
#include "platform/desktop_notifications.h"
#include "support/notification_server.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

// The desktop has no notification service until a test calls startServer, so a test can first set
// up the app's state, or run without a service at all.
class NotificationsTest : public AppServicesFixture {
 protected:
  void SetUp() override {
    // The private bus comes first because the base set-up builds the services, which must find
    // this bus and not the desktop's own.
    ASSERT_TRUE(usePrivateSessionBus());
    AppServicesFixture::SetUp();
    // Signing in has to come before the activation, which brings up the registry for the signed-in
    // user.
    signIn(*aDevices[0], aPhone);
    runTask(services->activateSessionForStartup());
  }
  void TearDown() override {
    // The base tear-down runs while the server still exists, so a notification call made on the
    // way out still has a receiver.
    AppServicesFixture::TearDown();
    server.reset();
  }

  // Starts a server that announces the given capabilities, then initializes push, so the app meets
  // a service that is already on the bus. The default set has actions and markup; a test passes a
  // shorter list to see the app do without them.
  void startServer(QStringList capabilities = {QStringLiteral("body"), QStringLiteral("actions"),
                                               QStringLiteral("body-markup")}) {
    server = std::make_unique<NotificationServer>(capabilities);
    ASSERT_TRUE(server->start());
    runTask(services->initializePush());
  }
  PushNotificationService& push() { return services->pushNotificationService(); }

  // Null until startServer runs. Tests read its lists directly, so they must start it before the
  // first look at shown or closed.
  std::unique_ptr<NotificationServer> server;
};

TEST_F(NotificationsTest, AMessageNotificationFollowsThePreviewPolicyAndEscapesMarkup) {
  startServer();
  PushSettingsRepository& settings = services->pushSettingsRepository();
  struct Case {
    PushPreviewPolicy policy;
    bool plaintext;
    const char* title;
    const char* body;
  };
  // The last row shows that plaintextAllowed outranks the hidden policy: the sender and text
  // appear as they do under full. The title keeps its raw <b> in each row that names the sender,
  // while in the body "<i>&" turns into "&lt;i&gt;&amp;", because this server announces
  // body-markup.
  const Case cases[] = {
      {PushPreviewPolicy::hidden, false, "Lumex", "Новое сообщение"},
      {PushPreviewPolicy::senderOnly, false, "Анна <b>", "Новое сообщение"},
      {PushPreviewPolicy::full, false, "Анна <b>", "Привет &lt;i&gt;&amp;"},
      {PushPreviewPolicy::hidden, true, "Анна <b>", "Привет &lt;i&gt;&amp;"},
  };
  // Gives each row its own message id, m1 to m4. A message that was already notified with the same
  // text is not shown again, so a shared id would let one row silence the next.
  int message = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(pushPreviewPolicyName(c.policy).toStdString() + (c.plaintext ? " plaintext" : ""));
    runTask(
        settings.applyRemoteAppSettings(Json{{"previewPolicy", pushPreviewPolicyName(c.policy).toStdString()},
                                             {"plaintextAllowed", c.plaintext}}));
    // The server keeps the notifications of earlier rows, so each row counts from where the last
    // one stopped.
    const int before = int(server->shown.size());
    runTask(push().showNewMessageNotification(QStringLiteral("chat-1"), QStringLiteral("m%1").arg(++message),
                                              QStringLiteral("Анна <b>"), QStringLiteral("Привет <i>&")));
    ASSERT_EQ(server->shown.size(), before + 1);
    const NotificationServer::Shown& shown = server->shown.last();
    EXPECT_EQ(shown.appName, "Lumex");
    EXPECT_EQ(shown.summary, QString::fromUtf8(c.title));
    EXPECT_EQ(shown.body, QString::fromUtf8(c.body));
    // Actions travel as one flat list of key and label pairs: "default" is the click on the
    // notification itself, labelled "Открыть".
    EXPECT_EQ(shown.actions, (QStringList{"default", "Открыть", "push_action_mark_read", "Прочитано"}));
  }
}

TEST_F(NotificationsTest, WithoutActionsOrMarkupTheNotificationIsPlain) {
  // A server without body-markup would print escapes literally, so "a < b" has to arrive
  // unchanged, and without the actions capability no buttons may be sent.
  startServer({QStringLiteral("body")});
  runTask(services->pushSettingsRepository().applyRemoteAppSettings(Json{{"previewPolicy", "full"}}));
  runTask(push().showNewMessageNotification(QStringLiteral("chat-1"), QStringLiteral("m1"),
                                            QStringLiteral("Анна"), QStringLiteral("a < b")));
  ASSERT_EQ(server->shown.size(), 1);
  EXPECT_TRUE(server->shown.last().actions.isEmpty());
  EXPECT_EQ(server->shown.last().body, "a < b");
}

// Text from other people reaches the desktop without control characters (a
// NUL cut the rest of the body) and without bidi controls; a device name in
// the app's own sentence is isolated, so it cannot reverse the sentence.
TEST_F(NotificationsTest, ControlAndBidiCharactersOfOtherPeopleNeverReachTheDesktop) {
  // Markup is left out of the capabilities so that the expected body holds no escapes and shows
  // just the removal of characters.
  startServer({QStringLiteral("body"), QStringLiteral("actions")});
  runTask(services->pushSettingsRepository().applyRemoteAppSettings(Json{{"previewPolicy", "full"}}));
  const QString hostileBody =
      QStringLiteral("Смотри") + QChar(0) + QStringLiteral(" фото\a\x1b[31m \u202Egpj.exe");
  runTask(push().showNewMessageNotification(QStringLiteral("chat-1"), QStringLiteral("m1"),
                                            QStringLiteral("\u202EАнна\x07"), hostileBody));
  ASSERT_EQ(server->shown.size(), 1);
  EXPECT_EQ(server->shown.last().summary, QStringLiteral("Анна"));
  // The NUL, the bell, the escape character and U+202E are gone, and the text after the NUL
  // survived. "[31m" stays, since without its escape character it is ordinary printable text.
  EXPECT_EQ(server->shown.last().body, QStringLiteral("Смотри фото[31m gpj.exe"));

  // The name brings its own controls: an override, a stray pop and an isolate that is never
  // closed. All three are dropped before the app wraps the name in U+2068 and U+2069; a leftover
  // U+2066 would pair with the app's closing mark and leave the isolate open.
  runTask(push().presentNewDeviceLogin(
      Json{{"deviceId", "d9"}, {"deviceName", "\u202EНоутбук\u202C\u2066"}, {"alertToken", ""}}));
  ASSERT_EQ(navigator.dialogs.size(), 1);
  EXPECT_EQ(navigator.dialogs.last(),
            QStringLiteral("«\u2068Ноутбук\u2069» вошло в аккаунт. Оставьте его или "
                           "отключите, если это не вы."));
  // The dialog and the notification are separate texts, so the override is looked for in both.
  EXPECT_FALSE(server->shown.last().body.contains(QChar(0x202E)));
}

TEST_F(NotificationsTest, WithoutANotificationServiceTheAppSaysNothing) {
  // Initializing push with nobody on the bus has to finish normally and leave the notifications
  // marked as unavailable.
  runTask(services->initializePush());
  EXPECT_FALSE(services->desktopNotifications().available());
  runTask(push().showNewMessageNotification(QStringLiteral("chat-1"), QStringLiteral("m1"),
                                            QStringLiteral("Анна"), QStringLiteral("Привет")));
  // The call carries nothing but its id, and that is enough for the missed call text.
  Json call = Json::object();
  call["callId"] = "c1";
  runTask(push().showMissedCallNotification(call));
  // A service that starts later is found by the next alert.
  startServer();
  // The same call again: the attempt that found no service does not count as shown, so this one
  // gives the single notification expected below.
  runTask(push().showMissedCallNotification(call));
  ASSERT_EQ(server->shown.size(), 1);
  EXPECT_EQ(server->shown.last().body, "Пропущенный звонок");
}

TEST_F(NotificationsTest, TheNotifiedSetKeepsFiveHundredIdsButEveryShownBody) {
  startServer();
  runTask(services->pushSettingsRepository().applyRemoteAppSettings(Json{{"previewPolicy", "full"}}));
  const QString chat = QStringLiteral("chat-1");
  // Chat and sender stay fixed, so the id and the preview alone decide whether something is shown.
  auto notify = [&](const QString& id, const QString& preview) {
    runTask(push().showNewMessageNotification(chat, id, QStringLiteral("Анна"), preview));
  };
  // Four calls give two notifications: the placeholder, because nothing better is known yet, and
  // then the real text.
  notify(QStringLiteral("first"), QStringLiteral("Синхронизация…"));
  notify(QStringLiteral("first"), QStringLiteral("Привет"));     // a real preview replaces the placeholder
  notify(QStringLiteral("first"), QStringLiteral("Привет"));     // the same text again: nothing
  notify(QStringLiteral("first"), QStringLiteral("Сообщение"));  // never back to a placeholder
  ASSERT_EQ(server->shown.size(), 2);
  // The real text takes the place of the placeholder's notification instead of standing beside it.
  EXPECT_EQ(server->shown.at(1).replacesId, server->shown.at(0).id);

  // The ids m0 to m499 fill the set on their own and push out "first", the oldest.
  for (int i = 0; i < PushNotificationService::maxNotifiedMessages; ++i)
    notify(QStringLiteral("m%1").arg(i), "x");
  const int shown = int(server->shown.size());
  // "first" has left the set of 500: a real preview is shown again, a placeholder still is not.
  notify(QStringLiteral("first"), QStringLiteral("Сообщение"));
  EXPECT_EQ(server->shown.size(), shown);
  notify(QStringLiteral("first"), QStringLiteral("Привет ещё"));
  EXPECT_EQ(server->shown.size(), shown + 1);
  // The newest ids are still in the set.
  notify(QStringLiteral("m499"), QStringLiteral("x"));
  EXPECT_EQ(server->shown.size(), shown + 1);
  // The mark that a real preview was shown is kept in the preferences, apart from the set, so it
  // is still there after the id has left the set.
  EXPECT_EQ(preferences.getBool(QStringLiteral("push.rich_msg.first")), true);
}

TEST_F(NotificationsTest, ClickingAMessageOpensItsChatAndMarkReadCancelsIt) {
  startServer();
  runTask(push().showNewMessageNotification(QStringLiteral("chat-7"), QStringLiteral("m1"),
                                            QStringLiteral("Борис"), QStringLiteral("Привет")));
  ASSERT_EQ(server->shown.size(), 1);
  const uint id = server->shown.last().id;
  // The click comes back to the app over the bus, so its effect has to be waited for.
  server->invoke(id, QStringLiteral("default"));
  ASSERT_TRUE(waitUntil([this] { return !navigator.openedChats.isEmpty(); }));
  EXPECT_EQ(navigator.openedChats.last(), std::make_pair(QString("chat-7"), QString("Борис")));

  runTask(push().showNewMessageNotification(QStringLiteral("chat-7"), QStringLiteral("m2"),
                                            QStringLiteral("Борис"), QStringLiteral("Ещё")));
  const uint second = server->shown.last().id;
  server->invoke(second, QStringLiteral("push_action_mark_read"));
  // Marking as read closes the notification on the server, and the count of opened chats stays at
  // one because this action does not open the chat.
  ASSERT_TRUE(waitUntil([&] { return server->closed.contains(second); }));
  EXPECT_EQ(navigator.openedChats.size(), 1);
}

TEST_F(NotificationsTest, NoNotificationForTheChatOnScreenOrWhileMessagesAreOff) {
  startServer();
  // The app is put in the background so that being in front cannot be what holds the notification
  // back; the first case then rests on the open chat alone.
  services->onAppForegroundChanged(false);
  IncomingMessageNotifier& notifier = services->incomingMessageNotifier();
  services->setForegroundChat(QStringLiteral("chat-1"));
  runTask(notifier.onRealtimeNewMessage(QStringLiteral("chat-1"), QStringLiteral("m1")));
  // A suppressed message is not recorded as seen, which also lets the second case use the same id
  // m1 again.
  EXPECT_FALSE(notifier.seen(QStringLiteral("m1")));
  // With no chat on screen, the switched-off message setting is the one reason left for the
  // silence.
  services->setForegroundChat(std::nullopt);
  runTask(services->pushSettingsRepository().applyRemoteAppSettings(Json{{"notifyMessages", false}}));
  runTask(notifier.onRealtimeNewMessage(QStringLiteral("chat-1"), QStringLiteral("m1")));
  EXPECT_FALSE(notifier.seen(QStringLiteral("m1")));
  // A notification would have been awaited by the notifier itself.
  EXPECT_TRUE(server->shown.isEmpty());
}

TEST_F(NotificationsTest, LoginCodesThatAreStaleOrNotFiveDigitsProduceNothing) {
  startServer();
  // Both times come from the test's clock, which the app measures expiry against, so the result
  // does not depend on the real time.
  const QString past = clock.nowUtc().addSecs(-1).toString(Qt::ISODate);
  const QString soon = clock.nowUtc().addSecs(30).toString(Qt::ISODate);
  struct Case {
    Json event;
    bool shown;
  };
  // The first three rows fail on their form: four digits, six digits, a letter. The fourth is well
  // formed but expired a second ago. The last has spaces around it, which are trimmed, and 30
  // seconds left.
  const std::vector<Case> cases = {
      {Json{{"code", "1234"}}, false},
      {Json{{"code", "123456"}}, false},
      {Json{{"code", "12a45"}}, false},
      {Json{{"code", "12345"}, {"expiresAt", past.toStdString()}}, false},
      {Json{{"code", " 54321 "}, {"expiresAt", soon.toStdString()}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.dump());
    navigator.dialogs.clear();
    const int before = int(server->shown.size());
    runTask(push().presentLoginCode(c.event));
    EXPECT_EQ(int(server->shown.size()), before + (c.shown ? 1 : 0));
    EXPECT_EQ(navigator.dialogs.size(), c.shown ? 1 : 0);
    // Nothing is left pending in either outcome: a refused code is dropped, and a shown one has no
    // need to wait.
    EXPECT_FALSE(preferences.contains(PushNotificationService::pendingLoginCodeKey));
  }
  const NotificationServer::Shown& shown = server->shown.last();
  EXPECT_EQ(shown.summary, "Код входа в Lumex");
  // The 30 seconds left are given as one minute, so a short validity never reads as zero.
  EXPECT_EQ(shown.body, "Код: 54321. Действует 1 мин. Если вход запрашивали не вы, никому его не сообщайте.");
  // In milliseconds: the notification goes away after 30 s, together with the code.
  EXPECT_EQ(shown.expireTimeout, 30000);

  // Within 8 s of the dialog only the notification comes back (after 4 s);
  // a click on it opens the dialog again.
  navigator.dialogs.clear();
  clock.advance(std::chrono::seconds(5));
  runTask(push().presentLoginCode(Json{{"code", "54321"}}));
  EXPECT_TRUE(navigator.dialogs.isEmpty());
  server->invoke(server->shown.last().id, QStringLiteral("default"));
  ASSERT_TRUE(waitUntil([this] { return !navigator.dialogs.isEmpty(); }));
}

TEST_F(NotificationsTest, ANewDeviceDialogIsShownOncePerDeviceAndAgainOnAClick) {
  startServer();
  const Json event{{"deviceId", "d1"}, {"deviceName", "Ноутбук"}, {"alertToken", ""}};
  runTask(push().presentNewDeviceLogin(event));
  // After five seconds the same device gives a second notification but no second dialog, so two
  // notifications stand against one dialog below.
  clock.advance(std::chrono::seconds(5));
  runTask(push().presentNewDeviceLogin(event));
  EXPECT_EQ(server->shown.size(), 2);
  EXPECT_EQ(
      navigator.dialogs,
      QStringList{"«\u2068Ноутбук\u2069» вошло в аккаунт. Оставьте его или отключите, если это не вы."});
  const NotificationServer::Shown& shown = server->shown.last();
  EXPECT_EQ(shown.actions,
            (QStringList{"default", "Подробнее", "device_keep", "Оставить", "device_revoke", "Отключить"}));
  // A click is the user's own request, so it opens the dialog even though this device has already
  // had one.
  server->invoke(shown.id, QStringLiteral("default"));
  ASSERT_TRUE(waitUntil([this] { return navigator.dialogs.size() == 2; }));
  // "Отключить" from the notification without a token fails and says so.
  runTask(push().presentNewDeviceLogin(Json{{"deviceId", "d2"}}));
  // The failure reaches the user as a snack bar, because the notification's button has no dialog
  // to report in.
  server->invoke(server->shown.last().id, QStringLiteral("device_revoke"));
  ASSERT_TRUE(waitUntil([this] { return !navigator.snackBars.isEmpty(); }));
  EXPECT_EQ(navigator.snackBars.last(), "Не удалось отключить устройство");
}

TEST_F(NotificationsTest, AlertsThatCannotBeShownWaitAsPendingItems) {
  startServer();
  // Without a navigator there is nowhere to open a dialog, so both alerts are stored under their
  // keys in the preferences.
  navigator.navigatorExists = false;
  runTask(push().presentNewDeviceLogin(Json{{"deviceId", "d1"}}));
  runTask(push().presentLoginCode(Json{{"code", "12345"}}));
  EXPECT_TRUE(preferences.contains(PushNotificationService::pendingDeviceLoginKey));
  EXPECT_TRUE(preferences.contains(PushNotificationService::pendingLoginCodeKey));

  navigator.navigatorExists = true;
  // The start-up step takes up both stored alerts, one dialog each, and removes their keys so that
  // the next start does not show them again.
  runTask(services->syncCallkitAfterStartup());
  EXPECT_EQ(navigator.dialogs.size(), 2);
  EXPECT_FALSE(preferences.contains(PushNotificationService::pendingDeviceLoginKey));
  EXPECT_FALSE(preferences.contains(PushNotificationService::pendingLoginCodeKey));
}

TEST_F(NotificationsTest, ACallRingingBehindOtherWindowsIsNotifiedUntilItStopsRinging) {
  startServer();
  CallsService& calls = services->callsService();
  // The frame goes straight to the registry's handler, so the call exists in the app but was never
  // placed on the loopback server.
  auto invite = [&](const char* callId) {
    runTask(services->handleRealtimeFrame(Json{{"type", "call"},
                                               {"event", "invite"},
                                               {"callId", callId},
                                               {"chatId", "chat"},
                                               {"fromDisplayName", "Борис"},
                                               {"video", true}}));
  };
  // In front the call screen is enough.
  services->onAppForegroundChanged(true);
  invite("c1");
  EXPECT_TRUE(server->shown.isEmpty());
  // The first call has to be over before the second invite, since a busy app would not ring for
  // it.
  runTask(calls.rejectIncomingAsync());
  ASSERT_TRUE(waitUntil([&] { return calls.phase() == CallPhase::idle; }));
  // The recording navigator has no screen that closes itself, so the test closes the call screen
  // through the callback, if one was set.
  if (navigator.closeCall) navigator.closeCall();

  services->onAppForegroundChanged(false);
  invite("c2");
  ASSERT_TRUE(waitUntil([&] { return server->shown.size() == 1; }));
  EXPECT_EQ(server->shown.last().summary, "Борис");
  // The video flag of the invite chooses this text.
  EXPECT_EQ(server->shown.last().body, "Входящий видеозвонок");
  // Answered on another device: the notice goes.
  runTask(services->handleRealtimeFrame(
      Json{{"type", "call"}, {"event", "hangup"}, {"callId", "c2"}, {"reason", "answered_elsewhere"}}));
  ASSERT_TRUE(waitUntil([&] { return server->closed.contains(server->shown.at(0).id); }));
}

// The notice of a call ringing behind other windows answers it: "Принять"
// accepts, "Отклонить" declines; a notice of a call that no longer rings does
// nothing.
TEST_F(NotificationsTest, TheRingingCallsNoticeAcceptsOrDeclinesIt) {
  startServer();
  CallsService& calls = services->callsService();
  services->onAppForegroundChanged(false);
  // Waits until the call rings, so that an action sent afterwards meets an incoming call.
  auto invite = [&](const char* callId) {
    runTask(services->handleRealtimeFrame(Json{{"type", "call"},
                                               {"event", "invite"},
                                               {"callId", callId},
                                               {"chatId", "chat"},
                                               {"fromDisplayName", "Борис"}}));
    EXPECT_TRUE(waitUntil([&] { return calls.phase() == CallPhase::incoming; }));
  };
  // Labels sit at the odd places of the key and label list, so the walk starts at 1 and steps by
  // 2. Comparing the whole result also shows that the notice has no further button.
  auto actionsOf = [](const NotificationServer::Shown& shown) {
    QStringList labels;
    for (qsizetype i = 1; i < shown.actions.size(); i += 2) labels << shown.actions.at(i);
    return labels;
  };

  invite("c1");
  ASSERT_TRUE(waitUntil([&] { return server->shown.size() == 1; }));
  // A copy, because the list grows with the second notice and the first one's id is needed again
  // after that.
  const NotificationServer::Shown first = server->shown.last();
  EXPECT_EQ(actionsOf(first), (QStringList{"Принять", "Отклонить"}));
  server->invoke(first.id, PushNotificationService::declineCallAction);
  ASSERT_TRUE(waitUntil([&] { return calls.phase() == CallPhase::idle; }));
  EXPECT_EQ(calls.statusMessage(), "Звонок отклонён");
  if (navigator.closeCall) navigator.closeCall();

  invite("c2");
  ASSERT_TRUE(waitUntil([&] { return server->shown.size() == 2; }));
  // The first call's notice, clicked late, leaves the second call ringing;
  // "Принять" on the second's answers it. This server never placed that
  // call, so the answer ends it with the answer's failure, not as declined.
  server->invoke(first.id, PushNotificationService::declineCallAction);
  // The late decline is sent before this accept. Had it reached the second call, that call would
  // end as declined, which the last check rules out.
  server->invoke(server->shown.last().id, PushNotificationService::acceptCallAction);
  // Two waits: the call first leaves the ringing phase, and then the failed answer brings it to
  // idle.
  ASSERT_TRUE(waitUntil([&] { return calls.phase() != CallPhase::incoming; }));
  ASSERT_TRUE(waitUntil([&] { return calls.phase() == CallPhase::idle; }));
  // The message is optional, so its presence is asserted before the next line reads it.
  ASSERT_TRUE(calls.statusMessage());
  EXPECT_NE(*calls.statusMessage(), "Звонок отклонён");
}

}  // namespace
}  // namespace lumex::test
