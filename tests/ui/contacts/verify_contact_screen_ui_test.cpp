// The contact verification screen over real devices against the loopback
// server: the number in twelve groups and its QR code, confirming, the mark
// kept for the next visit, dropped when the peer's keys change (orange status
// and warning) and given back by confirming again; the screen without a
// peer; and the menu and the confirm button doing nothing while busy.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "core/e2ee_integration/e2ee_devices.h"
#include "tests/ui/contacts/gated_session.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/contacts/qr_code_item.h"
#include "ui/contacts/verify_contact_view_model.h"
#include "ui/kit/theme.h"
#include "ui/kit/ui_notifier.h"

using namespace std::chrono_literals;

namespace lumex::test {
namespace {

using Status = VerifyContactViewModel::Status;
using Body = VerifyContactViewModel::Body;

// Two users with one device each, seen from A's side. The service under test reads A's session
// through the gate, while identity, API and storage are A's own, so a test can halt a computation
// or a save at its first read of the user id.
class VerifyContactScreen : public E2eeServerFixture {
 protected:
  void SetUp() override {
    E2eeServerFixture::SetUp();
    auto a = seedUser("+79990000001", 1);
    auto b = seedUser("+79990000002", 1);
    a1 = std::move(a[0]);
    b1 = std::move(b[0]);
    registerDevice(*a1);
    registerDevice(*b1);
    session = std::make_unique<GatedSession>(*a1->auth);
    service =
        std::make_unique<ContactVerificationService>(*session, *a1->identity, *a1->api, *a1->storage, clock);
    windowScreens().contactVerification = service.get();
  }
  void TearDown() override {
    // Opens the gate first, so that a test that stopped while holding it does not leave a reader
    // waiting on a session about to be destroyed. With nobody waiting, the signal has no effect
    // here.
    session->release();
    scene.reset();
    windowScreens().contactVerification = nullptr;
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }

