// Several accounts and the account's devices end to end, through the real
// screens and services against the loopback server: Анна adds Вера as a
// second account from the rail's avatar, each account lists only its own
// chats, the switcher goes back to Анна; Вера renames this computer in the
// settings and her other device reads the new name from the server.
#include <QQuickItem>

#include "desktop_app_e2e.h"
#include "features/settings/data/account_repository.h"

namespace lumex::test {
namespace {

class AccountsAndDevicesFlowE2e : public DesktopAppE2e {
 protected:
  static inline const QString veraPhone = QStringLiteral("+79990000003");

  void SetUp() override {
    DesktopAppE2e::SetUp();
    auto [id, devices] = seed(veraPhone, QString::fromUtf8("Вера"), 1);
    veraUserId = id;
    vera = std::move(devices[0]);
    registerDevice(*vera);
    // Борис writes to Вера as well: a chat Анна is not in.
    veraChatId = textForm(runTask(boris1->api->createDirectChat(veraPhone)), "id");
    ASSERT_FALSE(veraChatId.isEmpty());
  }

  // Opens the switcher from the rail's avatar once nothing covers the shell.
  void openSwitcher() {
    // A snack bar stands above every sheet; the greeting would take the click.
    while (!UiNotifier::instance().current().isEmpty()) UiNotifier::instance().dismissCurrent();
    settleFrames(app->window);
    click(QStringLiteral("accountButton"));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("accountAdd")));
    ASSERT_TRUE(ready(QStringLiteral("account_") + annaUserId));
  }
  // Clicks the item once it no longer moves (a sheet slides in).
  void clickSettled(const QString& objectName) {
    QQuickItem* target = ready(objectName);
    ASSERT_TRUE(target) << objectName.toStdString();
    clickItem(target);
  }
  // Waits until the switcher is gone: a closing sheet's veil takes clicks.
  void waitSwitcherClosed() {
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem* add = app->item(QStringLiteral("accountAdd"));
      return !add || !add->isVisible();
    }));
    settleFrames(app->window);
  }
  // The item inside `parentName` once it is shown and usable.
  QQuickItem* inside(const QString& parentName, const QString& objectName) {
    QQuickItem* found = nullptr;
    waitUntil([&] {
      found = findItem(app->item(parentName), objectName);
      return found && found->isVisible() && found->isEnabled() && found->width() > 0;
    });
    return found;
  }
  // Scrolls the page's view so the item is on screen.
  void reveal(QQuickItem* target) {
    ASSERT_TRUE(target);
    for (QQuickItem* item = target->parentItem(); item; item = item->parentItem()) {
      if (!item->property("contentY").isValid() || !item->property("contentHeight").isValid()) continue;
      const qreal top =
          target->mapToItem(item->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
      const qreal room = item->property("contentHeight").toReal() - item->height();
      item->setProperty("contentY", qBound<qreal>(0, top - item->height() / 3, qMax<qreal>(0, room)));
      break;
    }
    settleFrames(app->window);
  }
  // Clicks the item once it is on screen and no longer moves (a page or
  // sheet slides in).
  void clickItem(QQuickItem* target) {
    ASSERT_TRUE(target);
    reveal(target);
    QPointF last(-1, -1);
    ASSERT_TRUE(waitUntil([&] {
      settleFrames(app->window, 1);
      const QPointF at = target->mapToScene(QPointF(0, 0));
      const bool still = at == last;
      last = at;
      return still;
    }));
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(app->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  bool listed(const QString& id) { return listKeys().contains(QStringLiteral("chat:") + id); }

  QString veraUserId;
  QString veraChatId;
  std::unique_ptr<E2eeDevice> vera;
};

TEST_F(AccountsAndDevicesFlowE2e, ASecondAccountKeepsItsOwnChatsAndARenamedDeviceReachesTheOtherDevice) {
  openApp();
  signInAsAnna();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(waitUntil([&] { return listed(chatId); }));
  EXPECT_FALSE(listed(veraChatId));

  // Вера is added from the switcher; Анна stays saved.
  openSwitcher();
  ASSERT_FALSE(HasFatalFailure());
  app->screenshot(QStringLiteral("e2e-account-switcher"));
  clickSettled(QStringLiteral("accountAdd"));
  waitSwitcherClosed();
  ASSERT_TRUE(app->waitForItem(QStringLiteral("authPhoneField")));
  enterNumberAndCode(QStringLiteral("9990000003"), veraPhone, QStringLiteral("Войти"));
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(waitUntil([&] {
    return runTask(registry->services().authSessionRepository().readActiveUserId()) == veraUserId;
  }));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("desktopHomeShell")));
  ASSERT_TRUE(waitUntil([&] { return listed(veraChatId); }));
  EXPECT_FALSE(listed(chatId));
  EXPECT_EQ(runTask(registry->services().authSessionRepository().listAccounts()).size(), 2);

  // Back to Анна: her chat, not Вера's.
  openSwitcher();
  ASSERT_FALSE(HasFatalFailure());
  clickSettled(QStringLiteral("account_") + annaUserId);
  waitSwitcherClosed();
  ASSERT_TRUE(waitUntil([&] {
    return runTask(registry->services().authSessionRepository().readActiveUserId()) == annaUserId;
  }));
  ASSERT_TRUE(waitUntil([&] { return listed(chatId) && !listed(veraChatId); }));

  // And to Вера again, who renames this computer in the settings.
  openSwitcher();
  ASSERT_FALSE(HasFatalFailure());
  clickSettled(QStringLiteral("account_") + veraUserId);
  waitSwitcherClosed();
  ASSERT_TRUE(waitUntil([&] {
    return runTask(registry->services().authSessionRepository().readActiveUserId()) == veraUserId;
  }));
  ASSERT_TRUE(waitUntil([&] { return listed(veraChatId) && !listed(chatId); }));
  clickSettled(QStringLiteral("settingsButton"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("settingsPage")));
  const QString here =
      runTask(registry->services().authSessionRepository().readDeviceId()).value_or(QString());
  ASSERT_FALSE(here.isEmpty());
  const QString card = QStringLiteral("device_") + here;
  ASSERT_TRUE(app->waitForItem(card));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("device_") + vera->deviceId));
  app->screenshot(QStringLiteral("e2e-settings"));
  clickItem(inside(card, QStringLiteral("deviceRename")));
  QQuickItem* field = ready(QStringLiteral("renameDeviceField"));
  ASSERT_TRUE(field);
  field->setProperty("text", QString());
  type(QStringLiteral("renameDeviceField"), QString::fromUtf8("Рабочий ПК"));
  clickSettled(QStringLiteral("renameDeviceSave"));

  ASSERT_TRUE(waitUntil([&] {
    QQuickItem* name = findItem(app->item(card), QStringLiteral("deviceName"));
    return name && name->property("text").toString() == QString::fromUtf8("Рабочий ПК");
  }));
  bool seen = false;
  for (const Json& device : runTask(vera->api->listDevices()))
    seen = seen || (textOr(device, "id", QString()) == here &&
                    textOr(device, "name", QString()) == QString::fromUtf8("Рабочий ПК"));
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace lumex::test
