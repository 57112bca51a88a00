// Binding to a user, the scoped preference keys and their fallbacks.
#include "account_fixture.h"
#include "features/settings/data/account_repository.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

// Checks how account settings move between the preference store and the repository. A test writes
// raw strings under scoped keys, binds the repository to a user and then reads the getters, so a
// value has to be stored before the bind that is meant to load it. The last two tests run the
// account deletion, which clears the bound user's keys and returns to the unbound state only when
// the server agrees.
class AccountPreferencesTest : public lumex::test::AccountFixture {};

TEST_F(AccountPreferencesTest, StartsUnboundWithDefaults) {
  EXPECT_EQ(repo->scopeId(), "local");
  EXPECT_EQ(repo->displayName(), "Пользователь");
  EXPECT_EQ(repo->phoneVisibility(), PhoneVisibility::contactsOnly);
  EXPECT_EQ(repo->themePalette(), AppThemePalette::gray);
  // The scope goes between a leading "account." and the whole name, and the name has its own
  // "account." part, so the word appears twice.
  EXPECT_EQ(repo->scopedPref("account.display_name"), "account.local.account.display_name");
}

TEST_F(AccountPreferencesTest, BindingTheSameUserReloadsNothing) {
  prefs.setString(key("account.display_name"), "Первое");
  runTask(repo->bindToUser(userId));
  EXPECT_EQ(repo->displayName(), "Первое");
  // The store is changed behind the repository's back: a second bind that read it again would turn
  // the name into "Второе".
  prefs.setString(key("account.display_name"), "Второе");
  runTask(repo->bindToUser(userId));
  EXPECT_EQ(repo->displayName(), "Первое");

  // Another user resets and loads that user's keys.
  prefs.setString("account.u2.account.theme_palette", "green");
  runTask(repo->bindToUser("u2"));
  // u2 has no stored name, so the default must come back; keeping "Первое" would carry one user's
  // name into the next account.
  EXPECT_EQ(repo->displayName(), "Пользователь");
  EXPECT_EQ(repo->themePalette(), AppThemePalette::green);
  EXPECT_EQ(repo->paletteNotifier.value(), AppThemePalette::green);
}

TEST_F(AccountPreferencesTest, UnscopedValuesAreReadAndCopiedExceptTheEmail) {
  prefs.setString("account.display_name", "Старое имя");
  prefs.setString("account.email", " old@example.com ");
  runTask(repo->bindToUser(userId));
  EXPECT_EQ(repo->displayName(), "Старое имя");
  EXPECT_EQ(prefs.getString(key("account.display_name")), QString("Старое имя"));
  EXPECT_TRUE(prefs.contains("account.display_name"));  // never removed
  EXPECT_EQ(repo->email(), "old@example.com");
  EXPECT_FALSE(prefs.contains(key("account.email")));

  // A scoped value wins over the unscoped one.
  prefs.setString("account.u3.account.display_name", "Своё");
  runTask(repo->bindToUser("u3"));
  EXPECT_EQ(repo->displayName(), "Своё");
}

