// Every page of the app from the keyboard and for assistive technology, one
// row of the table per page, each opened over the home shell in the app's
// window: every control on it says a name and a role, Tab reaches every
// control, and Escape closes the page and only the page. The call screen,
// in each of its states over a call service of its own, is walked the same
// way, except that Escape there ends nothing: a stray key must not drop a
// call.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QPointer>
#include <QQuickStyle>
#include <QTest>

#include "base/json/json.h"
#include "features/calls/data/call_recorder.h"
#include "features/calls/data/calls_service.h"
#include "tests/support/recording_sign_in_services.h"
#include "tests/support/scripted_call_session.h"
#include "tests/ui/support/accessibility_walk.h"
#include "tests/ui/support/fake_chat_list_source.h"
#include "tests/ui/support/fake_composer_source.h"
#include "tests/ui/support/fake_shell_services.h"
#include "tests/ui/support/stored_thread_source.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/calls/call_view_model.h"
#include "ui/composer/composer_bar_view_model.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/open_chat.h"
#include "ui/shell/route_args.h"
#include "ui/stories/story_viewer_view_model.h"
#include "ui/thread/chat_thread_view_model.h"

using namespace lumex;
using namespace lumex::test;

namespace {

struct Page {
  const char* route;
  // The screen pushed as it is, for routes a screen pushes itself; empty
  // for the router's named routes (with their default arguments).
  const char* screen;
  QVariantMap properties;
  // An item the page shows once it has settled, for pages that first work.
  const char* settled = "";
};

void PrintTo(const Page& page, std::ostream* out) { *out << page.route; }

ChatSummary chat(const QString& id, const QString& title) {
  ChatSummary c;
  c.id = id;
  c.title = title;
  c.avatar = title.left(1);
  c.lastMessagePreview = QStringLiteral("Привет");
  c.updatedAt = QDateTime::currentDateTime();
  return c;
}

// The home shell's services, with two chats in its list.
class ShellFakes {
 public:
  ShellFakes() {
    OpenChat::clearDesktopSelection();
    windowScreens().chatList = &chatList;
    windowScreens().stories = &chatList;
    windowScreens().chatThread = &thread;
    windowScreens().composer = &composer;
    chatList.chats = {chat("d1", "Анна"), chat("d2", "Борис")};
    // The permissions page stays, with its buttons, instead of entering the
    // app that is already shown.
    signIn.failing = {QStringLiteral("enterMainApp")};
    windowScreens().signIn = &signIn;
    QAccessible::setActive(true);
  }
  ~ShellFakes() {
    QAccessible::setActive(false);
    OpenChat::clearDesktopSelection();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(waitUntil([this] { return thread.pendingAnswers == 0; }));
    windowScreens().composer = nullptr;
    windowScreens().chatThread = nullptr;
    windowScreens().chatList = standInScreens().chatList;
    windowScreens().stories = standInScreens().stories;
    windowScreens().signIn = standInScreens().signIn;
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }
  ShellFakes(const ShellFakes&) = delete;
  ShellFakes& operator=(const ShellFakes&) = delete;

