// Realtime frames to services and broadcast signals; the foreground chat;
// the alert texts.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app_services_fixture.h"
#include "core/errors/state_error.h"
#include "features/calls/data/calls_service.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/desktop_local_chat_store.h"
#include "features/chats/data/local_chats_database.h"
#include "features/notifications/incoming_message_notifier.h"
#include "features/notifications/push_notification_service.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

// Drives the registry of app services with JSON frames and checks what comes out: server requests
// by count, signals through spies, the call phase, the navigator's routes and dialogs. Set-up
// signs A's first device in and activates its session but leaves the heavy start-up tasks
// unscheduled, so a test that needs them behind it runs them itself. Most frames are passed
// straight to the handler; two tests open the real socket instead. Timed work follows the test
// clock, which moves only when a test advances it, so a handler that waits on a timer must be
// stepped by hand.
class RealtimeDispatchTest : public AppServicesFixture {
 protected:
  void SetUp() override {
    AppServicesFixture::SetUp();
    signIn(*aDevices[0], aPhone);
    runTask(services->activateSessionForStartup());
  }
  // Runs the handler to its end, so whatever it awaits is visible on the next line. Work it leaves
  // detached still needs waitUntil or processEvents. A frame whose handler waits for the test
  // clock can't go through here, because nothing would advance the clock meanwhile; such tests
  // call handleRealtimeFrame themselves.
  void frame(const Json& value) { runTask(services->handleRealtimeFrame(value)); }
  CallsService& calls() { return services->callsService(); }
  IncomingMessageNotifier& notifier() { return services->incomingMessageNotifier(); }
};

// Sends the same frame on both sides of the heavy start-up. Before it, neither the chat list nor
// the pre-key status may be asked for, and as activating the session asks for neither, both counts
// are a plain zero. After it, the frame makes one pull and one announcement.
TEST_F(RealtimeDispatchTest, ConnectedBeforeTheHeavyTasksOnlyRefreshesCalls) {
  frame(Json{{"type", "connected"}});
  processEvents();
  EXPECT_EQ(requestCount("GET", "/v1/chats"), 0);
  EXPECT_EQ(requestCount("GET", "/v1/crypto/prekeys/status"), 0);
  // The call history is fetched apart from the checks above, so its request is waited for and not
  // expected at once.
  EXPECT_TRUE(waitUntil([&] { return requestCount("GET", "/v1/calls/history") == 1; }));

  QSignalSpy startup(services.get(), &AppServices::chatSynced);
  services->scheduleHeavyStartupTasksOnce();
  settleHeavyStartup(*services);
  // The heavy run announces its pull, and its detached tail announces once
  // more when it ends; neither may be counted as the frame's.
  ASSERT_TRUE(waitUntil([&] { return startup.size() == 2; }));
  // Read only after both start-up announcements have arrived. Taken earlier, it could miss a
  // start-up request, and that request would then pass for the frame's.
  const int pulls = requestCount("GET", "/v1/chats");
  QSignalSpy synced(services.get(), &AppServices::chatSynced);
  frame(Json{{"type", "connected"}});
  EXPECT_EQ(requestCount("GET", "/v1/chats"), pulls + 1);
  ASSERT_EQ(synced.size(), 1);
  // An empty optional stands for the whole list of chats; a sync of one chat carries that chat's
  // id.
  EXPECT_FALSE(synced.at(0).at(0).value<std::optional<QString>>());
}