TEST_F(AccountPreferencesTest, StoredValuesThatDoNotReadLeaveTheDefaults) {
  struct Case {
    const char* name;
    QString value;
    std::function<void(const AccountRepository&)> check;
  };
  const QString missingBackground = QDir(_dir.path()).filePath("gone.jpg");
  // The "nobody" row is the counterexample that does read. The row for the background has to stay
  // last, because the check after the loop builds its key from the final scope number.
  const Case cases[] = {
      {"account.phone_visibility", "all",
       [](const AccountRepository& r) { EXPECT_EQ(r.phoneVisibility(), PhoneVisibility::contactsOnly); }},
      {"account.phone_visibility", "nobody",
       [](const AccountRepository& r) { EXPECT_EQ(r.phoneVisibility(), PhoneVisibility::nobody); }},
      {"account.theme_palette", "teal",
       [](const AccountRepository& r) { EXPECT_EQ(r.themePalette(), AppThemePalette::gray); }},
      {"account.devices_json", "[]", [](const AccountRepository& r) { EXPECT_TRUE(r.devices().isEmpty()); }},
      {"account.devices_json", "{}", [](const AccountRepository& r) { EXPECT_TRUE(r.devices().isEmpty()); }},
      {"account.devices_json", "not json",
       [](const AccountRepository& r) { EXPECT_TRUE(r.devices().isEmpty()); }},
      {"account.devices_json",
       R"([{"name":"ПК","isCurrent":"true","lastActive":"2026-01-02T03:04:05.000Z"},7,{}])",
       [](const AccountRepository& r) {
         ASSERT_EQ(r.devices().size(), 1);  // reading stops at the element that is not an object
         const DeviceSession device = r.devices().first();
         // A missing id or platform becomes the text "null", and isCurrent, stored as a string
         // instead of a boolean, reads as false.
         EXPECT_EQ(device.id, "null");
         EXPECT_EQ(device.platform, "null");
         EXPECT_FALSE(device.isCurrent);
         EXPECT_EQ(device.lastActive.toUTC(), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
       }},
      {"account.blocked_phones_json", R"(["8 (999) 000-00-02","",5,"+79990000003"])",
       [](const AccountRepository& r) {
         // The first number is normalised: the leading 8 becomes +7 and the brackets, spaces and
         // dashes go. The empty string adds nothing, and the well-formed number after the 5 is not
         // taken either.
         EXPECT_EQ(r.blockedContactPhones().toList(), QStringList{"+79990000002"});
       }},
      {"chat_background_path", missingBackground,
       [](const AccountRepository& r) { EXPECT_FALSE(r.chatBackgroundPath()); }},
  };
  int scope = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value.toStdString());
    // A fresh user for each row (case1, case2 and so on) forces a load and keeps one row's value
    // out of the next.
    const QString user = QStringLiteral("case") + QString::number(++scope);
    prefs.setString("account." + user + "." + c.name, c.value);
    runTask(repo->bindToUser(user));
    c.check(*repo);
  }
  // The background whose file is gone loses its key.
  EXPECT_FALSE(prefs.contains("account.case" + QString::number(scope) + ".chat_background_path"));
}

TEST_F(AccountPreferencesTest, UploadedAvatarTurnsBackIntoTheNewestStoredPhoto) {
  const QString folder = repo->profilePhotosDir();
  const QString newest = QDir(folder).filePath("profile_2.jpg");
  QFile file(newest);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("newest");
  file.close();
  // The stored avatar is a server reference, while the photo list names a file on disk; the bind
  // has to join the two.
  prefs.setString(key("account.avatar"), "fileId:f-9");
  prefs.setString(key("account.profile_photos_json"), dumpJsonText(Json::array({newest.toStdString()})));
  runTask(repo->bindToUser(userId));
  EXPECT_EQ(repo->avatar(), "img:" + newest);
  EXPECT_EQ(repo->avatarPreviewNotifier.value(), "img:" + newest);
  EXPECT_EQ(cache->localPathForFileId("f-9"), newest);
}

TEST_F(AccountPreferencesTest, DeletingTheAccountRemovesItsKeysAndReturnsToLocal) {
  for (const QString& name : AccountRepository::accountKeyNames()) prefs.setString(key(name), "x");
  prefs.setString(key("account.display_name"), "Анна");
  prefs.setString("account.display_name", "unscoped stays");
  runTask(repo->bindToUser(userId));
  // Pins the length of the list that drives both loops, so a key added or dropped there shows up
  // here.
  ASSERT_EQ(AccountRepository::accountKeyNames().size(), 14);

  EXPECT_EQ(runTask(repo->deleteAccount()), std::nullopt);
  for (const QString& name : AccountRepository::accountKeyNames())
    EXPECT_FALSE(prefs.contains(key(name))) << name.toStdString();
  EXPECT_TRUE(prefs.contains("account.display_name"));
  // The unscoped name still exists at this point, yet the default is expected: going back to local
  // does not pick it up.
  EXPECT_EQ(repo->displayName(), "Пользователь");
  EXPECT_EQ(repo->scopeId(), "local");
  EXPECT_TRUE(serverUser().phone.isEmpty());  // the server forgot the account

  // A later bind loads that user's keys again.
  prefs.setString("account.u9.account.display_name", "Новый");
  runTask(repo->bindToUser("u9"));
  EXPECT_EQ(repo->displayName(), "Новый");
}

TEST_F(AccountPreferencesTest, FailedAccountDeletionKeepsEverything) {
  prefs.setString(key("account.display_name"), "Анна");
  runTask(repo->bindToUser(userId));
  // The server has to agree before anything local is removed, so after this error both the key and
  // the scope survive.
  addFault("DELETE", "/v1/auth/account", 500);
  EXPECT_EQ(runTask(repo->deleteAccount()),
            QString("Не удалось удалить аккаунт на сервере. Проверьте интернет и попробуйте снова."));
  EXPECT_TRUE(prefs.contains(key("account.display_name")));
  EXPECT_EQ(repo->scopeId(), userId);
}

}  // namespace
