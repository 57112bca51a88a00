// Several accounts and the account's devices end to end, through the real
// screens and services against the loopback server: Анна adds Вера as a
// second account from the rail's avatar, each account lists only its own
// chats, the switcher goes back to Анна; Вера renames this computer in the
// settings and her other device reads the new name from the server.
#include <QPointer>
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

  // The item inside `parentName` once it is shown and usable.
  QQuickItem* inside(const QString& parentName, const QString& objectName) {
    QQuickItem* found = nullptr;
    waitUntil([&] {
      found = findItem(app->item(parentName), objectName);
      return found && found->isVisible() && found->isEnabled() && found->width() > 0;
    });
    return found;
  }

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
  QPointer<QQuickItem> shell = app->item(QStringLiteral("desktopHomeShell"));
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
  ASSERT_NO_FATAL_FAILURE(waitNewHomeShell(shell));
  ASSERT_TRUE(waitUntil([&] { return listed(veraChatId); }));
  EXPECT_FALSE(listed(chatId));
  EXPECT_EQ(runTask(registry->services().authSessionRepository().listAccounts()).size(), 2);

  // Back to Анна: her chat, not Вера's.
  shell = app->item(QStringLiteral("desktopHomeShell"));
  openSwitcher();
  ASSERT_FALSE(HasFatalFailure());
  clickSettled(QStringLiteral("account_") + annaUserId);
  waitSwitcherClosed();
  ASSERT_TRUE(waitUntil([&] {
    return runTask(registry->services().authSessionRepository().readActiveUserId()) == annaUserId;
  }));
  ASSERT_NO_FATAL_FAILURE(waitNewHomeShell(shell));
  ASSERT_TRUE(waitUntil([&] { return listed(chatId) && !listed(veraChatId); }));

  // And to Вера again, who renames this computer in the settings.
  shell = app->item(QStringLiteral("desktopHomeShell"));
  openSwitcher();
  ASSERT_FALSE(HasFatalFailure());
  clickSettled(QStringLiteral("account_") + veraUserId);
  waitSwitcherClosed();
  ASSERT_TRUE(waitUntil([&] {
    return runTask(registry->services().authSessionRepository().readActiveUserId()) == veraUserId;
  }));
  ASSERT_NO_FATAL_FAILURE(waitNewHomeShell(shell));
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