// A socket that connects once the start-up's pull has read the server's
// chats missed whatever was sent between that read and its connection (a
// chat made for this user meanwhile): the start-up pulls once more when it
// ends. Before that read, the start-up's own pull is enough.
TEST_F(RealtimeDispatchTest, ConnectedWhileTheStartUpPullsGetsAPullOfItsOwn) {
  // Both orders run on one registry: the first round sends the frame before scheduling, the second
  // while the pull is under way.
  for (const bool afterThePullBegan : {false, true}) {
    SCOPED_TRACE(afterThePullBegan ? "after the pull began" : "before the heavy tasks");
    // Allows the once-only schedule to run again in the second round. The request counter is never
    // reset, so each round measures from its own starting value.
    services->resetHeavyStartupSchedule();
    const int before = requestCount("GET", "/v1/chats");
    if (!afterThePullBegan) frame(Json{{"type", "connected"}});
    services->scheduleHeavyStartupTasksOnce();
    if (afterThePullBegan) {
      // Seeing the request arrive is what proves the pull has begun; a frame sent without this
      // wait could land before it and turn the round into the other case.
      ASSERT_TRUE(waitUntil([&] { return requestCount("GET", "/v1/chats") == before + 1; }));
      frame(Json{{"type", "connected"}});
    }
    settleHeavyStartup(*services);
    // In the first round nothing has been pulled yet, so 0 + 1 = 1. The second starts from 1 and
    // expects 1 + 2 = 3: the start-up's own pull and the one made up for the frame.
    const int expected = before + (afterThePullBegan ? 2 : 1);
    EXPECT_TRUE(waitUntil([&] { return requestCount("GET", "/v1/chats") >= expected; }));
    // The wait above ends as soon as the count is reached. Handling the pending events gives a
    // surplus pull the chance to show before the exact comparison.
    processEvents();
    EXPECT_EQ(requestCount("GET", "/v1/chats"), expected);
  }
}

// The server says "connected" as soon as it accepts the socket, while the
// online report of the start is still on its way: that first frame is
// handled too (it refreshes the call log).
TEST_F(RealtimeDispatchTest, TheFirstFrameOfANewConnectionIsHandled) {
  // No frame is injected here: the server's own greeting has to come through the socket and cause
  // the history request.
  runTask(services->startRealtimeIfLoggedIn());
  EXPECT_TRUE(waitUntil([&] { return requestCount("GET", "/v1/calls/history") == 1; }));
  runTask(services->stopRealtime());
}

TEST_F(RealtimeDispatchTest, ConnectedDuringACallPutsThePreKeyCheckOffAndSkipsItWhileTheCallRuns) {
  services->scheduleHeavyStartupTasksOnce();
  settleHeavyStartup(*services);
  // The start-up may have checked the keys already, so later counts are relative to this one. The
  // start-up has to be over first, since before it a connected frame makes no key check at all,
  // and the test would pass for the wrong reason.
  const int checks = requestCount("GET", "/v1/crypto/prekeys/status");
  // A call rings here: a call is in progress.
  frame(Json{{"type", "call"},
             {"event", "invite"},
             {"callId", "c1"},
             {"chatId", "chat"},
             {"fromDisplayName", "Борис"}});
  ASSERT_TRUE(calls().hasActiveCall());

  frame(Json{{"type", "connected"}});
  // Gives a check that was put off time to come due while the call is still ringing. The count
  // must stay as it was, which shows the check was dropped and not merely late.
  clock.advance(std::chrono::seconds(8));
  processEvents();
  EXPECT_EQ(requestCount("GET", "/v1/crypto/prekeys/status"), checks);

  frame(Json{{"type", "call"}, {"event", "ended"}, {"callId", "c1"}, {"reason", "answered_elsewhere"}});
  // The call must be back to idle before the next frame, or that frame would again count as
  // arriving during a call.
  ASSERT_TRUE(waitUntil([&] { return calls().phase() == CallPhase::idle; }));
  frame(Json{{"type", "connected"}});
  // The clock isn't moved again after this frame: with no call running, the check follows without
  // the delay.
  EXPECT_TRUE(waitUntil([&] { return requestCount("GET", "/v1/crypto/prekeys/status") == checks + 1; }));
}

