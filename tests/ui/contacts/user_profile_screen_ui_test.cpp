// Another user's profile over the service registry against the loopback
// server: the name, phone and presence completed from the server, "Написать"
// opening the direct chat, a profile without a phone saying so for writing
// and calling, "Позвонить" reaching the call service and showing its own
// refusal, and presence events of the shown user only.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "app/registry_user_profile_source.h"
#include "app/services/app_services_fixture.h"
#include "features/calls/data/calls_service.h"
#include "features/chats/data/chats_repository.h"
#include "tests/ui/support/ui_harness.h"
#include "testserver/server_core.h"
#include "testserver/test_control_routes.h"
#include "ui/contacts/user_profile_view_model.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/open_chat.h"

namespace lumex::test {
namespace {

// The fields fill the page's four properties. A test names only what its entry point would know:
// show({.phone = bPhone}) opens the page with a phone, the default name and an empty id and chat.
// The default name is shorter than the seeded "Борис Петров", so seeing the full name proves that
// it came from the server. Designated initializers must keep the declaration order.
struct ProfileArgs {
  QString displayName = QStringLiteral("Борис");
  QString userId;
  QString phone;
  QString chatId;
};

class UserProfileScreen : public AppServicesFixture {
 protected:
  void SetUp() override {
    AppServicesFixture::SetUp();
    signIn(*aDevices[0], aPhone);
    runTask(services->activateSessionForStartup());
    // User B is written straight into the server's core with one device, so no second client has
    // to sign in.
    const Json seeded = testserver::TestControlRoutes::seedUser(
        server->core(),
        Json{{"phone", bPhone.toStdString()}, {"displayName", "Борис Петров"}, {"devices", 1}});
    bId = textForm(seeded["user"], "id");
    source = std::make_unique<RegistryUserProfileSource>(*services);
    // The window keeps a plain pointer while the fixture owns the source, so it must be set before
    // show() builds a page and cleared before the source goes.
    windowScreens().userProfile = source.get();
    // The selection belongs to a singleton that outlives a test. Left over from an earlier one, it
    // would end the wait for a non-empty chat id before the direct chat had opened.
    OpenChat::clearDesktopSelection();
  }
  void TearDown() override {
    // The order matters: the page goes first while its source still exists, then the window's
    // pointer, then the source. The base fixture is torn down last because the source was built on
    // its services.
    scene.reset();
    windowScreens().userProfile = nullptr;
    source.reset();
    OpenChat::clearDesktopSelection();
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
    AppServicesFixture::TearDown();
  }