  FakeShellServices services;
  FakeChatListSource chatList;
  StoredThreadSource thread;
  FakeComposerSource composer;
  RecordingSignInServices signIn{QStringLiteral("http://127.0.0.1:1")};
};

// The app's window showing the home shell, active and taking keys.
bool showShell(AppWindow& app) {
  if (!app.waitForItem("chatRow_d2")) return false;
  app.window->requestActivate();
  return QTest::qWaitForWindowActive(app.window) && windowRouter().depth() == 1;
}

// Waits until the router's top page is shown and at rest, and takes its
// picture as walk-<name>.
QQuickItem* restingTopPage(AppWindow& app, const QString& name) {
  AppRouter& router = windowRouter();
  QPointer<QQuickItem> shown;
  RestProbe rest(app.window);
  if (!waitUntil([&] {
        shown = qobject_cast<QQuickItem*>(router.entries().last().item.data());
        return shown && rest.atRest(shown);
      }))
    return nullptr;
  QQuickItem* navigator = app.item("navigator");
  if (!waitUntil([&] { return !navigator->property("busy").toBool(); })) return nullptr;
  QTest::mouseMove(app.window, QPoint(app.window->width() - 4, app.window->height() - 4));
  settleFrames(app.window);
  app.screenshot(QStringLiteral("walk-") + name);
  return shown;
}

// Every control on `page` says what it is, and Tab reaches each of them.
void expectNamedAndReachable(AppWindow& app, QQuickItem* page) {
  QStringList nameless;
  collectNameless(page, nameless);
  EXPECT_TRUE(nameless.isEmpty()) << "without a name or a role:\n" << nameless.join("\n").toStdString();

  QList<QQuickItem*> controls;
  collectControls(page, controls);
  QStringList order;
  QStringList unmarked;
  const QSet<QQuickItem*> focused = tabWalk(app.window, int(controls.size()), &order, &unmarked);
  const QStringList missed = unreached(controls, focused);
  EXPECT_TRUE(missed.isEmpty()) << "Tab never reaches:\n"
                                << missed.join("\n").toStdString() << "\nTab went through:\n"
                                << order.join("\n").toStdString();
  EXPECT_TRUE(unmarked.isEmpty()) << "no focus ring when Tab reaches:\n" << unmarked.join("\n").toStdString();
}

class PageWalkUi : public ::testing::TestWithParam<Page> {
 protected:
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
  ShellFakes fakes;
};

TEST_P(PageWalkUi, OpensNamesEveryControlTabReachesEachAndEscapeClosesIt) {
  const Page page = GetParam();
  AppWindow app;
  ASSERT_TRUE(showShell(app));
  AppRouter& router = windowRouter();

  // It opens and comes to rest.
  const QString route = QString::fromLatin1(page.route);
  const bool shell = route == QStringLiteral("/chats");
  if (shell) {
    // The home shell itself, already open.
  } else if (qstrlen(page.screen) > 0) {
    router.pushScreen(route, QString::fromLatin1(page.screen), page.properties);
  } else {
    router.pushNamed(route);
  }
  if (qstrlen(page.settled) > 0) {
    ASSERT_TRUE(app.waitForItem(QString::fromLatin1(page.settled)));
  }
  QPointer<QQuickItem> shown = restingTopPage(app, route.mid(1).replace('/', '-'));
  ASSERT_TRUE(shown) << "the page never showed";

  expectNamedAndReachable(app, shown);
  // The walk went over the page itself, which is still there.
  ASSERT_TRUE(shown);
  EXPECT_EQ(router.entries().last().item.data(), shown.data());

  // Escape closes the page, and the shell stays (with nothing open on it,
  // Escape leaves it as it is).
  QTest::keyClick(app.window, Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return router.depth() == 1; })) << router.routeNames().join(",").toStdString();
  EXPECT_EQ(router.topRoute(), "/chats");
}

// The first page, shown while the app starts: nothing on it to name or to
// reach, and Escape leaves it where it is.
class FirstPageWalkUi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
  ShellFakes fakes;
};

TEST_F(FirstPageWalkUi, TheSplashHasNothingToNameOrReachAndKeepsEscape) {
  Gate gate;
  fakes.services.routeGate = &gate;
  AppWindow app;
  AppRouter& router = windowRouter();
  ASSERT_TRUE(app.waitForItem("splashScreen"));
  app.window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(app.window));
  QQuickItem* shown = restingTopPage(app, QStringLiteral("splash"));
  ASSERT_TRUE(shown);
  ASSERT_EQ(router.topRoute(), "/splash");
  QStringList nameless;
  collectNameless(shown, nameless);
  EXPECT_TRUE(nameless.isEmpty()) << nameless.join("\n").toStdString();
  QList<QQuickItem*> controls;
  collectControls(shown, controls);
  EXPECT_TRUE(controls.isEmpty());
  QTest::keyClick(app.window, Qt::Key_Escape);
  EXPECT_EQ(router.routeNames(), QStringList{"/splash"});
  gate.release();
  EXPECT_TRUE(waitUntil([&] { return router.topRoute() == "/chats"; }));
}