TEST_F(RealtimeDispatchTest, SyncFramesReachTheirServicesAndSignals) {
  QSignalSpy presence(services.get(), &AppServices::peerPresenceChanged);
  QSignalSpy synced(services.get(), &AppServices::chatSynced);
  QSignalSpy messages(services.get(), &AppServices::chatMessageSync);
  const QString own = aDevices[0]->userId;
  // Wraps a payload in the envelope of a sync frame; the event name sits inside the payload, not
  // beside the type.
  auto sync = [](Json payload) { return Json{{"type", "sync"}, {"kind", "state"}, {"payload", payload}}; };

  frame(sync(Json{{"event", "typing"}, {"userId", "peer"}, {"chatId", "c1"}}));
  ASSERT_EQ(presence.size(), 1);
  PeerPresenceEvent typing;
  typing.userId = "peer";
  typing.chatId = "c1";
  typing.isTypingEvent = true;
  // The payload has no such field. A typing event means by itself that the peer is typing.
  typing.isTyping = true;
  // Taking the signal out empties the spy, so the checks that follow count from zero again.
  EXPECT_EQ(presence.takeFirst().at(0).value<PeerPresenceEvent>(), typing);

  struct Ignored {
    const char* why;
    Json payload;
  };
  // A typing or presence event is dropped when it lacks a user or has an empty chat id, and typing
  // is also dropped when it comes from the signed-in user. The last item shows that a chat and a
  // valid online flag don't make up for a missing user.
  const std::vector<Ignored> ignored = {
      {"own typing", Json{{"event", "typing"}, {"userId", own.toStdString()}, {"chatId", "c1"}}},
      {"typing without chat", Json{{"event", "typing"}, {"userId", "peer"}, {"chatId", ""}}},
      {"presence with empty chat", Json{{"event", "presence"}, {"userId", "peer"}, {"chatId", ""}}},
      {"presence without user", Json{{"event", "presence"}, {"chatId", "c1"}, {"isOnline", true}}},
  };
  for (const Ignored& item : ignored) {
    frame(sync(item.payload));
    EXPECT_EQ(presence.size(), 0) << item.why;
  }

  frame(sync(Json{{"event", "presence"}, {"userId", "peer"}, {"chatId", "c1"}, {"isOnline", "true"}}));
  ASSERT_EQ(presence.size(), 1);
  EXPECT_FALSE(presence.takeFirst().at(0).value<PeerPresenceEvent>().isOnline);  // only the JSON value true

  // The notifier waits a moment for a message the sync engine has not stored.
  QList<std::pair<QString, QString>> announced;
  // With the app reported as not in front, the notifier goes on to show the message; the recorder
  // below stands where the system notification would be.
  notifier().isAppInFront = [] { return false; };
  notifier().showNewMessageNotification = [&announced](QString chatId, QString messageId,
                                                       std::optional<QString>,
                                                       std::optional<QString>) -> QCoro::Task<> {
    announced.append({chatId, messageId});
    co_return;
  };
  auto handling = services->handleRealtimeFrame(
      sync(Json{{"event", "new_message"}, {"chatId", "c1"}, {"messageId", "m1"}}));
  const std::chrono::milliseconds retry(IncomingMessageNotifier::readRetryMs);
  // The notifier reads up to maxReads times with one pause between two reads, so there is one
  // pause fewer than reads, hence the start at 1. With 4 reads, for instance, the loop would
  // advance at most 3 times. It leaves early if the handler ends sooner.
  for (int read = 1; read < IncomingMessageNotifier::maxReads && !handling.isReady(); ++read) {
    ASSERT_TRUE(waitUntil([&] {
      // The clock may move only once the pause's timer is set. Advanced too early, the step would
      // be lost: the timer would start from the later time, and the handler would still be waiting
      // after the last round.
      const std::optional<std::chrono::milliseconds> next = clock.nextTimerIn();
      return handling.isReady() || (next && *next <= retry);
    }));
    clock.advance(retry);
  }
  runTask(std::move(handling));
  // The message is never found in the local store, yet it is announced, and only once, after the
  // reads run out.
  EXPECT_EQ(announced, (QList<std::pair<QString, QString>>{{"c1", "m1"}}));
  EXPECT_EQ(synced.size(), 0);
  EXPECT_EQ(messages.size(), 0);

  frame(sync(Json{{"event", "message_updated"}, {"chatId", "c1"}, {"messageId", "m2"}}));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages.takeFirst().at(0).value<ChatMessageSyncEvent>(), (ChatMessageSyncEvent{"c1", {"m2"}}));

  // The first frame names its chat and the second doesn't, so the signals carry c7 and an empty
  // optional, in the order sent.
  frame(sync(Json{{"event", "chat_updated"}, {"chatId", "c7"}}));
  frame(sync(Json{{"event", "message_deleted_for_all"}}));
  ASSERT_EQ(synced.size(), 2);
  EXPECT_EQ(synced.at(0).at(0).value<std::optional<QString>>(), QString("c7"));
  EXPECT_FALSE(synced.at(1).at(0).value<std::optional<QString>>());

  QSignalSpy stories(services.get(), &AppServices::storiesChanged);
  frame(sync(Json{{"event", "story_viewed"}}));
  // An unknown type and a frame that isn't even an object must be passed over quietly. An
  // exception from the handler would come out of runTask and fail the test.
  frame(Json{{"type", "unknown"}});
  frame(Json::array({1, 2}));
  EXPECT_EQ(stories.size(), 1);
}

