// The profile settings and blocked contacts pages over the service registry
// against the loopback server: saving the name, the e-mail change with its
// five-digit code (malformed, the same address, a wrong and the right code),
// photos added, made the avatar and removed; blocked numbers listed in text
// order, blocked from the saved contacts and unblocked.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "core/api/korvo_api.h"
#include "features/settings/data/account_repository.h"
#include "settings_fixture.h"
#include "testserver/server_core.h"
#include "ui/kit/user_avatar.h"

namespace lumex::test {
namespace {

// Drives the profile page through its view model: the tests call its tasks directly instead of
// clicking, then compare what the page says with the account repository and the loopback server.
class ProfileSettingsUi : public SettingsScreenFixture {
 protected:
  ProfileSettingsViewModel* showProfile() {
    // A page of 560 by 900 filling the window. The events are processed once before the view model
    // is handed out, so work queued while the page was built has run before a test sets a field.
    show("ProfileSettingsPage", 560, 900);
    auto* screen = model<ProfileSettingsViewModel>();
    EXPECT_TRUE(screen);
    processEvents();
    return screen;
  }
  // Stands in for opening the mail: the server core keeps the last code per phone, and this reads
  // A's. Before a code has been requested the lookup gives an empty string.
  QString serverCode() const { return server->core().store.lastEmailCodeByPhone.value(aPhone); }
};

TEST_F(ProfileSettingsUi, SavesTheNameAndChangesTheEmailWithItsCode) {
  ProfileSettingsViewModel* screen = showProfile();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->emailHint(), QStringLiteral("Укажите почту — на неё придёт код подтверждения"));
  EXPECT_EQ(screen->emailButtonText(), QStringLiteral("Добавить почту"));
  screen->setName(QStringLiteral("  Анна  "));
  // The blanks around the typed name are gone before anything is saved, so the avatar already uses
  // the trimmed form.
  EXPECT_EQ(screen->avatarName(), QStringLiteral("Анна"));
  runTask(screen->saveProfile());
  EXPECT_TRUE(snackShown(QStringLiteral("Профиль сохранён")));
  EXPECT_EQ(services->accountRepository().displayName(), QStringLiteral("Анна"));

  // A malformed address: the name is saved, no request goes out.
  const int requests = requestCount("POST", "/v1/auth/email/request");
  // Nothing follows the "@", so the address fails the check on this side. The name is saved all
  // the same, and the request count taken above has to be unchanged afterwards.
  screen->setEmail(QStringLiteral("anna@"));
  runTask(screen->saveProfile());
  EXPECT_TRUE(snackShown(QStringLiteral("Имя сохранено. Сейчас отправим код на новую почту")));
  EXPECT_EQ(screen->emailError(), QStringLiteral("Почта выглядит неверно"));
  EXPECT_EQ(requestCount("POST", "/v1/auth/email/request"), requests);

  screen->setEmail(QStringLiteral("anna@mail.ru"));
  EXPECT_TRUE(screen->emailChanged());
  runTask(screen->requestEmailCode());
  ASSERT_TRUE(screen->awaitingCode());
  EXPECT_TRUE(screen->codeHint().startsWith(QStringLiteral("Письмо отправлено на ")))
      << screen->codeHint().toStdString();
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("profile-settings-code"));

  // Two digits are too few. The error asks for five digits, unlike the one for a complete but
  // wrong code further down.
  screen->setCode(QStringLiteral("12"));
  runTask(screen->confirmEmailCode());
  EXPECT_EQ(screen->emailError(), QStringLiteral("Введите пять цифр"));
  // The field takes digits only, at most five.
  screen->setCode(QStringLiteral("1a2b3c4d5e6"));
  // Letters are dropped first and the rest is cut to five: "1a2b3c4d5e6" gives the digits 123456,
  // of which 12345 remain.
  EXPECT_EQ(screen->code(), QStringLiteral("12345"));
  const QString code = serverCode();
  // Without this check an empty code, meaning that no mail was recorded, would pass for one that
  // merely differs from 12345.
  ASSERT_EQ(code.size(), 5);
  // The server's code may happen to be 12345 itself. Confirming it would then succeed, so the
  // wrong-code part runs only when the two differ.
  if (code != QStringLiteral("12345")) {
    runTask(screen->confirmEmailCode());
    EXPECT_EQ(screen->emailError(), QStringLiteral("Код неверный или уже не действует"));
    EXPECT_TRUE(screen->awaitingCode());
    // The server allows one more try after a wrong code only with a new one.
    runTask(screen->requestEmailCode());
  }
  // Read from the server again instead of reusing `code`: after a wrong try a second code was
  // requested, and the first one is out of date.
  screen->setCode(serverCode());
  runTask(screen->confirmEmailCode());
  EXPECT_TRUE(snackShown(QStringLiteral("Почта изменена")));
  EXPECT_FALSE(screen->awaitingCode());
  EXPECT_EQ(services->accountRepository().email(), QStringLiteral("anna@mail.ru"));
  EXPECT_EQ(screen->emailHint(), QStringLiteral("Текущая почта"));
  EXPECT_EQ(screen->emailButtonText(), QStringLiteral("Сменить почту"));