  // Changes the server's record directly, with no event to the client. It must therefore run
  // before show(), which is when the profile is loaded.
  void setPhoneVisibility(const QString& visibility) {
    server->core().store.user(bId)->phoneVisibility = visibility;
  }
  // Builds a fresh window and returns only after loading has ended, so tests can check the
  // completed profile straight away. All four values are passed to a single arg() call, so a
  // percent sign inside one is not replaced again. They land unescaped in QML string literals and
  // must hold no quotes or backslashes.
  void show(const ProfileArgs& args) {
    scene = std::make_unique<QmlScene>(QStringLiteral(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Contacts
ApplicationWindow {
    width: 560; height: 760; visible: true
    UserProfilePage {
        objectName: "page"; anchors.fill: parent
        displayName: "%1"; userId: "%2"; phone: "%3"; chatId: "%4"
    }
    SnackbarHost { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
)")
                                           .arg(args.displayName, args.userId, args.phone, args.chatId)
                                           .toUtf8());
    ASSERT_TRUE(scene->window) << scene->error.toStdString();
    screen = scene->item("page")->findChild<UserProfileViewModel*>();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }));
    // Clicks are aimed at an item's position on screen, so the layout has to come to rest after
    // the loaded rows appear.
    settleFrames(scene->window);
  }
  // Returns null both for an item that does not exist and for one that is hidden, so
  // EXPECT_FALSE(shown(...)) accepts either.
  QQuickItem* shown(const char* name) const {
    QQuickItem* found = scene->item(name);
    return found && found->isVisible() ? found : nullptr;
  }
  QString text(const char* name) const { return scene->item(name)->property("text").toString(); }
  // Sends a real mouse press to the item's centre in window coordinates, so whatever lies on top
  // there receives it and a disabled button stays untouched.
  void click(QQuickItem* target) {
    ASSERT_TRUE(target);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(scene->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  QString bPhone = QStringLiteral("+79990000002");
  QString bId;
  std::unique_ptr<RegistryUserProfileSource> source;
  std::unique_ptr<QmlScene> scene;
  // Belongs to the page inside the scene, so it is valid only as long as that scene; show() looks
  // it up again.
  UserProfileViewModel* screen = nullptr;
};

TEST_F(UserProfileScreen, APhoneFindsTheUserAndWriteOpensTheDirectChat) {
  setPhoneVisibility("all");
  show({.phone = bPhone});
  // The id comes from the phone; the name from the server.
  EXPECT_EQ(screen->userId(), bId);
  EXPECT_EQ(text("profileName"), "Борис Петров");
  ASSERT_TRUE(shown("profilePhoneRow"));
  EXPECT_EQ(text("profilePhone"), bPhone);
  EXPECT_EQ(text("profilePresence"), "не в сети");
  EXPECT_EQ(text("profileWrite"), "Написать");
  EXPECT_EQ(text("profileCall"), "Позвонить");
  EXPECT_TRUE(shown("profileVerify"));
  scene->screenshot("user-profile");

  click(shown("profileWrite"));
  // Opening the chat goes through the server, so the selection is awaited rather than read right
  // after the click.
  ASSERT_TRUE(waitUntil([&] { return !OpenChat::instance().selectedChatId().isEmpty(); }));
  const QString chatId = OpenChat::instance().selectedChatId();
  EXPECT_EQ(OpenChat::instance().desktopSelection()->title, "Борис Петров");
  // The title alone could come from the page; the repository's peer id shows that the chat really
  // is with B.
  EXPECT_EQ(services->chatsRepository().peerUserIdForChat(chatId), bId);
  EXPECT_EQ(windowNotifier().current(), "");
}

// With the number hidden, both buttons must end in the same message, and neither may leave a chat
// selected.
TEST_F(UserProfileScreen, WithoutAPhoneWritingAndCallingSayTheNumberIsUnavailable) {
  // Opened from a story: an id, no phone, no chat; the server keeps the number.
  setPhoneVisibility("nobody");
  show({.userId = bId});
  EXPECT_EQ(text("profileName"), "Борис Петров");
  EXPECT_FALSE(shown("profilePhoneRow"));
  scene->screenshot("user-profile-no-phone");

  QSignalSpy snacks(screen, &UserProfileViewModel::snack);
  click(shown("profileWrite"));
  // Checked without waiting: the refusal to write has to arrive within the click itself. The
  // refusal to call below may take a few turns of the event loop.
  ASSERT_EQ(snacks.size(), 1);
  EXPECT_EQ(snacks[0][0].toString(), "Номер телефона недоступен");
  click(shown("profileCall"));
  ASSERT_TRUE(waitUntil([&] { return snacks.size() == 2; }));
  EXPECT_EQ(snacks[1][0].toString(), "Номер телефона недоступен");
  EXPECT_TRUE(OpenChat::instance().selectedChatId().isEmpty());
}

// Covers two outcomes of the call button: a call that is placed and then refused by the server,
// which the profile must not report, and one refused locally, which it must.
TEST_F(UserProfileScreen, ACallReachesTheCallServiceAndShowsItsOwnRefusal) {
  show({.userId = bId, .chatId = QStringLiteral("chat-b")});
  // Without a connection the call start first waits for one.
  runTask(services->stopRealtime());
  QSignalSpy snacks(screen, &UserProfileViewModel::snack);
  click(shown("profileCall"));
  // Checked before the loop runs again: the connection may come at once.
  ASSERT_TRUE(screen->calling());
  EXPECT_EQ(text("profileCall"), "Соединение…");
  EXPECT_FALSE(scene->item("profileCall")->isEnabled());
  QQuickItem* ring = findItem(scene->item("profileCall"), "appButtonBusy");
  ASSERT_TRUE(ring);
  EXPECT_TRUE(ring->isVisible());
  // Called directly because the disabled button would swallow a click. The single "/call" route
  // counted below shows that this second start had no effect.
  screen->startCall();  // a second press while connecting
  ASSERT_TRUE(waitUntil([&] { return !screen->calling(); }));
  // The call was placed: its screen opened, and the server's refusal of the
  // unknown chat ends it there, not here.
  EXPECT_EQ(navigator.routes.count("/call"), 1);
  CallsService& calls = services->callsService();
  // The server's refusal comes back later; idle means the call is over, and its text stays in the
  // service's status message.
  ASSERT_TRUE(waitUntil([&] { return calls.phase() == CallPhase::idle; }));
  EXPECT_EQ(calls.statusMessage(), "Чат не найден");
  EXPECT_TRUE(snacks.isEmpty());
  EXPECT_EQ(text("profileCall"), "Позвонить");

  // While another call rings here, the service refuses and the screen says so.
  if (navigator.closeCall) navigator.closeCall();
  // An incoming invite keeps the service occupied, so the next press meets a call already under
  // way.
  runTask(
      calls.handleCallEvent(Json{{"type", "call"}, {"event", "invite"}, {"callId", "c1"}, {"chatId", "c"}}));
  click(shown("profileCall"));
  ASSERT_TRUE(waitUntil([&] { return snacks.size() == 1; }));
  EXPECT_EQ(snacks[0][0].toString(), "Уже идёт другой звонок");
  EXPECT_EQ(windowNotifier().current(), "Уже идёт другой звонок");
  // Ends the ringing call so that it does not last into the teardown.
  runTask(calls.rejectIncomingAsync());
}

TEST_F(UserProfileScreen, PresenceFollowsOnlyTheShownUsersPresenceEvents) {
  show({.userId = bId});
  ASSERT_EQ(text("profilePresence"), "не в сети");
  // Makes an event for a user id. The page is opened without a chat, so the events can only be
  // matched by user, whatever chat id they carry.
  const auto presence = [](const QString& userId, bool online,
                           std::optional<QString> lastSeen = std::nullopt) {
    PeerPresenceEvent event;
    event.userId = userId;
    event.chatId = "d1";
    event.isOnline = online;
    event.lastSeenAt = std::move(lastSeen);
    return event;
  };
  emit services->peerPresenceChanged(presence(bId, true));
  EXPECT_EQ(text("profilePresence"), "в сети");
  // Typing and other users change nothing.
  PeerPresenceEvent typing = presence(bId, false);
  // The typing event says offline on purpose: if it were taken for presence, the line would change
  // to "не в сети" and the check below would fail.
  typing.isTypingEvent = true;
  emit services->peerPresenceChanged(typing);
  emit services->peerPresenceChanged(presence("someone-else", false));
  EXPECT_EQ(text("profilePresence"), "в сети");
  // The time is built as local, sent as UTC and expected back as local. In a UTC+3 zone 10:05
  // travels as 07:05Z and must still read 10:05.
  const QDateTime yesterday(QDate::currentDate().addDays(-1), QTime(10, 5));
  emit services->peerPresenceChanged(presence(bId, false, yesterday.toUTC().toString(Qt::ISODate)));
  EXPECT_EQ(text("profilePresence"), "был(а) вчера, 10:05");
  // Offline with no last-seen time must also clear the "вчера" text set by the previous event.
  emit services->peerPresenceChanged(presence(bId, false));
  EXPECT_EQ(text("profilePresence"), "не в сети");
}

TEST_F(UserProfileScreen, ANewNameOrPhotoOfTheShownUserFollowsAtOnce) {
  show({.userId = bId});
  const QString before = text("profileName");
  PeerProfileEvent other;
  other.userId = "someone-else";
  other.displayName = "Кто-то";
  // The stranger's event goes first, while the name is still the loaded one; after the rename
  // below, a wrong match would be harder to tell apart.
  emit services->peerProfileChanged(other);
  EXPECT_EQ(text("profileName"), before);
  PeerProfileEvent renamed;
  renamed.userId = bId;
  renamed.displayName = "Борис Петрович";
  emit services->peerProfileChanged(renamed);
  EXPECT_EQ(text("profileName"), "Борис Петрович");
}

TEST_F(UserProfileScreen, VerificationOpensTheCheckForThisUser) {
  // The router is shared by the window, so it is reset before and after. The "/chats" base route
  // shows that the check is pushed on top and does not replace the stack.
  AppRouter& router = windowRouter();
  router.reset();
  router.pushNamedAndRemoveAll("/chats");
  show({.userId = bId, .chatId = QStringLiteral("chat-b")});
  click(shown("profileVerify"));
  EXPECT_EQ(router.routeNames(), (QStringList{"/chats", "/verify-contact"}));
  router.reset();
}

}  // namespace
}  // namespace lumex::test