// Where each sync event the server sends lands: the service that owns it
// (seen by the server request it makes) and the registry's typed signal
// that screens follow.
TEST_F(RealtimeDispatchTest, EverySyncEventTheServerSendsLandsWithItsOwner) {
  // Names the check that a case gets in the switch below. The two chat kinds share one signal:
  // chatSynced wants exactly one emission with the payload's chat id, allChatsSynced wants no
  // emission to name a chat.
  enum class Signal { chatSynced, allChatsSynced, messageSync, presence, stories, profile };
  struct Case {
    const char* event;
    Json payload;
    Signal signal;
    // A request the owner makes, or none.
    const char* request = nullptr;
  };
  // A case without a request makes no claim about requests; it doesn't assert that none is sent.
  // Paths are compared whole, so a fetch of one chat and a pull of the list are told apart.
  const std::vector<Case> cases = {
      {"new_message", Json{{"chatId", "c1"}, {"messageId", "m1"}}, Signal::allChatsSynced, "/v1/chats"},
      {"message_updated", Json{{"chatId", "c1"}, {"messageId", "m2"}}, Signal::messageSync, "/v1/chats"},
      {"message_status_changed", Json{{"chatId", "c1"}, {"messageId", "m2"}, {"status", "read"}},
       Signal::chatSynced},
      {"message_deleted_for_all", Json{{"chatId", "c1"}, {"messageId", "m2"}}, Signal::chatSynced},
      {"chat_cleared", Json{{"chatId", "c1"}}, Signal::chatSynced},
      {"typing", Json{{"chatId", "c1"}, {"userId", "peer"}}, Signal::presence},
      {"presence", Json{{"chatId", "c1"}, {"userId", "peer"}, {"isOnline", true}}, Signal::presence},
      {"crypto.peer_identity_rotated", Json{{"chatId", "c1"}, {"peerUserId", "peer"}, {"peerDeviceId", "pd"}},
       Signal::chatSynced},
      {"story_viewed", Json{{"storyId", "s1"}}, Signal::stories},
      {"story_published", Json{{"storyId", "s2"}}, Signal::stories},
      {"story_deleted", Json{{"storyId", "s2"}}, Signal::stories},
      {"group_created", Json{{"chatId", "c1"}}, Signal::chatSynced, "/v1/chats/c1"},
      {"channel_created", Json{{"chatId", "c1"}}, Signal::chatSynced, "/v1/chats/c1"},
      {"group_updated", Json{{"chatId", "c1"}}, Signal::chatSynced, "/v1/chats/c1"},
      {"group_member_joined", Json{{"chatId", "c1"}, {"userId", "u9"}}, Signal::chatSynced, "/v1/chats/c1"},
      {"group_member_left", Json{{"chatId", "c1"}, {"userId", "u9"}}, Signal::chatSynced, "/v1/chats/c1"},
      {"group_member_kicked", Json{{"chatId", "c1"}, {"userId", "u9"}}, Signal::chatSynced, "/v1/chats/c1"},
      {"kicked_from_group", Json{{"chatId", "c1"}}, Signal::chatSynced},
      {"profile_updated", Json{{"userId", "peer"}, {"displayName", "Пётр"}}, Signal::profile, "/v1/chats"},
      {"direct_chat_opened", Json{{"chatId", "c1"}}, Signal::chatSynced, "/v1/chats"},
      {"client_sync", Json::object(), Signal::allChatsSynced, "/v1/chats"},
  };
  // The start-up runs first so that sync frames are handled in the running state, where they lead
  // to pulls, and not held for the start-up's own.
  services->scheduleHeavyStartupTasksOnce();
  settleHeavyStartup(*services);
  for (const Case& item : cases) {
    // New spies for each case start at zero, so emissions of an earlier event can't be counted for
    // this one.
    QSignalSpy synced(services.get(), &AppServices::chatSynced);
    QSignalSpy messages(services.get(), &AppServices::chatMessageSync);
    QSignalSpy presence(services.get(), &AppServices::peerPresenceChanged);
    QSignalSpy stories(services.get(), &AppServices::storiesChanged);
    QSignalSpy profile(services.get(), &AppServices::peerProfileChanged);
    const int requestsBefore = item.request ? requestCount("GET", item.request) : 0;
    Json payload = item.payload;
    payload["event"] = item.event;
    // The notifier looks for a new message a few times, a moment apart.
    auto handling =
        services->handleRealtimeFrame(Json{{"type", "sync"}, {"kind", "state"}, {"payload", payload}});
    // Steps the clock only while the handler is waiting on it. Most events need no step;
    // new_message needs one for each pause of the notifier. The wait inside fails the test if the
    // handler neither ends nor sets a timer.
    while (!handling.isReady()) {
      ASSERT_TRUE(waitUntil([&] { return handling.isReady() || clock.nextTimerIn().has_value(); }))
          << item.event;
      if (!handling.isReady()) clock.advance(std::chrono::milliseconds(IncomingMessageNotifier::readRetryMs));
    }
    runTask(std::move(handling));
    // Taken from the case itself, so the expected id can't drift from the one sent.
    const std::optional<QString> chatId = optionalText(item.payload, "chatId");
    switch (item.signal) {
      case Signal::chatSynced:
        ASSERT_EQ(synced.size(), 1) << item.event;
        EXPECT_EQ(synced.at(0).at(0).value<std::optional<QString>>(), chatId) << item.event;
        break;
      case Signal::allChatsSynced:
        // The sync engine's own work (seen by its request below); a new
        // message then reaches the notifier.
        for (const QList<QVariant>& emitted : synced) {
          // No emission at all also passes here. What proves the event arrived is the request
          // checked at the end of the round.
          EXPECT_FALSE(emitted.at(0).value<std::optional<QString>>()) << item.event;
        }
        break;
      case Signal::messageSync:
        EXPECT_EQ(messages.size(), 1) << item.event;
        break;
      case Signal::presence:
        EXPECT_EQ(presence.size(), 1) << item.event;
        break;
      case Signal::stories:
        EXPECT_EQ(stories.size(), 1) << item.event;
        break;
      case Signal::profile:
        ASSERT_EQ(profile.size(), 1) << item.event;
        EXPECT_EQ(profile.at(0).at(0).value<PeerProfileEvent>().displayName, QString::fromUtf8("Пётр"));
        // A changed profile also alters how chats are shown, so one chat sync goes out beside the
        // profile signal.
        EXPECT_EQ(synced.size(), 1) << item.event;
        break;
    }
    // Stories and presence must stay silent for all other events; the chat and message signals
    // have no such cross-check.
    if (item.signal != Signal::stories) {
      EXPECT_EQ(stories.size(), 0) << item.event;
    }
    if (item.signal != Signal::presence) {
      EXPECT_EQ(presence.size(), 0) << item.event;
    }
    if (item.request) {
      // The request can follow after the handler has ended, so it is waited for. Any growth is
      // enough, as one event may cause several pulls.
      EXPECT_TRUE(waitUntil([&] { return requestCount("GET", item.request) > requestsBefore; }))
          << item.event;
    }
  }
  // The clock moved the local file's delayed write on too: it ends here, not
  // in the middle of the fixture's tear-down.
  if (auto store = services->localChatsDatabase().openStore()) runTask(store->flush());
}