  void show(const QString& peerUserId, const QString& peerName = QStringLiteral("Борис")) {
    // The old page is destroyed before the new one is built, so a second visit gets a new view
    // model and can know the earlier confirmation only from what was stored. Unlike a helper that
    // waits for loading, this one returns at once, which lets a test look at the loading state.
    scene.reset();
    scene = std::make_unique<QmlScene>(QStringLiteral(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Contacts
ApplicationWindow {
    width: 560; height: 1200; visible: true
    VerifyContactPage { objectName: "page"; anchors.fill: parent; peerName: "%2"; peerUserId: "%1" }
    SnackbarHost { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
)")
                                           .arg(peerUserId, peerName)
                                           .toUtf8());
    ASSERT_TRUE(scene->window) << scene->error.toStdString();
    screen = scene->item("page")->findChild<VerifyContactViewModel*>();
    ASSERT_TRUE(screen);
  }
  bool waitForBody(Body body) {
    return waitUntil([&] { return screen->body() == body; });
  }
  QQuickItem* shown(const char* name) const {
    QQuickItem* found = scene->item(name);
    return found && found->isVisible() ? found : nullptr;
  }
  QString text(const char* name) const { return scene->item(name)->property("text").toString(); }
  // The target is used without a null check, so the item must be visible when the click is made.
  void click(QQuickItem* target) {
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(scene->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // The status line as shown: its text and colour.
  std::pair<QString, QColor> statusLine() const {
    QQuickItem* line = scene->item("verifyStatusText");
    return {line->property("text").toString(), line->property("color").value<QColor>()};
  }
  // Confirms with a click and waits for the stored answer.
  void confirmByClick() {
    // An earlier snack bar would take the click.
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
    // The dismissed snack bar needs some frames to leave the spot where the button is clicked.
    settleFrames(scene->window);
    QQuickItem* confirm = shown("verifyConfirm");
    ASSERT_TRUE(confirm);
    click(confirm);
    // Waits for the status and not for the click, since the mark is saved asynchronously. It
    // proves something only if the status was not Verified before, as in both uses: first
    // Unverified, later KeyChanged.
    ASSERT_TRUE(waitUntil([&] { return screen->status() == Status::Verified; }));
  }

  // Members are destroyed in reverse order: the scene before the service it uses, the service
  // before the session, and the session before the devices whose objects both refer to. Keep this
  // order when adding members.
  std::unique_ptr<E2eeDevice> a1, b1;
  std::unique_ptr<GatedSession> session;
  std::unique_ptr<ContactVerificationService> service;
  std::unique_ptr<QmlScene> scene;
  VerifyContactViewModel* screen = nullptr;
};

// Follows one contact through the whole cycle: unverified, confirmed, still confirmed on a new
// visit, key changed, confirmed again. Each stage relies on the state stored by the one before it.
TEST_F(VerifyContactScreen, AChangedPeerKeyDropsTheMarkUntilConfirmedAgain) {
  show(b1->userId);
  ASSERT_TRUE(waitForBody(Body::Verification));
  settleFrames(scene->window);
  // A copy, because the refresh further down replaces the view model's snapshot and the old number
  // is needed for comparison.
  const ContactVerificationSnapshot first = *screen->snapshot();
  EXPECT_EQ(first.peerDeviceId, b1->deviceId);
  EXPECT_EQ(statusLine(),
            std::make_pair(QString("Ещё не подтверждён"), QColor(Theme::instance().onSurfaceVariant())));
  // The name is wrapped in U+2068 and U+2069, the Unicode isolate marks, so a name written right
  // to left cannot reorder the sentence around it.
  EXPECT_EQ(
      text("verifyInstruction"),
      QStringLiteral("Сверьте этот код с кодом собеседника: \u2068Борис\u2069. Сделайте это голосом или "
                     "лично. Если коды совпадают — вы общаетесь с нужным человеком."));
  // Twelve groups of five, one a line, as one selectable text.
  const QStringList lines = text("verifyGroups").split('\n');
  ASSERT_EQ(lines.size(), 12);
  for (const QString& line : lines) EXPECT_EQ(line.size(), 5) << line.toStdString();
  // Twelve lines of five characters make 60; joined without the line breaks they must be exactly
  // the number's digits, in order.
  EXPECT_EQ(lines.join(QString()), first.safetyNumber.digits);
  auto* qr = qobject_cast<QrCodeItem*>(scene->item("verifyQr"));
  ASSERT_TRUE(qr);
  // The payload is written from A's side: own device and user first, then the peer's device, name
  // and user. Swapping the sides would give a different text.
  EXPECT_EQ(qr->text(), first.safetyNumber.toQrPayload(a1->deviceId, a1->userId, b1->deviceId,
                                                       QStringLiteral("Борис"), b1->userId));
  EXPECT_GT(qr->version(), 0);
  EXPECT_EQ(QSizeF(qr->width(), qr->height()), QSizeF(200, 200));
  EXPECT_FALSE(shown("verifyKeyChangedWarning"));
  scene->screenshot("verify-contact-unverified");

  confirmByClick();
  // The notice is awaited separately, because the status may turn Verified before it is shown.
  ASSERT_TRUE(waitUntil([&] { return windowNotifier().current() == "Контакт подтверждён"; }));
  EXPECT_EQ(statusLine(), std::make_pair(QString("Контакт подтверждён"), QColor(0x38, 0x8E, 0x3C)));
  EXPECT_FALSE(shown("verifyConfirm"));

  // The mark is kept for the next visit.
  show(b1->userId);
  ASSERT_TRUE(waitForBody(Body::Verification));
  EXPECT_EQ(screen->status(), Status::Verified);
  settleFrames(scene->window);
  EXPECT_FALSE(shown("verifyConfirm"));
  scene->screenshot("verify-contact-verified");

  // B reinstalls: new keys; the code asked for again shows the change.
  b1->reinstall();
  // The reinstalled device has new keys, which the server must have before A asks again.
  registerDevice(*b1);
  // Moves the test clock by five minutes and one second without any real waiting. Otherwise the
  // refresh could answer from cached keys and find no change.
  clock.advance(301s);  // past the cached device list and keys
  click(shown("verifyMenuButton"));
  QQuickItem* refresh = nullptr;
  // The menu opens over several frames, so the lambda keeps looking and leaves the found entry in
  // refresh for the click.
  ASSERT_TRUE(waitUntil([&] { return (refresh = shown("verifyRefresh")) != nullptr; }));
  settleFrames(scene->window);
  click(refresh);
  ASSERT_TRUE(waitUntil([&] { return screen->status() == Status::KeyChanged; }));
  ASSERT_EQ(screen->body(), Body::Verification);
  settleFrames(scene->window);
  // The status alone could change for another reason; a different number shows that the new keys
  // were really used.
  EXPECT_NE(screen->snapshot()->safetyNumber, first.safetyNumber);
  EXPECT_EQ(statusLine(),
            std::make_pair(QString("Данные изменились — сверьте код заново"), QColor(0xEF, 0x6C, 0x00)));
  ASSERT_TRUE(shown("verifyKeyChangedWarning"));
  EXPECT_EQ(text("verifyKeyChangedWarning"),
            "У собеседника сменилось устройство или переустановлено приложение. Сверьте код ещё раз, прежде "
            "чем продолжать переписку.");
  EXPECT_EQ(scene->item("verifyKeyChangedWarning")->property("color").value<QColor>(),
            QColor(0xE6, 0x51, 0x00));
  // The warning is the last thing on the page, under the confirm button.
  ASSERT_TRUE(shown("verifyConfirm"));
  // Scene coordinates grow downwards, so the larger y is the lower item.
  EXPECT_GT(scene->item("verifyKeyChangedWarning")->mapToScene(QPointF()).y(),
            scene->item("verifyConfirm")->mapToScene(QPointF()).y());
  scene->screenshot("verify-contact-key-changed");

  confirmByClick();
  settleFrames(scene->window);
  EXPECT_EQ(statusLine(), std::make_pair(QString("Контакт подтверждён"), QColor(0x38, 0x8E, 0x3C)));
  EXPECT_FALSE(shown("verifyConfirm"));
  EXPECT_FALSE(shown("verifyKeyChangedWarning"));
  // And it stays so.
  EXPECT_EQ(runTask(service->buildForPeer(b1->userId))->status, ContactVerificationStatus::verified);
}

TEST_F(VerifyContactScreen, WithoutAPeerIdTheCheckIsUnavailable) {
  // An empty id is a final state and not a failure, so neither the code nor the error view may
  // appear.
  show(QString());
  ASSERT_TRUE(waitForBody(Body::Unavailable));
  ASSERT_TRUE(shown("verifyUnavailable"));
  EXPECT_EQ(text("verifyUnavailable"), "Проверка контакта недоступна для этого чата");
  EXPECT_FALSE(shown("verifyBody"));
  EXPECT_FALSE(shown("verifyError"));
}

TEST_F(VerifyContactScreen, ServerFailureShowsItsTextAndRetryComputesAgain) {
  // The fault covers any request below B's identity path and has to be set before show(), because
  // the page starts computing as it opens.
  failPath("GET", "/v1/crypto/identity/" + b1->userId + "/*", 403, "blocked");
  show(b1->userId);
  ASSERT_TRUE(waitForBody(Body::Error));
  settleFrames(scene->window);
  EXPECT_EQ(text("verifyErrorText"), "Проверка недоступна: контакт заблокирован.");
  scene->screenshot("verify-contact-error");
  // Without this the retry would run into the same 403 and the body would stay at Error.
  clearFaults();
  click(shown("verifyRetry"));
  ASSERT_TRUE(waitForBody(Body::Verification));
  EXPECT_EQ(screen->status(), Status::Unverified);
}

// The gate freezes first the computation and then the save. The count of user id reads tells
// whether another one was started: the gate counts a read before it waits, so even a stuck attempt
// shows up.
TEST_F(VerifyContactScreen, WhileBusyTheMenuEntryAndTheConfirmButtonDoNothing) {
  session->hold();
  show(b1->userId);
  EXPECT_EQ(screen->body(), Body::Loading);
  EXPECT_TRUE(shown("verifyLoading"));
  click(shown("verifyMenuButton"));
  QQuickItem* refresh = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (refresh = shown("verifyRefresh")) != nullptr; }));
  EXPECT_FALSE(refresh->isEnabled());
  const int reads = session->userIdReads();
  // Called directly, past the disabled menu entry, to show that the view model itself turns a
  // second computation away.
  screen->refresh();
  EXPECT_EQ(session->userIdReads(), reads) << "no second computation while one runs";
  // Closes the menu, which would otherwise take the click meant for the confirm button.
  QTest::keyClick(scene->window, Qt::Key_Escape);
  session->release();
  ASSERT_TRUE(waitForBody(Body::Verification));
  settleFrames(scene->window);

  session->hold();
  // Taken after loading has finished, so the difference from here on belongs to the save alone.
  const int before = session->userIdReads();
  QQuickItem* confirm = shown("verifyConfirm");
  ASSERT_TRUE(confirm);
  click(confirm);
  // No waiting here: the busy state must be set within the click, or a quick second tap could
  // start another save.
  ASSERT_TRUE(screen->saving());
  settleFrames(scene->window);
  EXPECT_TRUE(shown("verifySaving"));
  click(confirm);
  click(confirm);
  EXPECT_EQ(session->userIdReads(), before + 1) << "taps on a busy button store nothing more";
  session->release();
  ASSERT_TRUE(waitUntil([&] { return screen->status() == Status::Verified; }));
  EXPECT_FALSE(screen->saving());
  // Counted again after the release, to catch a save that was queued by the extra taps and ran
  // only once the first had ended.
  EXPECT_EQ(session->userIdReads(), before + 1);
}

}  // namespace
}  // namespace lumex::test
