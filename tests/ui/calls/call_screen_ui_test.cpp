// The call screen over a call service whose frames the test hands in: the
// texts by phase, the incoming, outgoing and active layouts, the controls'
// looks and actions, and the page closing once the call has ended.

#include <gtest/gtest.h>

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QVideoSink>

#include "features/calls/data/calls_service.h"
#include "support/notification_server.h"
#include "support/run_task.h"
#include "support/scripted_call_session.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/calls/call_view_model.h"
#include "ui/kit/ui_notifier.h"
#include "ui/media/video_frame_item.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"

namespace lumex::test {
namespace {

// The call screen on the software scene graph hands each painted video
// item's sink to the call: asking for it from QML must not give the script
// engine the sink, a part of the item, to free when it collects garbage.
TEST(CallScreenVideo, APaintedVideoItemsSinkStaysTheItemsAfterTheScriptLetsItGo) {
  QmlScene scene(QByteArray(R"(
import QtQuick
import Lumex.Media
Window {
    width: 200; height: 200; visible: true
    VideoFrameItem { id: frames; objectName: "frames"; anchors.fill: parent }
    property var held: null
    function takeAndDrop() { held = frames.videoSink(); held = null }
}
)"));
  ASSERT_TRUE(scene.root) << scene.error.toStdString();
  auto* frames = qobject_cast<VideoFrameItem*>(scene.item("frames"));
  ASSERT_TRUE(frames);
  QPointer<QVideoSink> sink = frames->videoSink();
  for (int round = 0; round < 3; ++round) {
    QMetaObject::invokeMethod(scene.root.get(), "takeAndDrop");
    scene.engine.collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    processEvents();
  }
  EXPECT_EQ(QQmlEngine::objectOwnership(frames->videoSink()), QQmlEngine::CppOwnership);
  EXPECT_TRUE(sink);
}

TEST(CallScreenTexts, StatusDurationMessageAndAvatar) {
  using P = CallPhase;
  struct Case {
    P phase;
    bool video;
    std::optional<QString> message;
    qint64 seconds;
    const char* label;
  };
  const Case cases[] = {
      {P::idle, false, std::nullopt, 0, ""},
      {P::outgoing, false, std::nullopt, 0, "Вызов…"},
      {P::outgoing, true, std::nullopt, 0, "Видеовызов…"},
      {P::incoming, false, std::nullopt, 0, "Входящий звонок"},
      {P::incoming, true, std::nullopt, 0, "Входящий видеозвонок"},
      {P::connecting, true, std::nullopt, 0, "Соединение…"},
      {P::active, false, std::nullopt, 3599, "59:59"},
      {P::active, false, std::nullopt, 3600, "01:00:00"},
      {P::ended, false, std::nullopt, 0, "Завершён"},
      {P::outgoing, false, QStringLiteral("busy"), 0, "Занято"},
      {P::active, false, QStringLiteral("Занято"), 7, "Занято"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallViewModel::statusLabel(c.phase, c.video, c.message, c.seconds), QString::fromUtf8(c.label));
  EXPECT_EQ(CallViewModel::shownMessage(QStringLiteral(" peer_busy ")), "Занято");
  EXPECT_EQ(CallViewModel::shownMessage(QStringLiteral("Звонок отклонён")), "Звонок отклонён");
  EXPECT_EQ(CallViewModel::shownMessage(QStringLiteral("gst_element_link failed")),
            "Не удалось соединить звонок. Попробуйте ещё раз.");
  EXPECT_EQ(CallViewModel::shownMessage(std::nullopt), "");
  EXPECT_EQ(CallViewModel::initialAvatar(QStringLiteral("  борис")), "Б");
  EXPECT_EQ(CallViewModel::initialAvatar(QStringLiteral(" ")), "?");
  EXPECT_EQ(CallViewModel::initialAvatar(QStringLiteral("👩‍👩‍👧 семья")),
            "👩‍👩‍👧");
}

class CallScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The screen saver is asked over a session bus of the test's own.
    ASSERT_TRUE(usePrivateSessionBus());
    CallsServiceHooks hooks;
    hooks.send = [this](Json frame) { sent.append(frame); };
    hooks.ensureSignalingForCalls = []() -> QCoro::Task<bool> { co_return true; };
    hooks.openCallUi = [](ActiveCallInfo call, CallPhase) {
      CallScreenArgs args;
      args.peerName = call.peerName;
      args.video = call.video;
      windowRouter().pushNamed(QStringLiteral("/call"), QVariant::fromValue(args));
    };
    auto factory = [this](CallSessionCallbacks callbacks, bool video) {
      auto session = std::make_shared<ScriptedCallSession>(std::move(callbacks), video);
      sessions.append(session);
      return std::static_pointer_cast<CallSession>(session);
    };
    calls = std::make_unique<CallsService>(nullptr, hooks, factory);
    windowScreens().calls = calls.get();
    windowRouter().reset();
    // The call screen opens over the app's first page.
    windowRouter().pushNamed(QStringLiteral("/splash"));
  }
  void TearDown() override {
    if (calls->hasActiveCall()) runTask(calls->hangUpAsync());
    waitUntil([&] { return calls->phase() == CallPhase::idle; });
    // Steps still waiting on their short pauses finish before the test ends.
    waitUntil([] { return false; }, std::chrono::milliseconds(400));
    scene.reset();
    windowRouter().reset();
    windowScreens().calls = nullptr;
    calls.reset();
    processEvents();
  }

  // The app's window with its router, showing whatever the call opens.
  void open() {
    scene = std::make_unique<QmlScene>(QByteArray(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Calls
ApplicationWindow {
    id: root
    width: 480; height: 760; visible: true
    Loader {
        id: loader
        anchors.fill: parent
        active: false
        sourceComponent: CallPage { peerName: "Борис"; video: root.video }
    }
    property bool video: false
    function show() { loader.active = true }
}
)"));
    ASSERT_TRUE(scene->root) << scene->error.toStdString();
  }
  void showPage() {
    QMetaObject::invokeMethod(scene->root.get(), "show");
    ASSERT_TRUE(waitUntil([&] { return shown("callScreen"); }));
    page = scene->item("callScreen")->findChild<CallViewModel*>();
  }
  QString text(const char* name) { return scene->item(name)->property("text").toString(); }
  bool shown(const char* name) {
    QQuickItem* found = scene->item(name);
    return found && found->isVisible();
  }
  void press(const char* name) {
    QQuickItem* target = scene->item(name);
    ASSERT_TRUE(target) << name;
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mousePress(scene->window, Qt::LeftButton, {}, centre.toPoint());
    QTest::mouseRelease(scene->window, Qt::LeftButton, {}, centre.toPoint());
  }
  void frame(Json value) {
    value["type"] = "call";
    runTask(calls->handleCallEvent(value));
  }

  QList<Json> sent;
  QList<std::shared_ptr<ScriptedCallSession>> sessions;
  std::unique_ptr<CallsService> calls;
  std::unique_ptr<QmlScene> scene;
  CallViewModel* page = nullptr;
};

TEST_F(CallScreen, AnIncomingCallRingsThenRunsThenShowsTheEnd) {
  open();
  frame(Json{{"event", "invite"}, {"callId", "c1"}, {"chatId", "chat"}, {"fromDisplayName", "Борис Петров"}});
  showPage();
  ASSERT_TRUE(page);
  EXPECT_TRUE(calls->uiOpen());
  EXPECT_TRUE(shown("callIncomingPanel"));
  EXPECT_FALSE(shown("callControls"));
  EXPECT_EQ(text("callPeerName"), "Борис Петров");
  EXPECT_EQ(scene->item("callStatus")->property("text").toString(), "Входящий звонок");
  scene->screenshot("call-incoming");

  // "Принять" acts as the pointer goes down: the call connects, then runs.
  press("callAccept");
  ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::connecting; }));
  EXPECT_EQ(page->statusText(), "Соединение…");
  frame(Json{{"event", "sdp"}, {"callId", "c1"}, {"sdpType", "offer"}, {"sdp", "v=0\r\ns=peer\r\n"}});
  ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::active; }));
  EXPECT_TRUE(shown("callControls"));
  EXPECT_FALSE(shown("callIncomingPanel"));
  // A voice call: the microphone; no loudspeaker choice on a desktop, whose
  // calls play through its one output; no camera controls, no recording
  // without a recorder.
  EXPECT_TRUE(shown("callMute"));
  EXPECT_FALSE(shown("callSpeaker"));
  EXPECT_FALSE(shown("callVideo"));
  EXPECT_FALSE(shown("callSwitchCamera"));
  EXPECT_FALSE(shown("callRecord"));
  ASSERT_TRUE(waitUntil([&] { return page->statusText() == "00:01"; }));
  QTest::mouseClick(scene->window, Qt::LeftButton, {},
                    scene->item("callMute")->mapToScene(QPointF(20, 20)).toPoint());
  ASSERT_TRUE(waitUntil([&] { return calls->isMuted(); }));
  EXPECT_EQ(scene->item("callMute")->property("iconName").toString(), "mic_off");
  scene->screenshot("call-active-audio");

  // The peer hangs up: the text stays a moment, then the page leaves.
  frame(Json{{"event", "hangup"}, {"callId", "c1"}, {"reason", "rejected"}});
  ASSERT_TRUE(waitUntil([&] { return page && page->closing(); }));
  EXPECT_EQ(text("callMessage"), "Звонок отклонён");
  // The chip keeps saying the call ended while the text is read, also once
  // the service is back to idle.
  ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::idle; }));
  EXPECT_EQ(windowRouter().topRoute(), "/call");
  EXPECT_EQ(text("callStatus"), "Завершён");
  scene->screenshot("call-ended");
  ASSERT_TRUE(waitUntil([&] { return windowRouter().topRoute() == "/splash"; }));
}