TEST_F(RealtimeDispatchTest, CallFramesReachTheCallService) {
  // An invite rings and opens the call screen; its end closes the call.
  frame(Json{{"type", "call"},
             {"event", "invite"},
             {"callId", "c2"},
             {"chatId", "chat"},
             {"fromDisplayName", "Борис"}});
  EXPECT_EQ(calls().phase(), CallPhase::incoming);
  EXPECT_EQ(calls().activeCall()->peerName, "Борис");
  EXPECT_EQ(navigator.routes.count("/call"), 1);
  frame(Json{{"type", "call"}, {"event", "hangup"}, {"callId", "c2"}});
  // Ending a call takes further steps after the frame is handled, so idle is waited for, while the
  // incoming phase above is there at once.
  EXPECT_TRUE(waitUntil([&] { return calls().phase() == CallPhase::idle; }));
  // A stale end of a call that is no longer here changes nothing.
  frame(Json{{"type", "call"}, {"event", "hangup"}, {"callId", "old"}});
  EXPECT_EQ(calls().phase(), CallPhase::idle);
}

TEST_F(RealtimeDispatchTest, AnInviteWhoseFieldsHaveTheWrongTypesNeverRings) {
  runTask(services->startRealtimeIfLoggedIn());
  // Both ends have to know of the connection: the client may report it before the hub has entered
  // the device, and the hub can send only to a device it has.
  ASSERT_TRUE(waitUntil([&] { return services->realtime() && services->realtime()->isConnected(); }));
  ASSERT_TRUE(waitUntil([&] { return server->core().hub.isConnected(aDevices[0]->deviceId); }));
  // Over the socket, as the server sends it: first the broken invite, then a
  // sound one, which rings only when nothing rings yet.
  const Json broken{{"type", "call"},           {"event", "invite"},
                    {"callId", {{"id", "c1"}}}, {"chatId", Json::array({"chat"})},
                    {"fromDisplayName", 123},   {"fromUserId", "u9"}};
  // The call id is an object, the chat id an array and the name a number. The socket keeps the
  // order, so by the time the second invite rings this one has been dealt with.
  ASSERT_TRUE(server->core().hub.sendToDevice(aDevices[0]->deviceId, broken));
  const Json sound{{"type", "call"},   {"event", "invite"},  {"callId", "c3"},
                   {"chatId", "chat"}, {"fromUserId", "u9"}, {"fromDisplayName", "Борис"}};
  ASSERT_TRUE(server->core().hub.sendToDevice(aDevices[0]->deviceId, sound));
  // Had the broken invite rung, the sound one would find a call in progress and never become
  // active, and this wait would run out. The single route below confirms it from the other side.
  ASSERT_TRUE(waitUntil([&] { return calls().activeCall() && calls().activeCall()->callId == "c3"; }));
  EXPECT_EQ(calls().phase(), CallPhase::incoming);
  EXPECT_EQ(calls().activeCall()->peerName, "Борис");
  EXPECT_EQ(navigator.routes.count("/call"), 1);
  runTask(services->stopRealtime());
}