const QVariantMap groupMembers{
    {"contacts", QVariantList{QVariantMap{{"name", "Анна"}, {"phone", "+79990000001"}}}}};

INSTANTIATE_TEST_SUITE_P(
    EveryPage, PageWalkUi,
    ::testing::Values(
        Page{"/chats", "", {}}, Page{"/auth", "", {}}, Page{"/settings", "", {}},
        Page{"/profile-settings", "", {}}, Page{"/blocked-contacts", "", {}}, Page{"/contacts", "", {}},
        Page{"/user-profile", "", {}}, Page{"/verify-contact", "", {}}, Page{"/new-chat", "", {}},
        Page{"/group-settings", "", {}}, Page{"/archived-chats", "", {}}, Page{"/call-history", "", {}},
        Page{"/call-recordings", "", {}}, Page{"/statuses", "", {}}, Page{"/chat-thread", "", {}},
        Page{"/media-viewer", "", {}}, Page{"/video-player", "", {}},
        Page{"/permissions-onboarding", "", {}, "onboardingRetry"},
        Page{"/privacy-policy", "Lumex/Auth/PrivacyPolicyPage.qml", {}},
        Page{"/story-composer", "Lumex/Stories/StoryComposerPage.qml", {}},
        Page{"/scheduled-messages", "Lumex/Thread/ScheduledMessagesPage.qml", {{"chatId", "d1"}}},
        Page{"/group-setup", "Lumex/Conversations/GroupSetupPage.qml", groupMembers},
        Page{"/channel-setup", "Lumex/Conversations/ChannelSetupPage.qml", {}}),
    [](const ::testing::TestParamInfo<Page>& info) {
      QString name = QString::fromLatin1(info.param.route).mid(1);
      name.replace('-', '_').replace('/', '_');
      return name.toStdString();
    });

// The story viewer over the user's own text story (its viewers button
// shows then), with its clock held so that the story stays while it is
// walked.
class StoryViewerWalkUi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
  ShellFakes fakes;
};

TEST_F(StoryViewerWalkUi, NamesEveryControlTabReachesEachAndEscapeClosesIt) {
  AppWindow app;
  ASSERT_TRUE(showShell(app));
  AppRouter& router = windowRouter();
  StoryItem story;
  story.id = QStringLiteral("s1");
  story.authorUserId = QStringLiteral("u1");
  story.authorDisplayName = QStringLiteral("Анна");
  story.text = QStringLiteral("Привет");
  story.createdAt = QDateTime::currentDateTimeUtc();
  story.expiresAt = story.createdAt.addDays(1);
  StoryBucket own;
  own.authorUserId = story.authorUserId;
  own.authorDisplayName = story.authorDisplayName;
  own.stories = {story};
  const QList<StoryBucket> buckets{own};
  QCoro::Task<> viewing =
      StoryViewerViewModel::showAndWait(router, buckets, 0, QStringLiteral("u1"), QStringLiteral("Анна"));
  ASSERT_EQ(router.topRoute(), "/story-viewer");
  auto* page = qobject_cast<QQuickItem*>(router.entries().last().item.data());
  ASSERT_TRUE(page);
  auto* viewer = page->findChild<StoryViewerViewModel*>();
  ASSERT_TRUE(viewer);
  viewer->setTickInterval(3600 * 1000);

  QQuickItem* shown = restingTopPage(app, QStringLiteral("story-viewer"));
  ASSERT_EQ(shown, page);
  expectNamedAndReachable(app, shown);

  QTest::keyClick(app.window, Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return router.depth() == 1 && viewing.isReady(); }))
      << router.routeNames().join(",").toStdString();
  EXPECT_EQ(router.topRoute(), "/chats");
}