// The caller's name holds a right-to-left override: it reverses nothing.
TEST_F(CallScreen, TheCallersNameLetsNoOverrideReverseWhatFollows) {
  open();
  frame(Json{
      {"event", "invite"}, {"callId", "c1"}, {"chatId", "chat"}, {"fromDisplayName", "Борис \u202Eвортеп"}});
  showPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(text("callPeerName"), QStringLiteral("\u2068Борис вортеп\u2069"));
}

TEST_F(CallScreen, AnOutgoingVideoCallShowsTheAudioBackdropUntilItConnects) {
  open();
  scene->root->setProperty("video", true);
  runTask(calls->startOutgoingCall("chat", "Борис", true));
  showPage();
  EXPECT_TRUE(shown("callBackdrop"));
  EXPECT_EQ(scene->item("callStatus")->property("text").toString(), "Видеовызов…");
  EXPECT_TRUE(shown("callVideo"));
  EXPECT_TRUE(shown("callSwitchCamera"));
  EXPECT_FALSE(shown("callSpeaker"));
  scene->screenshot("call-outgoing-video");
  // The window's back request hangs up; the page leaves at once without a
  // text.
  QTest::keyClick(scene->window, Qt::Key_Back);
  ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::idle; }));
  ASSERT_TRUE(waitUntil([&] { return windowRouter().topRoute() == "/splash"; }));
  EXPECT_EQ(calls->statusMessage(), std::nullopt);
}