TEST_F(RealtimeDispatchTest, ForegroundChatReachesNotifierCallsAndChats) {
  services->setForegroundChat(QStringLiteral("c1"));
  EXPECT_EQ(notifier().foregroundChatId, QString("c1"));
  EXPECT_EQ(calls().foregroundChatId(), QString("c1"));
  EXPECT_EQ(services->chatsRepository().foregroundChatId(), QString("c1"));
  // Clearing has to reach all three holders as setting did, or one of them would go on acting as
  // if c1 were open.
  services->setForegroundChat(std::nullopt);
  EXPECT_FALSE(notifier().foregroundChatId);
  EXPECT_FALSE(calls().foregroundChatId());
  EXPECT_FALSE(services->chatsRepository().foregroundChatId());
}

TEST_F(RealtimeDispatchTest, LoginCodeAlertsShowOnlyFreshFiveDigitCodes) {
  // 5 minutes 30 seconds ahead of the test clock, so that rounding shows: the text below says 5
  // minutes, with the half minute cut off.
  const QString future = clock.nowUtc().addSecs(5 * 60 + 30).toString(Qt::ISODate);
  const QString past = clock.nowUtc().addSecs(-60).toString(Qt::ISODate);
  struct Case {
    Json data;
    bool shown;
    QString text;
  };
  // Four and six digits are refused, as is an expired code. Spaces around a code are trimmed.
  // Without an expiry the text names 20 minutes, and a body sent along replaces the built text
  // entirely.
  const std::vector<Case> cases = {
      {Json{{"code", "1234"}}, false, {}},
      {Json{{"code", "123456"}}, false, {}},
      {Json{{"code", "12345"}, {"expiresAt", past.toStdString()}}, false, {}},
      {Json{{"code", " 12345 "}}, true,
       "Код: 12345. Действует 20 мин. Если вход запрашивали не вы, никому его не сообщайте."},
      {Json{{"code", "12345"}, {"expiresAt", future.toStdString()}}, true,
       "Код: 12345. Действует 5 мин. Если вход запрашивали не вы, никому его не сообщайте."},
      {Json{{"code", "12345"}, {"body", "Ваш код для входа"}}, true, "Ваш код для входа"},
  };
  for (const Case& item : cases) {
    // The navigator keeps dialogs from earlier rounds; without this the exact comparison would
    // include them.
    navigator.dialogs.clear();
    EXPECT_EQ(runTask(services->presentLoginCodeDialog(item.data)), item.shown) << item.data.dump();
    EXPECT_EQ(navigator.dialogs, item.shown ? QStringList{item.text} : QStringList()) << item.data.dump();
  }
}

