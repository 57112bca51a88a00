// Signed-in devices and blocked users.
#include "account_fixture.h"
#include "features/settings/data/account_repository.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

// Starts with the one device the base fixture creates, so the device tests count from 1, not from
// 0.
class AccountDevicesTest : public lumex::test::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    runTask(repo->bindToUser(userId));
  }
};

// Two devices join the fixture's own. The padded name is trimmed, the empty one becomes
// "Устройство", and the push platform "android" is shown in capitals; the device whose id matches
// the session is the current one.
TEST_F(AccountDevicesTest, RefreshReadsTheServersDevices) {
  auto& phoneDevice = serverStore().createDevice(userId, "  Телефон ");
  phoneDevice.pushPlatform = "android";
  auto& unnamed = serverStore().createDevice(userId, "");
  const QString unnamedId = unnamed.id;
  EXPECT_EQ(runTask(repo->refreshDevices()), std::nullopt);

  const QList<DeviceSession> devices = repo->devices();
  ASSERT_EQ(devices.size(), 3);
  // Looks devices up by id, so the checks do not depend on the order of the list.
  const auto find = [&devices](const QString& id) {
    return *std::find_if(devices.begin(), devices.end(),
                         [&id](const DeviceSession& d) { return d.id == id; });
  };
  EXPECT_TRUE(find(deviceId).isCurrent);
  EXPECT_EQ(find(deviceId).platform, "Linux");
  EXPECT_EQ(find(phoneDevice.id).name, "Телефон");
  EXPECT_EQ(find(phoneDevice.id).platform, "ANDROID");
  EXPECT_FALSE(find(phoneDevice.id).isCurrent);
  EXPECT_EQ(find(unnamedId).name, "Устройство");

  // Stored and read back with the same values.
  auto other = makeRepository();
  runTask(other->bindToUser(userId));
  ASSERT_EQ(other->devices().size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(other->devices()[i].id, devices[i].id);
    EXPECT_EQ(other->devices()[i].isCurrent, devices[i].isCurrent);
    // Compared as milliseconds, so only the instant has to survive storage, not the way the date
    // object represents it.
    EXPECT_EQ(other->devices()[i].lastActive.toMSecsSinceEpoch(), devices[i].lastActive.toMSecsSinceEpoch());
  }

  // A failed refresh reports a message and keeps the last known list instead of emptying it.
  addFault("GET", "/v1/devices", 500);
  EXPECT_EQ(runTask(repo->refreshDevices()), QString("Не удалось загрузить список устройств"));
  EXPECT_EQ(repo->devices().size(), 3);
}

// Walks one account from a single device to three and back. Each step builds on the names and
// devices left by the one before, so the order of the blocks matters.
TEST_F(AccountDevicesTest, RenamingAndRevoking) {
  EXPECT_EQ(runTask(repo->refreshDevices()), std::nullopt);
  ASSERT_EQ(repo->devices().size(), 1);
  // One device: nothing is asked of the server.
  EXPECT_FALSE(runTask(repo->revokeDevice(deviceId)));
  EXPECT_EQ(requests("DELETE", "/v1/devices/" + deviceId), 0);

  EXPECT_EQ(runTask(repo->renameDevice(deviceId, "  ")), QString("Введите имя устройства"));
  EXPECT_EQ(runTask(repo->renameDevice("nope", "ПК")), QString("Устройство не найдено"));
  EXPECT_EQ(runTask(repo->renameDevice(deviceId, " Рабочий ")), std::nullopt);
  EXPECT_EQ(serverStore().device(deviceId)->name, "Рабочий");
  addFault("PATCH", "/v1/devices/" + deviceId, 500);
  // The local rename is not rolled back when the server fails: the list shows "Домашний" while the
  // server still has "Рабочий".
  EXPECT_EQ(runTask(repo->renameDevice(deviceId, "Домашний")),
            QString("Имя сохранено локально, но не на сервере"));
  EXPECT_EQ(repo->devices().first().name, "Домашний");

  // Created directly in the server's store, so the repository learns of these two only through the
  // refresh below.
  const QString second = serverStore().createDevice(userId, "Планшет").id;
  const QString third = serverStore().createDevice(userId, "Ноутбук").id;
  EXPECT_EQ(runTask(repo->refreshDevices()), std::nullopt);
  EXPECT_TRUE(runTask(repo->revokeDevice(second)));
  EXPECT_TRUE(serverStore().device(second)->revoked);
  EXPECT_EQ(repo->devices().size(), 2);

  // The server revoking none changes nothing here.
  addFault("POST", "/v1/devices/revoke-all", 200, R"({"revokedCount":0})");
  // The result lists the ids that were signed out, so it is empty here. The injected answer serves
  // one request; the same call below reaches the real handler and returns the third device.
  EXPECT_EQ(runTask(repo->revokeAllOtherDevices()), QStringList());
  EXPECT_EQ(repo->devices().size(), 2);

  EXPECT_EQ(runTask(repo->revokeAllOtherDevices()), QStringList{third});
  ASSERT_EQ(repo->devices().size(), 1);
  EXPECT_TRUE(repo->devices().first().isCurrent);
  EXPECT_TRUE(serverStore().device(third)->revoked);
}

TEST_F(AccountDevicesTest, BlockingAndUnblocking) {
  serverStore().createUser("+79990000002", "Борис");
  serverStore().createUser("+79990000003", "Вера");
  runTask(repo->blockContact("+79990000002"));
  runTask(repo->blockContact("+79990000003"));
  // The phones are kept in the order they were blocked, both in memory and in the stored JSON
  // array.
  EXPECT_EQ(repo->blockedContactPhones().toList(), (QStringList{"+79990000002", "+79990000003"}));
  EXPECT_EQ(serverUser().blockedUserIds.size(), 2);
  EXPECT_EQ(prefs.getString(key("account.blocked_phones_json")),
            QString(R"(["+79990000002","+79990000003"])"));
  EXPECT_EQ(prefs.getString(key("account.blocked_chats_json")), QString("[]"));

  // Written differently from the blocked number, it still matches, because phones are compared in
  // normalised form.
  runTask(repo->unblockContact("8 999 000 00 02"));
  EXPECT_EQ(repo->blockedContactPhones().toList(), QStringList{"+79990000003"});
  EXPECT_EQ(serverUser().blockedUserIds.size(), 1);

  // A phone the server does not list only changes the local set.
  runTask(repo->blockContact("+79990000099"));
  // Matches by prefix because the path goes on after "blocks/"; requests() compares whole paths
  // and could not count these.
  const auto blockDeletes = [this]() {
    int count = 0;
    for (const auto& entry : serverStore().requestLog)
      count += entry.method == "DELETE" && entry.path.startsWith("/v1/auth/blocks/") ? 1 : 0;
    return count;
  };
  // Taken as a baseline, because the log also holds the requests of the earlier unblocking.
  const int deletes = blockDeletes();
  runTask(repo->unblockContact("+79990000099"));
  EXPECT_EQ(blockDeletes(), deletes);
  EXPECT_EQ(repo->blockedContactPhones().toList(), QStringList{"+79990000003"});

  // The server's list replaces the local set.
  runTask(repo->blockContact("+79990000099"));
  // No server user has the number ending in 99, so its block exists only locally and is dropped
  // when the server's list comes in.
  runTask(repo->syncBlockedContactsFromServer());
  EXPECT_EQ(repo->blockedContactPhones().toList(), QStringList{"+79990000003"});
}

}  // namespace