// A video call on a computer without a camera: once answered, the video
// button shows the camera off, there is no own preview, and the user is told
// once why.
TEST_F(CallScreen, AVideoCallWithoutACameraShowsTheCameraOffAndSaysWhy) {
  while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  open();
  scene->root->setProperty("video", true);
  frame(Json{{"event", "invite"}, {"callId", "v1"}, {"chatId", "chat"}, {"video", true}});
  showPage();
  ASSERT_TRUE(page);
  press("callAccept");
  ASSERT_TRUE(waitUntil([&] { return calls->session() != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return shown("callVideo"); }));
  EXPECT_EQ(scene->item("callVideo")->property("iconName").toString(), "videocam_off");
  EXPECT_FALSE(shown("callLocalPreview"));
  EXPECT_EQ(windowNotifier().current(), QString::fromUtf8("Камера не найдена"));
  windowNotifier().dismissCurrent();
  EXPECT_TRUE(windowNotifier().current().isEmpty()) << "said once";
  scene->screenshot("call-video-no-camera");
  runTask(calls->hangUpAsync());
  ASSERT_TRUE(waitUntil([&] { return windowRouter().topRoute() == "/splash"; }));
}

TEST_F(CallScreen, BackWhileRingingDeclines) {
  open();
  frame(Json{{"event", "invite"}, {"callId", "c7"}, {"chatId", "chat"}});
  showPage();
  EXPECT_EQ(text("callPeerName"), "Звонок");
  QTest::keyClick(scene->window, Qt::Key_Back);
  ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::idle; }));
  EXPECT_EQ(calls->statusMessage(), "Звонок отклонён");
  ASSERT_FALSE(sent.isEmpty());
  // The end text is read for a moment before the page leaves.
  ASSERT_TRUE(waitUntil([&] { return windowRouter().topRoute() == "/splash"; }));
}

// A video call holds the desktop's screen saver off from the moment its
// screen shows until the call ends; the cookie goes back to the service.
TEST_F(CallScreen, AVideoCallKeepsTheScreenSaverAwayForItsLength) {
  ScreenSaverServer screenSaver;
  ASSERT_TRUE(screenSaver.start());
  open();
  scene->root->setProperty("video", true);
  runTask(calls->startOutgoingCall("chat", "Борис", true));
  showPage();
  ASSERT_TRUE(waitUntil([&] { return screenSaver.held().size() == 1; }));
  EXPECT_EQ(screenSaver.inhibitions.first().appName, "Lumex");
  EXPECT_FALSE(screenSaver.inhibitions.first().reason.isEmpty());
  runTask(calls->hangUpAsync());
  ASSERT_TRUE(waitUntil([&] { return screenSaver.held().isEmpty(); }));
  EXPECT_EQ(screenSaver.released, QList<uint>{screenSaver.inhibitions.first().cookie});
  ASSERT_TRUE(waitUntil([&] { return windowRouter().topRoute() == "/splash"; }));
  EXPECT_EQ(screenSaver.inhibitions.size(), 1);
}

}  // namespace
}  // namespace lumex::test