  // The same address differing in case and blanks is no change.
  screen->setEmail(QStringLiteral(" ANNA@mail.ru "));
  EXPECT_FALSE(screen->emailChanged());
  runTask(screen->requestEmailCode());
  EXPECT_EQ(screen->emailError(), QStringLiteral("Это уже ваша почта"));
}

// A name saved while the server's profile is being read stays: the answer
// is older than the save. Read after it, the server's profile is applied.
TEST_F(ProfileSettingsUi, AProfileReadBeforeANameIsSavedDoesNotPutTheOldNameBack) {
  AccountRepository& account = services->accountRepository();
  // The name as the server has it, fetched past the repository, so the last expectation compares
  // with the server's own answer.
  const QString serverName = textOr(runTask(services->korvoApi().fetchMe()), "displayName", QString());
  const QString saved = QString::fromUtf8("Новое имя");
  // If both names were equal, the two expectations below could not tell which of them had won.
  ASSERT_NE(serverName, saved);

  // A QCoro task starts running when it is called, so the read is under way before the next line
  // saves the name. It is finished only afterwards, which gives the overlap this test is about.
  QCoro::Task<> reading = source->refreshFromServer();
  // Changes the name in the repository only. The server keeps its old name, which the second
  // refresh relies on.
  account.updateProfile(QString(), saved, account.phoneVisibility());
  runTask(std::move(reading));
  EXPECT_EQ(account.displayName(), saved);

  runTask(source->refreshFromServer());
  EXPECT_EQ(account.displayName(), serverName);
}

TEST_F(ProfileSettingsUi, EditingTheEmailToAnotherAddressClosesTheCodeStep) {
  ProfileSettingsViewModel* screen = showProfile();
  ASSERT_TRUE(screen);
  screen->setEmail(QStringLiteral("first@mail.ru"));
  runTask(screen->requestEmailCode());
  ASSERT_TRUE(screen->awaitingCode());
  // Differs from the requested address only in case and a trailing blank, so it counts as the same
  // one and the code step stays open.
  screen->setEmail(QStringLiteral("FIRST@mail.ru "));
  EXPECT_TRUE(screen->awaitingCode());
  screen->setEmail(QStringLiteral("second@mail.ru"));
  EXPECT_FALSE(screen->awaitingCode());
  EXPECT_EQ(screen->codeHint(), QString());
}

TEST_F(ProfileSettingsUi, APhotoIsAddedMadeTheAvatarAndRemoved) {
  ProfileSettingsViewModel* screen = showProfile();
  ASSERT_TRUE(screen);
  QTemporaryDir files;
  QStringList picked;
  // Two plain colours make two different pictures. The file is named after the colour without its
  // "#": QColor(200, 40, 40) is "#c82828" and becomes c82828.png.
  for (const QColor color : {QColor(200, 40, 40), QColor(40, 160, 60)}) {
    QImage image(80, 80, QImage::Format_RGB32);
    image.fill(color);
    picked << files.filePath(color.name().mid(1) + ".png");
    ASSERT_TRUE(image.save(picked.last()));
  }
  runTask(screen->addPhotoFile(picked[0]));
  ASSERT_TRUE(picturesLoaded());
  runTask(screen->addPhotoFile(picked[1]));
  ASSERT_EQ(screen->photos()->rowCount(), 2);
  EXPECT_TRUE(snackShown(QStringLiteral("Фото профиля обновлено и синхронизировано")));
  // The newest is first and active.
  EXPECT_TRUE(screen->photos()->rows()[0].marked);
  // With the newest on top, row 1 is the photo added first. Its key is kept because the row
  // numbers shift once photos are removed.
  const QString older = screen->photos()->rows()[1].key;
  ASSERT_TRUE(picturesLoaded());
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("profile-settings"));

  runTask(screen->setAvatarFromPhoto(older));
  EXPECT_TRUE(services->accountRepository().isActiveProfilePhoto(older));
  ASSERT_TRUE(picturesLoaded());
  // Removes the photo that is the avatar at this moment, so the case of losing the active one is
  // covered while another remains.
  runTask(screen->deletePhoto(older));
  EXPECT_EQ(screen->photos()->rowCount(), 1);
  ASSERT_TRUE(picturesLoaded());
  runTask(screen->deletePhoto(screen->photos()->rows()[0].key));
  EXPECT_EQ(screen->photos()->rowCount(), 0);
  // With the last photo gone the avatar must be empty too, not left pointing at a removed picture.
  EXPECT_FALSE(UserAvatar::hasPhoto(services->accountRepository().avatar()));

  // Nothing chosen.
  runTask(screen->addPhotoFile(QString()));
  EXPECT_TRUE(snackShown(QStringLiteral("Изображение не выбрано")));
}