// A recording that only says whether it runs, so that the call screen offers
// its recording control.
class SwitchedRecorder : public CallRecorder {
 public:
  bool isRecording() const override { return _recording; }
  QCoro::Task<> onCallBecameActive(ActiveCallInfo) override { co_return; }
  QCoro::Task<> stopAndSave() override {
    set(false);
    co_return;
  }
  QCoro::Task<> toggle(ActiveCallInfo) override {
    set(!_recording);
    co_return;
  }

 private:
  void set(bool recording) {
    _recording = recording;
    emit isRecordingChanged();
  }
  bool _recording = false;
};

struct CallState {
  const char* name;
  bool incoming;  // else placed from here
  bool video;
  bool connected;
  // The control that ends the call in this state.
  const char* endControl;
};

void PrintTo(const CallState& state, std::ostream* out) { *out << state.name; }

class CallPageWalkUi : public ::testing::TestWithParam<CallState> {
 protected:
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
  void SetUp() override {
    CallsServiceHooks hooks;
    hooks.send = [this](Json frame) { sent.append(frame); };
    hooks.ensureSignalingForCalls = []() -> QCoro::Task<bool> { co_return true; };
    hooks.openCallUi = [this](ActiveCallInfo call, CallPhase) {
      CallScreenArgs args;
      args.peerName = call.peerName;
      args.video = call.video;
      calls->markUiOpen();
      const int id = windowRouter().pushNamed(QStringLiteral("/call"), QVariant::fromValue(args));
      callRoute = id;
    };
    auto factory = [](CallSessionCallbacks callbacks, bool video) {
      return std::static_pointer_cast<CallSession>(
          std::make_shared<ScriptedCallSession>(std::move(callbacks), video));
    };
    calls = std::make_unique<CallsService>(nullptr, hooks, factory, CallDeviceHooks{}, &recorder);
    windowScreens().calls = calls.get();
  }
  void TearDown() override {
    if (calls->hasActiveCall()) runTask(calls->hangUpAsync());
    EXPECT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::idle; }));
    windowScreens().calls = nullptr;
  }
  void frame(Json value) {
    value["type"] = "call";
    runTask(calls->handleCallEvent(value));
  }
  QStringList sentEvents() const {
    QStringList events;
    for (const Json& f : sent) events << textForm(f, "event");
    return events;
  }
  // The frames that end a call: a hang-up, a decline, a withdrawn invite.
  int endFrames() const {
    const QStringList events = sentEvents();
    return int(events.count("hangup") + events.count("reject") + events.count("cancel_invite"));
  }

  ShellFakes fakes;
  SwitchedRecorder recorder;
  std::unique_ptr<CallsService> calls;
  QList<Json> sent;
  int callRoute = -1;
};

