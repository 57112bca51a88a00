// The settings page over the service registry against the loopback server:
// the account row, the palette picker, the chat background from a file and
// its reset, the notification and call switches stored per account, the
// devices section (rename, revoke, sign out the others, recovery) and the
// account's deletion, also when the server fails.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "core/api/korvo_api.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/calls/data/call_recording_store.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/notifications/push_settings_repository.h"
#include "features/settings/data/account_repository.h"
#include "settings_fixture.h"
#include "testserver/server_core.h"

namespace lumex::test {
namespace {

// Works the whole settings page, partly by clicks and partly through the view model, and checks
// each change where it is stored: in a repository, in the preferences or on the server.
class SettingsScreenUi : public SettingsScreenFixture {
 protected:
  SettingsViewModel* showSettings() {
    show("SettingsPage");
    auto* screen = model<SettingsViewModel>();
    EXPECT_TRUE(screen);
    // The start-up reads the server's devices.
    EXPECT_TRUE(
        waitUntil([&] { return screen && !screen->devicesLoading() && screen->devices()->rowCount() == 3; }));
    settleFrames(scene->window);
    return screen;
  }
  // Starts `task`, answers the page's confirmation and waits for the rest.
  template <typename Answer>
  void answerConfirm(SettingsViewModel* screen, QCoro::Task<> task, Answer answer) {
    // The answer object exists only while the question is open, so the answer is given once it
    // appears. The task has been started by the caller and can finish only after that.
    ASSERT_TRUE(waitUntil([&] { return screen->confirmAnswer() != nullptr; }));
    answer(screen);
    runTask(std::move(task));
  }
  QString deviceName(const QString& deviceId) {
    // Asks with the second device's own session, so the name is the one the server holds and not
    // the page's copy. That device must therefore still be signed in. An unknown id gives an empty
    // string.
    for (const Json& device : runTask(aDevices[1]->api->listDevices()))
      if (textOr(device, "id", QString()) == deviceId) return textOr(device, "name", QString());
    return {};
  }
};

TEST_F(SettingsScreenUi, ShowsTheAccountPaletteAndDevicesAndTakesAScreenshot) {
  // Saved before the page opens, so the account row has a name to show; no e-mail is set, which
  // gives the second half of the subtitle.
  runTask(services->accountRepository().saveProfile(QString(), QStringLiteral("Анна"),
                                                    PhoneVisibility::everyone));
  SettingsViewModel* screen = showSettings();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->profileSubtitle(), QStringLiteral("Анна · Почта не указана"));
  EXPECT_EQ(screen->paletteLabel(), QStringLiteral("Серый"));
  EXPECT_EQ(screen->appVersion(), QStringLiteral("0.3.7"));
  EXPECT_TRUE(screen->hasOtherDevices());
  EXPECT_EQ(screen->devices()->rows().size(), 3);
  // Counts the marked rows: of the three devices exactly one may be shown as this one.
  int current = 0;
  for (const SettingsRow& row : screen->devices()->rows()) current += row.marked ? 1 : 0;
  EXPECT_EQ(current, 1);
  EXPECT_TRUE(anywhere("backgroundPreviewText"));
  // Without a chosen background there is nothing to reset, so the button is hidden; the background
  // test checks that it appears.
  EXPECT_FALSE(anywhere("backgroundReset"));
  scene->screenshot(QStringLiteral("settings"));
  // The whole page at once.
  scene->window->resize(720, 2300);
  // The window system may apply the new size later, so the picture waits until the content really
  // is 2300 high.
  ASSERT_TRUE(waitUntil([&] { return scene->window->contentItem()->height() == 2300; }));
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("settings-full"));
}