TEST_F(RealtimeDispatchTest, ChatFromANotificationWithoutNavigatorIsKeptForLater) {
  navigator.navigatorExists = false;
  // The title is only spaces, so the stored entry falls back to the general word for a chat.
  runTask(services->openChatFromPushNotification("c9", "  ", true));
  EXPECT_EQ(preferences.getString(PushNotificationService::pendingOpenChatKey),
            R"({"chatId":"c9","title":"Чат"})");
  // The next start opens it.
  navigator.navigatorExists = true;
  runTask(services->initializePush());
  runTask(services->pushNotificationService().processPendingChatOpen());
  EXPECT_EQ(navigator.openedChats, (QList<std::pair<QString, QString>>{{"c9", "Чат"}}));
  // The entry must go once the chat is open, or every later start would open it again.
  EXPECT_FALSE(preferences.contains(PushNotificationService::pendingOpenChatKey));
}

TEST_F(RealtimeDispatchTest, CallWithoutConnectionFailsWithItsOwnText) {
  services = makeServices(false);
  try {
    runTask(services->startCallForChat("c1", "Борис", false));
    // Reached only if no exception came. FAIL records the failure and returns, so the catch below
    // can't swallow it; an exception of another type would fail the test as well.
    FAIL() << "the call started";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "Нет соединения для звонка. Проверьте интернет и повторите.");
  }
}

}  // namespace
}  // namespace lumex::test