TEST_P(CallPageWalkUi, NamesEveryControlTabReachesEachAndEscapeEndsNothing) {
  const CallState state = GetParam();
  AppWindow app;
  ASSERT_TRUE(showShell(app));
  AppRouter& router = windowRouter();

  if (state.incoming) {
    Json invite{{"event", "invite"}, {"callId", "c1"}, {"chatId", "d2"}, {"fromDisplayName", "Борис"}};
    invite["video"] = state.video;
    frame(invite);
  } else {
    runTask(calls->startOutgoingCall(QStringLiteral("d2"), QStringLiteral("Борис"), state.video));
    frame(Json{{"event", "ringing"}, {"callId", "c1"}});
  }
  if (state.connected) {
    if (state.incoming) {
      runTask(calls->acceptIncoming());
      frame(Json{{"event", "sdp"}, {"callId", "c1"}, {"sdpType", "offer"}, {"sdp", "v=0\r\ns=peer\r\n"}});
    } else {
      frame(Json{{"event", "accept"}, {"callId", "c1"}});
      ASSERT_TRUE(waitUntil([&] { return sentEvents().contains("sdp"); }));
      frame(Json{{"event", "sdp"}, {"callId", "c1"}, {"sdpType", "answer"}, {"sdp", "v=0\r\ns=peer\r\n"}});
    }
    ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::active; }));
  }
  const CallPhase phase = calls->phase();
  ASSERT_TRUE(waitUntil([&] { return router.topRoute() == "/call"; }));
  QPointer<QQuickItem> page = restingTopPage(app, QStringLiteral("call-") + QString::fromLatin1(state.name));
  ASSERT_TRUE(page) << "the call screen never showed";
  ASSERT_TRUE(waitUntil([&] {
    QQuickItem* end = findShownItem(page, QString::fromLatin1(state.endControl));
    return end && end->isVisible();
  }));

  // Every control lies inside the window, and no snack bar (the notice of a
  // missing camera) covers one.
  QList<QQuickItem*> controls;
  collectControls(page, controls);
  const QRectF window(QPointF(0, 0), QSizeF(app.window->size()));
  const QQuickItem* bar = findShownItem(app.window->contentItem(), QStringLiteral("snackBar"));
  for (QQuickItem* control : controls) {
    const QRectF place = control->mapRectToScene(control->boundingRect());
    EXPECT_TRUE(window.contains(place)) << describe(control).toStdString();
    if (bar) {
      EXPECT_FALSE(bar->mapRectToScene(bar->boundingRect()).intersects(place))
          << "the snack bar covers " << describe(control).toStdString();
    }
  }

  expectNamedAndReachable(app, page);

  // Escape neither ends the call nor leaves its screen.
  const int before = endFrames();
  QTest::keyClick(app.window, Qt::Key_Escape);
  settleFrames(app.window);
  processEvents();
  EXPECT_EQ(calls->phase(), phase);
  EXPECT_EQ(endFrames(), before);
  ASSERT_EQ(router.topRoute(), "/call");
  ASSERT_TRUE(page);

  // The keyboard ends it: Tab to the end control, then Space.
  QQuickItem* end = findShownItem(page, QString::fromLatin1(state.endControl));
  ASSERT_TRUE(end);
  for (int i = 0; i < 12 && app.window->activeFocusItem() != end; ++i)
    QTest::keyClick(app.window, Qt::Key_Tab);
  ASSERT_EQ(app.window->activeFocusItem(), end) << "Tab never reaches " << state.endControl;
  // It shows that it has the keyboard.
  const QQuickItem* ring = findShownItem(end, QStringLiteral("focusRing"));
  EXPECT_TRUE(ring && ring->parentItem() == end) << "no focus ring on " << state.endControl;
  settleFrames(app.window);
  app.screenshot(QStringLiteral("walk-call-") + QString::fromLatin1(state.name) + QStringLiteral("-focus"));
  QTest::keyClick(app.window, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::idle; }));
  EXPECT_EQ(endFrames(), before + 1);
  EXPECT_TRUE(waitUntil([&] { return !router.isOpen(callRoute); }))
      << router.routeNames().join(",").toStdString();
  EXPECT_EQ(router.topRoute(), "/chats");
}

INSTANTIATE_TEST_SUITE_P(EveryState, CallPageWalkUi,
                         ::testing::Values(CallState{"incoming", true, false, false, "callDecline"},
                                           CallState{"incoming-video", true, true, false, "callDecline"},
                                           CallState{"outgoing", false, false, false, "callHangUp"},
                                           CallState{"outgoing-video", false, true, false, "callHangUp"},
                                           CallState{"active", true, false, true, "callHangUp"},
                                           CallState{"active-video", false, true, true, "callHangUp"}),
                         [](const ::testing::TestParamInfo<CallState>& info) {
                           return QString::fromLatin1(info.param.name).replace('-', '_').toStdString();
                         });

}  // namespace