// Adds nothing to the fixture; the separate type gives the blocked contacts page its own test
// suite name.
class BlockedContactsUi : public SettingsScreenFixture {};

TEST_F(BlockedContactsUi, ListsBlocksAndUnblocks) {
  show("BlockedContactsPage", 560, 720);
  auto* screen = model<BlockedContactsViewModel>();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(anywhere("blockedEmpty"));
  // No saved contacts: nothing to block.
  runTask(screen->askBlock());
  EXPECT_TRUE(snackShown(QStringLiteral("Все контакты уже заблокированы")));

  AccountRepository& account = services->accountRepository();
  // An empty optional is the success result of addContact, so anything else stops the test before
  // the picker is opened.
  ASSERT_EQ(runTask(account.addContact(QStringLiteral("Яна"), QStringLiteral("+79990000011"))), std::nullopt);
  ASSERT_EQ(runTask(account.addContact(QStringLiteral("Борис"), QStringLiteral("+79990000012"))),
            std::nullopt);
  // This number belongs to no contact and is blocked through the repository, not through the page,
  // which is why the page is refreshed by hand afterwards.
  runTask(account.blockContact(QStringLiteral("+79990000099")));
  screen->refresh();

  // The task waits for a choice in the picker, so it is kept and finished only after the click.
  // Running it to its end here would wait for an answer nobody has given.
  auto blocking = screen->askBlock();
  ASSERT_TRUE(settled("candidate_+79990000011"));
  scene->screenshot(QStringLiteral("blocked-contacts-pick"));
  click("candidate_+79990000011");
  runTask(std::move(blocking));
  auto blockingAnother = screen->askBlock();
  ASSERT_TRUE(waitUntil([&] { return screen->pickAnswer() != nullptr; }));
  // Answers the picker through its view model instead of a click, so the second block covers the
  // same path without the pointer.
  screen->pickAnswer()->answer(QStringLiteral("+79990000012"));
  runTask(std::move(blockingAnother));

  // Sorted by the number; a number of no contact is its own title.
  QStringList titles;
  for (const SettingsRow& row : screen->rows()->rows()) titles << row.title;
  // The numbers end in 11, 12 and 99, which gives this order. By title the second contact (Б)
  // would come before the first (Я), so the list also proves that titles do not decide.
  EXPECT_EQ(titles,
            (QStringList{QStringLiteral("Яна"), QStringLiteral("Борис"), QStringLiteral("+79990000099")}));
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("blocked-contacts"));
  runTask(screen->askBlock());
  EXPECT_TRUE(snackShown(QStringLiteral("Все контакты уже заблокированы")));

  runTask(screen->unblockPhone(QStringLiteral("+79990000011")));
  EXPECT_EQ(screen->rows()->rowCount(), 2);
  EXPECT_FALSE(account.blockedContactPhones().contains(QStringLiteral("+79990000011")));
  // The server is asked directly, since the page and the repository could both have dropped the
  // number without the unblocking having reached it.
  bool onServer = false;
  for (const Json& blocked : runTask(services->korvoApi().listBlockedUsers()))
    onServer = onServer || textOr(blocked, "phone", QString()) == QStringLiteral("+79990000011");
  EXPECT_FALSE(onServer);
}

}  // namespace
}  // namespace lumex::test