TEST_F(SettingsScreenUi, ThePalettePickerAppliesOnlyWhatIsApplied) {
  SettingsViewModel* screen = showSettings();
  ASSERT_TRUE(screen);
  click("settingsPaletteRow");
  ASSERT_TRUE(settled("paletteApply"));
  // Choosing a colour only changes the picker's own text. The repository is looked at after the
  // cancel and must still have the gray palette.
  click("palette_blue");
  ASSERT_TRUE(waitUntil([&] {
    auto* text = anywhere("paletteCurrentText");
    return text && text->property("text").toString() == QStringLiteral("Текущий выбор: Синий");
  }));
  scene->screenshot(QStringLiteral("settings-palette"));
  // Cancel keeps the palette in force.
  click("paletteCancel");
  // Waits for both the answer object and the popup to go. Otherwise the next click on the row
  // could land while the old picker is still closing.
  ASSERT_TRUE(waitUntil([&] { return !screen->paletteAnswer() && !anywhere("paletteApply"); }));
  EXPECT_EQ(services->accountRepository().themePalette(), AppThemePalette::gray);

  click("settingsPaletteRow");
  click("palette_green");
  click("paletteApply");
  // The click only starts the saving, so the repository is polled instead of read once.
  ASSERT_TRUE(
      waitUntil([&] { return services->accountRepository().themePalette() == AppThemePalette::green; }));
  EXPECT_TRUE(waitUntil([&] { return screen->paletteLabel() == QStringLiteral("Зеленый"); }));
}

TEST_F(SettingsScreenUi, ABackgroundFromAFileShowsAndResetsAndAFileThatIsNoPictureIsRefused) {
  SettingsViewModel* screen = showSettings();
  ASSERT_TRUE(screen);
  QTemporaryDir files;
  const QString picture = files.filePath("sea.png");
  QImage image(64, 32, QImage::Format_RGB32);
  image.fill(QColor(30, 120, 200));
  ASSERT_TRUE(image.save(picture));
  // The name ends in .png but the content is text, so the refusal has to come from reading the
  // file and not from its extension.
  const QString text = files.filePath("notes.png");
  {
    // The inner block closes the file at its end, so the text is written out before the view model
    // opens it.
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
  }

  runTask(screen->applyBackgroundFile(text));
  EXPECT_TRUE(snackShown(QStringLiteral("Не удалось прочитать изображение")));
  // The refused file must leave no path behind, or the page would try to show it as the
  // background.
  EXPECT_FALSE(services->accountRepository().chatBackgroundPath());

  runTask(screen->applyBackgroundFile(picture));
  ASSERT_TRUE(services->accountRepository().chatBackgroundPath());
  // The page must show the path the repository keeps, which need not be that of the picked file.
  EXPECT_EQ(screen->backgroundPath(), *services->accountRepository().chatBackgroundPath());
  EXPECT_TRUE(snackShown(QStringLiteral("Фон диалогов обновлён и синхронизирован")));
  ASSERT_TRUE(settled("backgroundReset"));
  ASSERT_TRUE(waitUntil([&] {
    auto* shown = anywhere("backgroundImage");
    // Status 1 is Ready for a QML Image: the picture has been decoded, so the screenshot does not
    // catch an empty preview.
    return shown && shown->property("status").toInt() == 1;
  }));
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("settings-background"));

  click("backgroundReset");
  EXPECT_TRUE(snackShown(QStringLiteral("Фон диалогов сброшен")));
  EXPECT_FALSE(services->accountRepository().chatBackgroundPath());
  // The button hides once the page has taken in the reset, so this is waited for and not checked
  // at once.
  EXPECT_TRUE(waitUntil([&] { return !anywhere("backgroundReset"); }));
}

