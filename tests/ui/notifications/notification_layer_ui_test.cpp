// The banner and the dialogs of Lumex.Notifications over a window, driven
// through their view-models as the registry drives them.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include "tests/ui/support/ui_harness.h"
#include "ui/kit/ui_notifier.h"
#include "ui/notifications/app_update_prompt_view_model.h"
#include "ui/notifications/device_login_alert_view_model.h"
#include "ui/notifications/in_app_message_banner_view_model.h"
#include "ui/notifications/login_code_alert_view_model.h"

namespace lumex::test {
namespace {

// Puts the notification layer over a plain window and drives its banner and dialogs through their
// view-models. A test calls show() on a view-model, waits until the matching item is on screen,
// presses a button or calls the view-model again, and then reads the answer. For dialogs that
// answer is a task which finishes once the dialog is closed, so it is stored first and run to its
// end after the click. The view-models are shared instances that outlive the window, so each test
// has to leave its dialog or banner closed.
const QByteArray layerScene = R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Notifications

ApplicationWindow {
    width: 960
    height: 640
    visible: true
    color: Theme.surface
    Label {
        anchors.centerIn: parent
        text: "Чаты"
        font: Theme.titleLarge
    }
    NotificationLayer {
        anchors.fill: parent
    }
}
)";

class NotificationLayerUi : public ::testing::Test {
 protected:
  // The window is new for each test, while the view-models behind it are not.
  void SetUp() override {
    scene = std::make_unique<QmlScene>(layerScene, QStringLiteral("NotificationLayer"));
    ASSERT_TRUE(scene->window) << scene->error.toStdString();
  }
  // The notifier is shared as well: a message such as "Код скопирован" would otherwise still be
  // current in the next test.
  void TearDown() override {
    scene.reset();
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }
  // Visible and fully faded in (a popup's entrance animates its own item).
  bool shown(const char* name) const {
    return waitUntil([this, name] {
      QQuickItem* found = scene->item(name);
      if (!found || !found->isVisible()) return false;
      qreal opacity = 1;
      // opacity() is an item's own value, not the one it is drawn with, so the ancestors' values
      // are multiplied in: a label at 1 inside a popup at 0.5 counts as 0.5. The limit is just
      // under 1 to allow for rounding.
      for (QQuickItem* item = found; item; item = item->parentItem()) opacity *= item->opacity();
      return opacity > 0.99;
    });
  }
  // Emits the button's signal directly, with no mouse event. Position, overlap and the enabled
  // state play no part, so the tests wait for shown() first.
  void click(const char* name) {
    QQuickItem* button = scene->item(name);
    ASSERT_TRUE(button) << name;
    QMetaObject::invokeMethod(button, "clicked");
  }

  std::unique_ptr<QmlScene> scene;
};

TEST_F(NotificationLayerUi, TheLoginCodeDialogShowsTheCodeAndCopiesIt) {
  LoginCodeAlertViewModel& dialog = LoginCodeAlertViewModel::instance();
  // Codes that are not five digits never open a dialog.
  EXPECT_FALSE(runTask(dialog.show(QStringLiteral("x"), QStringLiteral("1234"))));
  // The task is kept, not awaited, because it cannot finish while the dialog is open. QCoro tasks
  // start running at the call, so the dialog appears without anyone waiting on it. The spaces
  // around the code are trimmed before it is checked and shown.
  auto showing =
      dialog.show(QStringLiteral("Код: 48213. Действует 12 мин. Если вход запрашивали не вы, никому его не "
                                 "сообщайте."),
                  QStringLiteral(" 48213 "));
  ASSERT_TRUE(shown("loginCodeBody"));
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("login_code_alert"));
  EXPECT_EQ(scene->item("loginCode")->property("text").toString(), "48213");
  // The same code again while it is open: answered at once, no second dialog.
  EXPECT_TRUE(runTask(dialog.show(QStringLiteral("другой текст"), QStringLiteral("48213"))));

  click("loginCodeCopy");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "48213");
  EXPECT_EQ(windowNotifier().current(), "Код скопирован");
  // Copying leaves the dialog open; closing it is a separate step, and that is what lets the
  // stored task finish.
  EXPECT_TRUE(dialog.isOpen());

  click("loginCodeClose");
  EXPECT_TRUE(runTask(std::move(showing)));
  EXPECT_FALSE(dialog.isOpen());
}

TEST_F(NotificationLayerUi, TheNewDeviceDialogKeepsOrRevokesTheDevice) {
  DeviceLoginAlertViewModel& dialog = DeviceLoginAlertViewModel::instance();
  const QString body =
      QStringLiteral("«Ноутбук дома» вошло в аккаунт. Оставьте его или отключите, если это не вы.");
  // One way of ending the dialog and what should be reported for it. revokeAnswer is what the
  // revoke callback returns, and matters just for the rows that press the revoke button.
  struct Case {
    const char* button;  // nullptr: closed by a tap outside
    bool revokeAnswer;
    const char* result;  // nullptr: none
  };
  const Case cases[] = {
      {"deviceRevoke", false, "Не удалось отключить устройство"},
      {"deviceRevoke", true, "Устройство отключено"},
      {"deviceKeep", false, "Устройство оставлено в аккаунте"},
      {nullptr, false, nullptr},
  };
  // The dialog looks the same in each case, so one picture is enough.
  bool pictured = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button ? c.button : "outside");
    // The callbacks hold references to these two, so the task has to finish within the same round
    // of the loop, before they go out of scope.
    QStringList results;
    int revokes = 0;
    const bool answer = c.revokeAnswer;
    auto showing = dialog.show(
        body, QStringLiteral("device-1"), [&results](QString text) { results << text; },
        [&revokes, answer]() -> QCoro::Task<bool> {
          ++revokes;
          co_return answer;
        });
    ASSERT_TRUE(shown("deviceLoginBody"));
    if (!pictured) {
      settleFrames(scene->window);
      scene->screenshot(QStringLiteral("device_login_alert"));
      pictured = true;
    }
    if (c.button)
      click(c.button);
    else
      dialog.close();
    // The answer is true even when revoking failed or the dialog was closed outside: it says that
    // the dialog was shown, and the result text says what became of the device.
    EXPECT_TRUE(runTask(std::move(showing)));
    EXPECT_EQ(results, c.result ? QStringList{QString::fromUtf8(c.result)} : QStringList());
    // Revoking is asked for once by its own button, also when it fails, and not at all by keeping
    // or closing.
    EXPECT_EQ(revokes, QString::fromUtf8(c.button ? c.button : "") == "deviceRevoke" ? 1 : 0);
  }
  // With no device id and no callbacks the answer is false, and no dialog is left to close.
  EXPECT_FALSE(runTask(dialog.show(body, QString(), nullptr, nullptr)));
}

