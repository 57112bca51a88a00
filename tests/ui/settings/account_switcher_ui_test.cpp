// The account switcher sheet over the service registry against the loopback
// server: the saved accounts by last activity with the active one marked, a
// switch, a switch to an account removed meanwhile (said, and the active
// account stays), and removing another account from this computer.
#include <gtest/gtest.h>

#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "settings_fixture.h"

namespace lumex::test {
namespace {

class AccountSwitcherUi : public SettingsScreenFixture {
 protected:
  void SetUp() override {
    SettingsScreenFixture::SetUp();
    b = std::move(seedUser(bPhone, 1)[0]);
    signIn(*b, bPhone);
    // A was active last.
    runTask(services->switchToAccount(aDevices[0]->userId));
    settleHeavyStartup(*services);
  }
  AccountSwitcherViewModel* showSheet() {
    show("AccountSwitcherSheet", 560, 900, false);
    auto* sheet = model<AccountSwitcherViewModel>();
    EXPECT_TRUE(sheet);
    QMetaObject::invokeMethod(scene->root->findChild<QObject*>(QStringLiteral("page")), "open");
    EXPECT_TRUE(waitUntil([&] { return sheet && sheet->loaded(); }));
    return sheet;
  }

  QString bPhone = QStringLiteral("+79990000002");
  std::unique_ptr<E2eeDevice> b;
};

TEST_F(AccountSwitcherUi, ListsTheAccountsAndSwitches) {
  AccountSwitcherViewModel* sheet = showSheet();
  ASSERT_TRUE(sheet);
  const QList<SettingsRow>& rows = sheet->accounts()->rows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].key, aDevices[0]->userId);
  EXPECT_TRUE(rows[0].marked);
  EXPECT_FALSE(rows[1].marked);
  ASSERT_TRUE(settled("accountAdd"));
  // The picture once the sheet has slid all the way in, every account and
  // "Добавить аккаунт" inside the window.
  QObject* page = scene->root->findChild<QObject*>(QStringLiteral("page"));
  ASSERT_TRUE(waitUntil([&] { return page->property("opened").toBool(); }));
  settleFrames(scene->window);
  QQuickItem* add = settled("accountAdd");
  EXPECT_LE(add->mapToScene(QPointF(0, add->height())).y(), scene->window->height());
  scene->screenshot(QStringLiteral("account-switcher"));

  // A tap on the active account does nothing.
  runTask(sheet->switchAccount(aDevices[0]->userId));
  EXPECT_EQ(windowRouter().routeNames(), QStringList{QStringLiteral("/chats")});

  runTask(sheet->switchAccount(b->userId));
  EXPECT_EQ(runTask(services->authSessionRepository().readActiveUserId()), b->userId);
  EXPECT_EQ(services->localChatsDatabase().boundUserId(), b->userId);
  EXPECT_EQ(windowRouter().routeNames(), QStringList{QStringLiteral("/chats")});
  EXPECT_GE(accountChanges, 1);
}

TEST_F(AccountSwitcherUi, ASwitchThatFailsSaysSoAndKeepsTheActiveAccount) {
  AccountSwitcherViewModel* sheet = showSheet();
  ASSERT_TRUE(sheet);
  // Another copy of the app removed B while the sheet was open.
  runTask(services->authSessionRepository().removeAccount(b->userId));

  runTask(sheet->switchAccount(b->userId));

  EXPECT_TRUE(snackShown(QStringLiteral("Не удалось переключить аккаунт")));
  EXPECT_EQ(runTask(services->authSessionRepository().readActiveUserId()), aDevices[0]->userId);
  EXPECT_EQ(services->localChatsDatabase().boundUserId(), aDevices[0]->userId);
  EXPECT_EQ(windowRouter().routeNames(), QStringList{QStringLiteral("/chats")});
}

TEST_F(AccountSwitcherUi, RemovingAnotherAccountAsksAndKeepsTheActiveOne) {
  AccountSwitcherViewModel* sheet = showSheet();
  ASSERT_TRUE(sheet);
  auto dismissed = sheet->removeAccount(b->userId);
  ASSERT_TRUE(waitUntil([&] { return sheet->confirmAnswer() != nullptr; }));
  EXPECT_EQ(sheet->confirmText(),
            QStringLiteral("«") + runTask(services->authSessionRepository().listAccounts())[1].displayName +
                QStringLiteral("» будет удалён с этого телефона. Переписка останется на сервере."));
  ASSERT_TRUE(settled("dialogConfirm"));
  scene->screenshot(QStringLiteral("account-switcher-remove"));
  sheet->confirmAnswer()->dismiss();
  runTask(std::move(dismissed));
  EXPECT_EQ(runTask(services->authSessionRepository().listAccounts()).size(), 2);

  auto removing = sheet->removeAccount(b->userId);
  ASSERT_TRUE(waitUntil([&] { return sheet->confirmAnswer() != nullptr; }));
  sheet->confirmAnswer()->answer(true);
  runTask(std::move(removing));
  EXPECT_EQ(runTask(services->authSessionRepository().listAccounts()).size(), 1);
  EXPECT_EQ(runTask(services->authSessionRepository().readActiveUserId()), aDevices[0]->userId);
  EXPECT_EQ(windowRouter().routeNames(), QStringList{QStringLiteral("/chats")});
}

}  // namespace
}  // namespace lumex::test