TEST_F(SettingsScreenUi, SwitchesAndThePreviewPolicyAreStoredByTheirRepositories) {
  SettingsViewModel* screen = showSettings();
  ASSERT_TRUE(screen);
  // One change is checked at three places: the repository that stores it, the view model, and the
  // switch on the page. A missing change signal would show only in the last.
  runTask(screen->changeSwitch(SettingsSwitch::notifyMessages, false));
  EXPECT_FALSE(services->pushSettingsRepository().notifyMessages());
  EXPECT_FALSE(screen->notifyMessages());
  EXPECT_FALSE(anywhere("notifyMessagesSwitch")->property("checked").toBool());
  runTask(screen->changeSwitch(SettingsSwitch::blockUnknownCallers, true));
  EXPECT_TRUE(services->callSettingsRepository().blockUnknownCallers());
  EXPECT_TRUE(screen->blockUnknownCallers());
  // Recording every call is the recordings store's setting, per user.
  EXPECT_FALSE(anywhere("recordCalls")->property("checked").toBool());
  runTask(screen->changeSwitch(SettingsSwitch::recordCalls, true));
  EXPECT_TRUE(services->callRecordingStore().enabled());
  // The stored key holds the user id between "calls." and the setting's name, so another account
  // on this computer keeps its own choice.
  EXPECT_EQ(preferences.getBool(QStringLiteral("calls.") + aDevices[0]->userId +
                                QStringLiteral(".call.recordings.enabled")),
            true);
  EXPECT_TRUE(anywhere("recordCalls")->property("checked").toBool());
  // The texts say what this desktop does.
  EXPECT_EQ(anywhere("notifyMessages")->property("subtitle").toString(),
            QStringLiteral("Уведомления рабочего стола, пока приложение запущено"));
  // The labels are read from the control one by one through its count and textAt(), as the user
  // would see them. The call is made directly in this thread, so `label` is filled when it
  // returns.
  QQuickItem* policies = anywhere("previewPolicy");
  ASSERT_TRUE(policies);
  QStringList labels;
  for (int i = 0; i < policies->property("count").toInt(); ++i) {
    QString label;
    QMetaObject::invokeMethod(policies, "textAt", Q_RETURN_ARG(QString, label), Q_ARG(int, i));
    labels << label;
  }
  // The order matters as well as the words, because the index is what gets passed on: index 1 is
  // the second label and is stored as senderOnly below.
  EXPECT_EQ(labels, (QStringList{"Скрывать содержимое", "Только отправитель", "Полное превью"}));
  // No permission is asked here: the section shows the microphone and the
  // camera found (the tests hand the app neither a sound server nor a
  // camera, whatever the machine has).
  EXPECT_FALSE(anywhere("permissionsRequest"));
  EXPECT_EQ(anywhere("microphoneRow")->property("subtitle").toString(), QStringLiteral("Не найден"));
  EXPECT_EQ(anywhere("cameraRow")->property("subtitle").toString(), QStringLiteral("Не найдена"));
  runTask(screen->changePreviewPolicy(1));
  // Checked in the repository and in the view model, so that the out-of-range call further down
  // has a known value to leave in place.
  EXPECT_EQ(services->pushSettingsRepository().previewPolicy(), PushPreviewPolicy::senderOnly);
  EXPECT_EQ(screen->previewPolicy(), 1);
  // Out of range is not a choice.
  runTask(screen->changePreviewPolicy(7));
  EXPECT_EQ(services->pushSettingsRepository().previewPolicy(), PushPreviewPolicy::senderOnly);
}

TEST_F(SettingsScreenUi, ARenamedDeviceReachesTheServerAndABlankNameIsRefused) {
  SettingsViewModel* screen = showSettings();
  ASSERT_TRUE(screen);
  const QString other = aDevices[2]->deviceId;
  // The task stays pending while the dialog is open. It is run to its end only after the save
  // button has been clicked.
  auto renaming = screen->askRenameDevice(other);
  ASSERT_TRUE(settled("renameDeviceField"));
  QQuickItem* field = anywhere("renameDeviceField");
  // Sets the whole text at once; what is tested is the saving, not the typing.
  field->setProperty("text", QStringLiteral("Ноутбук"));
  scene->screenshot(QStringLiteral("settings-rename-device"));
  click("renameDeviceSave");
  runTask(std::move(renaming));
  EXPECT_EQ(deviceName(other), QStringLiteral("Ноутбук"));
  // The row is looked up by device id, since the position of a device in the list is not fixed by
  // this test.
  EXPECT_EQ(screen->devices()->rows()[screen->devices()->indexOf(other)].title, QStringLiteral("Ноутбук"));

  auto blank = screen->askRenameDevice(other);
  ASSERT_TRUE(waitUntil([&] { return screen->renameAnswer() != nullptr; }));
  // Answers with three blanks past the dialog's button, so the refusal must come from the view
  // model. The server must still have the name saved before.
  screen->renameAnswer()->answer(QStringLiteral("   "));
  runTask(std::move(blank));
  EXPECT_TRUE(snackShown(QStringLiteral("Введите имя устройства")));
  EXPECT_EQ(deviceName(other), QStringLiteral("Ноутбук"));
}