// The two actions add 1 and 10, so the sum tells which of them ran: 10 is the second alone, 11
// would be both.
TEST_F(NotificationLayerUi, TheBannerShowsOneMessageAndATapOpensIt) {
  InAppMessageBannerViewModel& banner = InAppMessageBannerViewModel::instance();
  int opened = 0;
  banner.show(QStringLiteral("Анна Смирнова"), QStringLiteral("Первое"), [&opened] { ++opened; });
  banner.show(
      QStringLiteral("Анна Смирнова"),
      QStringLiteral("Привет! <b>Это не разметка</b>, а длинный текст второго сообщения, который не "
                     "помещается в две строки баннера и обрезается многоточием в конце второй строки, "
                     "как и положено, даже в широком окне на рабочем столе."),
      [&opened] { opened += 10; });
  ASSERT_TRUE(shown("bannerBody"));
  EXPECT_TRUE(banner.timerActive());
  // In place: 8 px below the top, once it has slid down.
  EXPECT_TRUE(
      waitUntil([this] { return scene->item("bannerTitle")->mapToScene(QPointF(0, 0)).y() >= 8 + 12; }));
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("in_app_message_banner"));
  EXPECT_EQ(scene->item("bannerTitle")->property("text").toString(), "Анна Смирнова");

  banner.tap();  // the newer banner replaced the first: its action runs
  EXPECT_EQ(opened, 10);
  EXPECT_FALSE(banner.shown());
  EXPECT_FALSE(banner.timerActive());
  // A tap after the banner has gone must not run the action again.
  banner.tap();
  EXPECT_EQ(opened, 10);
}

// A name and a text other people chose, with a right-to-left override in
// each: the banner draws them in their own order, each closed at its end.
TEST_F(NotificationLayerUi, TheBannerLetsNoOverrideInANameOrATextReverseWhatFollows) {
  InAppMessageBannerViewModel& banner = InAppMessageBannerViewModel::instance();
  // An override turns round the text behind it: "fdp.exe" would read as "exe.pdf" and pass for a
  // document.
  banner.show(QStringLiteral("Анна \u202Eанвориг"), QStringLiteral("Отчёт_\u202Efdp.exe"), nullptr);
  ASSERT_TRUE(shown("bannerBody"));
  // The override character is taken out and the rest is wrapped between U+2068, which opens an
  // isolate, and U+2069, which closes it. The letters keep the order they were sent in. A plain
  // name, as in the test above, is shown without the wrapping.
  EXPECT_EQ(scene->item("bannerTitle")->property("text").toString(),
            QStringLiteral("\u2068Анна анвориг\u2069"));
  EXPECT_EQ(scene->item("bannerBody")->property("text").toString(),
            QStringLiteral("\u2068Отчёт_fdp.exe\u2069"));
  // The view-model outlives this window, so a banner left up would carry over into the next test.
  banner.dismiss();
}

// The callback has to run while the prompt is up, not when it is closed, so the flag is checked
// before the click.
TEST_F(NotificationLayerUi, TheUpdatePromptReportsWhenItIsOnScreen) {
  AppUpdatePromptViewModel& prompt = AppUpdatePromptViewModel::instance();
  bool recorded = false;
  auto showing =
      prompt.show(QStringLiteral("Lumex"),
                  QStringLiteral("Установлена версия 0.3.7.\n\nСкоро выйдет полноценная версия приложения с "
                                 "магазином обновлений и расширенными возможностями."),
                  QStringLiteral("Понятно"), [&recorded] { recorded = true; });
  ASSERT_TRUE(shown("appUpdateBody"));
  EXPECT_TRUE(recorded);
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("app_update_prompt"));
  click("appUpdateClose");
  EXPECT_TRUE(runTask(std::move(showing)));
}

// No fixture, so there is no window with a notification layer. The dialogs answer false at once
// instead of waiting for a close that cannot come, and the prompt's callback is not run. The code
// has five digits, so its format is not what gets it refused.
TEST(NotificationLayerWithoutWindow, NothingCanBeShown) {
  bool recorded = false;
  EXPECT_FALSE(
      runTask(AppUpdatePromptViewModel::instance().show("t", "b", "ok", [&recorded] { recorded = true; })));
  EXPECT_FALSE(recorded);
  EXPECT_FALSE(runTask(LoginCodeAlertViewModel::instance().show("b", "12345")));
  InAppMessageBannerViewModel::instance().show("t", "b", nullptr);
  // The banner's show() gives no answer to check, so its state is asked for instead.
  EXPECT_FALSE(InAppMessageBannerViewModel::instance().shown());
}

}  // namespace
}  // namespace lumex::test