TEST_F(SettingsScreenUi, AnotherDeviceIsRevokedWithoutAQuestionAndTheOthersWithOne) {
  SettingsViewModel* screen = showSettings();
  ASSERT_TRUE(screen);
  // Runs straight to its end with nobody answering, which shows that no question is asked for
  // another device; a question would keep the task waiting.
  runTask(screen->askRevokeDevice(aDevices[2]->deviceId));
  EXPECT_EQ(screen->devices()->rowCount(), 2);
  EXPECT_EQ(screen->devices()->indexOf(aDevices[2]->deviceId), -1);

  auto signingOut = screen->askSignOutOthers();
  ASSERT_TRUE(waitUntil([&] { return screen->confirmAnswer() != nullptr; }));
  // Of three devices one was just revoked, and this one is not counted, so the text speaks of one.
  EXPECT_EQ(screen->confirmText(),
            QStringLiteral("Будут завершены сеансы на 1 устройстве. Это устройство останется активным."));
  ASSERT_TRUE(settled("dialogConfirm"));
  scene->screenshot(QStringLiteral("settings-sign-out-others"));
  click("dialogConfirm");
  runTask(std::move(signingOut));
  EXPECT_TRUE(snackShown(QStringLiteral("Завершено сеансов: 1")));
  EXPECT_EQ(screen->devices()->rowCount(), 1);
  EXPECT_FALSE(screen->hasOtherDevices());
  // With no other device left the task ends with a message and without a question, so it can be
  // run directly.
  runTask(screen->askSignOutOthers());
  EXPECT_TRUE(snackShown(QStringLiteral("Нет других активных устройств")));

  // The only device left cannot be revoked.
  auto revoking = screen->askRevokeDevice(aDevices[0]->deviceId);
  // The question is answered with yes, so the refusal that follows comes from the revoking itself
  // and not from a cancel.
  answerConfirm(screen, std::move(revoking), [](SettingsViewModel* s) { s->confirmAnswer()->answer(true); });
  EXPECT_TRUE(snackShown(QStringLiteral("Не удалось отозвать устройство")));
  // The failed revoke must not end the session here as a successful one does in the next test.
  EXPECT_TRUE(runTask(services->authSessionRepository().isLoggedIn()));
}

TEST_F(SettingsScreenUi, RevokingThisDeviceAsksThenSignsOutHereAndOpensSignIn) {
  SettingsViewModel* screen = showSettings();
  ASSERT_TRUE(screen);
  // "Отмена" keeps everything.
  auto cancelled = screen->askRevokeDevice(aDevices[0]->deviceId);
  // Answering no ends the task normally, and all three rows must remain.
  answerConfirm(screen, std::move(cancelled),
                [](SettingsViewModel* s) { s->confirmAnswer()->answer(false); });
  EXPECT_EQ(screen->devices()->rowCount(), 3);

  auto revoking = screen->askRevokeDevice(aDevices[0]->deviceId);
  answerConfirm(screen, std::move(revoking), [](SettingsViewModel* s) { s->confirmAnswer()->answer(true); });
  // After a yes the session is gone, the sign-in page is the only route, and the fixture's
  // callback has been told of the account change.
  EXPECT_FALSE(runTask(services->authSessionRepository().isLoggedIn()));
  EXPECT_EQ(windowRouter().routeNames(), QStringList{QStringLiteral("/auth")});
  EXPECT_GE(accountChanges, 1);
}

TEST_F(SettingsScreenUi, RecoveryWithTheServerDownWipesNothingAndSaysItFailed) {
  SettingsViewModel* screen = showSettings();
  ASSERT_TRUE(screen);
  // One local chat serves as a witness: if the failed recovery wiped the local database, the count
  // below would no longer be 1.
  LocalChatRecord chat;
  chat.id = QStringLiteral("kept");
  chat.title = QStringLiteral("Чат");
  runTask(services->localChatsDatabase().upsertChat(chat));
  // The fault stays in force until clearFaults(), so the first recovery meets a 503 when it signs
  // out the other devices.
  failPath("POST", "/v1/devices/revoke-all", 503, "unavailable");

  auto recovering = screen->askRecovery();
  ASSERT_TRUE(waitUntil([&] { return screen->confirmAnswer() != nullptr; }));
  EXPECT_EQ(screen->confirmTitle(), QStringLiteral("Восстановление после компрометации"));
  ASSERT_TRUE(settled("dialogConfirm"));
  // The long title wraps inside the dialog's box.
  QQuickItem* title = anywhere("settingsConfirmTitle");
  ASSERT_TRUE(title);
  // The title must need more than one line, or the width check below would prove nothing about
  // wrapping.
  EXPECT_GT(title->property("lineCount").toInt(), 1);
  // The widest line must leave 48 pixels of the item free, with half a pixel allowed for rounding.
  // In a title 400 wide the text may take up to 352.5.
  EXPECT_LE(title->property("contentWidth").toReal() + 48, title->width() + 0.5);
  scene->screenshot(QStringLiteral("settings-recovery"));
  click("dialogConfirm");
  runTask(std::move(recovering));

  EXPECT_TRUE(snackShown(QStringLiteral("Не удалось выполнить восстановление")));
  // The database must still belong to A and hold its chat: the local data may not be touched when
  // the server has refused.
  EXPECT_EQ(services->localChatsDatabase().boundUserId(), aDevices[0]->userId);
  EXPECT_EQ(runTask(services->localChatsDatabase().listChats()).size(), 1);

  clearFaults();
  // The same recovery without the fault. Three devices less this one give the 2 in the message,
  // and the list then shrinks to a single row.
  auto again = screen->askRecovery();
  answerConfirm(screen, std::move(again), [](SettingsViewModel* s) { s->confirmAnswer()->answer(true); });
  EXPECT_TRUE(snackShown(QStringLiteral(
      "Защита обновлена. Выход выполнен на других устройствах: 2. Сброшено подтверждений: 0.")));
  // The list may be read again after the message has appeared, so the row count is waited for.
  EXPECT_TRUE(waitUntil([&] { return screen->devices()->rowCount() == 1; }));
}

TEST_F(SettingsScreenUi, DeletingTheAccountFailsCleanlyWhenTheServerFailsAndOpensSignInWhenItWorks) {
  SettingsViewModel* screen = showSettings();
  ASSERT_TRUE(screen);
  // Gives the local profile a value that can be lost, so the failed attempt can be seen to leave
  // it alone.
  runTask(services->accountRepository().saveProfile(QString(), QStringLiteral("Анна"),
                                                    PhoneVisibility::everyone));
  failPath("DELETE", "/v1/auth/account", 500, "internal");

  auto failing = screen->askDeleteAccount();
  // The user has confirmed, so the server's 500 is the only thing that stops the deletion.
  answerConfirm(screen, std::move(failing), [](SettingsViewModel* s) { s->confirmAnswer()->answer(true); });
  EXPECT_TRUE(snackShown(
      QStringLiteral("Не удалось удалить аккаунт на сервере. Проверьте интернет и попробуйте снова.")));
  // Session, name, bound database and route are all checked, because a deletion that cleared local
  // data before the server agreed would show in one of them.
  EXPECT_TRUE(runTask(services->authSessionRepository().isLoggedIn()));
  EXPECT_EQ(services->accountRepository().displayName(), QStringLiteral("Анна"));
  EXPECT_EQ(services->localChatsDatabase().boundUserId(), aDevices[0]->userId);
  EXPECT_EQ(windowRouter().routeNames(), QStringList{QStringLiteral("/chats")});

  clearFaults();
  auto deleting = screen->askDeleteAccount();
  // With the fault cleared, the same steps end the session, unbind the database from any user and
  // leave sign-in as the only route, so going back to the chats is not possible.
  answerConfirm(screen, std::move(deleting), [](SettingsViewModel* s) { s->confirmAnswer()->answer(true); });
  EXPECT_FALSE(runTask(services->authSessionRepository().isLoggedIn()));
  EXPECT_FALSE(services->localChatsDatabase().boundUserId());
  EXPECT_EQ(windowRouter().routeNames(), QStringList{QStringLiteral("/auth")});
}

}  // namespace
}  // namespace lumex::test
