// The group settings screen in the signed-in desktop app against the loopback
// server, over groups made by the people in them: an admin removes a member
// but never their own row; a member of a group where only admins add gets the
// repository's refusal in the snack bar after inviting and ticking a contact in
// the add dialog; leaving asks first and returns to the home shell without
// the chat; a chat without members shows the placeholder; a chosen photo is
// kept only until the screen closes.
#include <QImage>

#include "features/chats/data/chat_groups.h"
#include "features/chats/data/chats_repository.h"
#include "features/settings/data/account_repository.h"
#include "tests/e2e/desktop_app_e2e.h"
#include "ui/conversations/group_settings_view_model.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"

namespace lumex::test {
namespace {

const QString veraPhone = QStringLiteral("+79990000003");
// Nobody on the server has this number.
const QString galinaPhone = QStringLiteral("+79990000009");

class GroupSettingsUi : public DesktopAppE2e {
 protected:
  void SetUp() override {
    DesktopAppE2e::SetUp();
    veraUserId = seed(veraPhone, QString::fromUtf8("Вера"), 0).first;
  }

  ChatsRepository& chats() { return registry->services().chatsRepository(); }
  AccountRepository& account() { return registry->services().accountRepository(); }

  // Signs Анна in and waits until the start-up pulls are over.
  void start() {
    ASSERT_NO_FATAL_FAILURE(openApp());
    ASSERT_NO_FATAL_FAILURE(signInAsAnna());
    ASSERT_TRUE(waitUntil([&] {
      const AppServices& services = registry->services();
      return services.heavyStartupDone() && !services.heavyStartupRunning();
    }));
    processEvents();
  }

  // A group Борис made with Анна in it, as Анна's app has it.
  QString borisGroup(const QString& title, bool onlyAdminsAdd) {
    const std::optional<QString> policy =
        onlyAdminsAdd ? std::optional<QString>(QStringLiteral("admins")) : std::nullopt;
    const QString id =
        textForm(runTask(boris1->api->createGroupChat(title, QStringList{annaPhone}, policy)), "id");
    runTask(registry->services().syncChatsPull());
    EXPECT_TRUE(waitUntil(
        [&] { return chats().metadata().groupParticipants.valueOr(id, QStringList()).contains(annaPhone); }));
    return id;
  }

  void openSettings(const QString& chatId, const QString& title, const QString& avatar = QStringLiteral("👥"),
                    bool isChannel = false) {
    GroupSettingsArgs args{chatId, title, avatar, isChannel};
    router().pushNamed(QStringLiteral("/group-settings"), QVariant::fromValue(args));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("groupSettingsPage")));
    // The page has slid in.
    QQuickItem* navigator = app->item(QStringLiteral("navigator"));
    ASSERT_TRUE(navigator);
    ASSERT_TRUE(waitUntil([navigator] { return !navigator->property("busy").toBool(); }));
    settleFrames(app->window);
  }
  GroupSettingsViewModel* settings() const {
    QQuickItem* page = app->item(QStringLiteral("groupSettingsPage"));
    return page ? page->property("viewModel").value<GroupSettingsViewModel*>() : nullptr;
  }
  // The members as shown: phone, name, chip text or "remove".
  QStringList shownMembers() {
    QStringList out;
    GroupSettingsViewModel* screen = settings();
    if (!screen) return out;
    for (const GroupMemberRow& row : screen->members()->rows()) {
      QQuickItem* remove = app->item(QStringLiteral("groupRemove_") + row.phone);
      QQuickItem* chip = app->item(QStringLiteral("groupChip_") + row.phone);
      QString end = QStringLiteral("?");
      if (remove && remove->isVisible()) {
        end = QStringLiteral("remove");
      } else if (chip && chip->isVisible()) {
        // Whether a contact uses the app comes from the server's answers,
        // so only a phone without a contact has a chip known beforehand.
        end = account().findContactByPhone(row.phone) ? QStringLiteral("chip")
                                                      : chip->property("text").toString();
      }
      out << row.phone + QLatin1Char('|') + row.name + QLatin1Char('|') + end;
    }
    return out;
  }
  bool membersShown(const QStringList& expected) {
    return waitUntil([&] { return shownMembers() == expected; });
  }
  QString snack() const { return notifier().current(); }
  void clearSnacks() {
    while (!notifier().current().isEmpty()) notifier().dismissCurrent();
  }
  // The shown item of that name: other screens keep dialogs of their own.
  static QQuickItem* shown(QQuickItem* root, const QString& objectName) {
    if (!root || !root->isVisible()) return nullptr;
    if (root->objectName() == objectName) return root;
    for (QQuickItem* child : root->childItems()) {
      if (QQuickItem* found = shown(child, objectName)) return found;
    }
    return nullptr;
  }
  void clickShown(const QString& objectName) {
    QQuickItem* target = nullptr;
    waitUntil([&] {
      target = shown(app->window->contentItem(), objectName);
      return target && target->isEnabled() && target->width() > 0;
    });
    ASSERT_TRUE(target) << objectName.toStdString();
    settleFrames(app->window, 1);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(app->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // Waits until no popup shows the item any more (closing ones included).
  bool gone(const QString& objectName) {
    return waitUntil([&] { return !shown(app->window->contentItem(), objectName); });
  }
  // The confirmation dialog's title once it is shown.
  QString confirmTitle() {
    const bool open =
        waitUntil([&] { return shown(app->window->contentItem(), QStringLiteral("dialogConfirm")); });
    return open && settings() ? settings()->confirmTitle() : QString();
  }

  QString veraUserId;
};

TEST_F(GroupSettingsUi, AnAdminRemovesAMemberAfterConfirmingButNeverTheirOwnRow) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_FALSE(runTask(account().addContact(QString::fromUtf8("Борис"), borisPhone)));
  // The phone the account signed in with, written another way.
  secure.write(QStringLiteral("auth.") + annaUserId + QStringLiteral(".phone"),
               QStringLiteral("8 (999) 000-00-01"));
  const QString groupId = runTask(chats().groups().createGroupChat(
      QString(), false, QStringList{borisPhone, veraPhone}, QString::fromUtf8("Друзья")));
  ASSERT_TRUE(chats().isGroupAdmin(groupId));
  // The server's member list brings the own phone too.
  runTask(registry->services().syncChatsPull());
  ASSERT_TRUE(waitUntil([&] {
    return chats().metadata().groupParticipants.valueOr(groupId, QStringList()).contains(annaPhone);
  }));

  ASSERT_NO_FATAL_FAILURE(openSettings(groupId, QString::fromUtf8("Друзья")));
  EXPECT_EQ(property(QStringLiteral("groupSettingsTitle"), "text"), QString::fromUtf8("Настройки группы"));
  // Sorted phones; the own row is "Вы" with a chip, the others can be
  // removed; a member who is no contact shows by the name the server gives.
  EXPECT_TRUE(membersShown({annaPhone + QString::fromUtf8("|Вы|Это вы"),
                            borisPhone + QString::fromUtf8("|Борис|remove"),
                            veraPhone + QString::fromUtf8("|Вера|remove")}))
      << shownMembers().join(", ").toStdString() << " snack: " << snack().toStdString();
  EXPECT_FALSE(app->item(QStringLiteral("groupNoMembers"))->isVisible());
  clearSnacks();
  settleFrames(app->window);
  app->screenshot(QStringLiteral("group_settings"));

  // Cancelled first: nothing changes.
  click(QStringLiteral("groupRemove_") + veraPhone);
  EXPECT_EQ(confirmTitle(), QString::fromUtf8("Исключить участника?"));
  EXPECT_EQ(settings()->confirmText(), QString::fromUtf8("Вера будет исключён(а) из группы."));
  clickShown(QStringLiteral("dialogCancel"));
  ASSERT_TRUE(waitUntil([&] { return !settings()->confirmAnswer(); }));
  ASSERT_TRUE(gone(QStringLiteral("dialogCancel")));
  EXPECT_EQ(chats().metadata().groupParticipants.valueOr(groupId, QStringList()).size(), 3);

  click(QStringLiteral("groupRemove_") + veraPhone);
  EXPECT_EQ(confirmTitle(), QString::fromUtf8("Исключить участника?"));
  clickShown(QStringLiteral("dialogConfirm"));
  EXPECT_TRUE(membersShown(
      {annaPhone + QString::fromUtf8("|Вы|Это вы"), borisPhone + QString::fromUtf8("|Борис|remove")}))
      << shownMembers().join(", ").toStdString() << " snack: " << snack().toStdString();
  const Json chat = runTask(boris1->api->fetchChat(groupId));
  const Json* members = member(chat, "members");
  ASSERT_TRUE(members && members->is_array());
  EXPECT_EQ(members->size(), 2u);
}

TEST_F(GroupSettingsUi, AMemberInvitesAndTicksAContactButOnlyAdminsMayAddSoTheRefusalShows) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_FALSE(runTask(account().addContact(QString::fromUtf8("Галина"), galinaPhone)));
  ASSERT_FALSE(runTask(account().addContact(QString::fromUtf8("Борис"), borisPhone)));
  const QString groupId = borisGroup(QString::fromUtf8("Дача"), true);
  ASSERT_FALSE(groupId.isEmpty());
  ASSERT_FALSE(chats().isGroupAdmin(groupId));

  ASSERT_NO_FATAL_FAILURE(openSettings(groupId, QString::fromUtf8("Дача")));
  // Not an admin: chips only.
  EXPECT_TRUE(membersShown(
      {annaPhone + QString::fromUtf8("|Вы|Это вы"), borisPhone + QString::fromUtf8("|Борис|chip")}))
      << shownMembers().join(", ").toStdString() << " snack: " << snack().toStdString();
  EXPECT_TRUE(app->item(QStringLiteral("groupOnlyAdminsSwitch"))->property("checked").toBool());

  click(QStringLiteral("groupAddMembers"));
  // The sheet's list makes its rows as it opens: each row read below is there.
  ASSERT_TRUE(app->waitForItem(QStringLiteral("addContact_") + galinaPhone));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("addContact_") + borisPhone));
  AddFromContactsViewModel* dialog = settings()->addDialog();
  ASSERT_TRUE(dialog);
  auto badge = [&](const QString& phone) {
    QQuickItem* item = app->item(QStringLiteral("addBadge_") + phone);
    return item ? item->property("text").toString() : QString();
  };
  EXPECT_EQ(badge(borisPhone), QString::fromUtf8("Уже в группе"));
  EXPECT_EQ(badge(galinaPhone), QString::fromUtf8("Нет в приложении"));
  EXPECT_EQ(property(QStringLiteral("addInvite_") + galinaPhone, "text"),
            QString::fromUtf8("Пригласить по SMS"));
  QQuickItem* borisInvite = app->item(QStringLiteral("addInvite_") + borisPhone);
  ASSERT_TRUE(borisInvite);
  EXPECT_FALSE(borisInvite->isVisible());
  // Not in the app: the card does not tick.
  click(QStringLiteral("addContact_") + galinaPhone);
  EXPECT_TRUE(dialog->selection().isEmpty());

  clearSnacks();
  click(QStringLiteral("addInvite_") + galinaPhone);
  ASSERT_TRUE(waitUntil([&] { return badge(galinaPhone) == QString::fromUtf8("Есть в приложении"); }));
  EXPECT_EQ(snack(), QString::fromUtf8("SMS-приглашение отправлено: ") + galinaPhone);
  clearSnacks();
  click(QStringLiteral("addCheck_") + galinaPhone);
  ASSERT_TRUE(waitUntil([&] { return dialog->selection() == QStringList{galinaPhone}; }));
  // A member cannot be ticked.
  click(QStringLiteral("addContact_") + borisPhone);
  EXPECT_EQ(dialog->selection(), QStringList{galinaPhone});

  // The search narrows the cards; nothing matching says so.
  type(QStringLiteral("addSearchField"), QString::fromUtf8("бор"));
  ASSERT_TRUE(waitUntil([&] { return dialog->contacts()->rowCount() == 1; }));
  type(QStringLiteral("addSearchField"), QStringLiteral("zz"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("addNoContacts")));
  ready(QStringLiteral("addSearchField"))->setProperty("text", QString());
  ASSERT_TRUE(waitUntil([&] { return dialog->contacts()->rowCount() == 2; }));
  clearSnacks();
  settleFrames(app->window);
  app->screenshot(QStringLiteral("group_settings_add_dialog"));

  click(QStringLiteral("addConfirm"));
  ASSERT_TRUE(waitUntil([&] { return !snack().isEmpty(); }));
  EXPECT_EQ(snack(), QString::fromUtf8("Недостаточно прав для добавления участников"));
  EXPECT_FALSE(settings()->addDialog());
  EXPECT_EQ(runTask(chats().groups().listGroupParticipants(groupId)), (QStringList{annaPhone, borisPhone}));
  EXPECT_EQ(requestCount("POST", "/v1/chats/groups/" + groupId + "/members"), 0);
}

TEST_F(GroupSettingsUi, LeavingAsksFirstThenReturnsToTheHomeShellWithoutTheChat) {
  ASSERT_NO_FATAL_FAILURE(start());
  const QString groupId = borisGroup(QString::fromUtf8("Работа"), false);
  ASSERT_FALSE(groupId.isEmpty());
  OpenChat::open(&router(), groupId, QString::fromUtf8("Работа"));
  ASSERT_EQ(OpenChat::instance().selectedChatId(), groupId);
  ASSERT_NO_FATAL_FAILURE(openSettings(groupId, QString::fromUtf8("Работа")));
  // Борис is no contact of hers: his name is the server's, and as a member
  // he uses the app.
  EXPECT_TRUE(membersShown(
      {annaPhone + QString::fromUtf8("|Вы|Это вы"), borisPhone + QString::fromUtf8("|Борис|В приложении")}))
      << shownMembers().join(", ").toStdString();

  click(QStringLiteral("groupLeave"));
  EXPECT_EQ(confirmTitle(), QString::fromUtf8("Выйти из группы?"));
  EXPECT_EQ(settings()->confirmText(), QString::fromUtf8("Вы перестанете получать сообщения из группы."));
  clickShown(QStringLiteral("dialogCancel"));
  ASSERT_TRUE(waitUntil([&] { return !settings()->confirmAnswer(); }));
  ASSERT_TRUE(gone(QStringLiteral("dialogCancel")));
  EXPECT_EQ(router().topRoute(), QStringLiteral("/group-settings"));

  click(QStringLiteral("groupLeave"));
  EXPECT_EQ(confirmTitle(), QString::fromUtf8("Выйти из группы?"));
  clickShown(QStringLiteral("dialogConfirm"));
  ASSERT_TRUE(waitUntil([&] { return router().topRoute() == QStringLiteral("/chats"); }));
  EXPECT_TRUE(OpenChat::instance().selectedChatId().isEmpty());
  EXPECT_TRUE(chats().isChatHidden(groupId));
  // Left once: a second request would only be refused.
  EXPECT_EQ(requestCount("POST", "/v1/chats/groups/" + groupId + "/leave"), 1);
  // Борис's group goes on without her.
  const Json chat = runTask(boris1->api->fetchChat(groupId));
  const Json* members = member(chat, "members");
  ASSERT_TRUE(members && members->is_array());
  EXPECT_EQ(members->size(), 1u);
}

TEST_F(GroupSettingsUi, NoMembersShowsThePlaceholderAndAChosenPhotoIsForgottenOnBack) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A chat the device knows no members of.
  ASSERT_NO_FATAL_FAILURE(openSettings(QStringLiteral("group-unknown"), QString::fromUtf8("Пусто")));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("groupNoMembers")));
  for (const char* control :
       {"groupAddMembers", "groupOnlyAdminsSwitch", "groupSave", "groupLeave", "groupPickPhoto"})
    EXPECT_TRUE(ready(QString::fromLatin1(control))) << control;
  router().pop();
  ASSERT_TRUE(waitUntil([&] { return router().topRoute() == QStringLiteral("/chats"); }));

  const QString groupId = runTask(
      chats().groups().createGroupChat(QString(), false, QStringList{borisPhone}, QString::fromUtf8("Фото")));
  ASSERT_NO_FATAL_FAILURE(openSettings(groupId, QString::fromUtf8("Фото")));
  QImage picture(64, 64, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  const QString path = folder.filePath(QStringLiteral("cat.png"));
  ASSERT_TRUE(picture.save(path));
  settings()->pickAvatar();
  ASSERT_TRUE(waitUntil([&] { return settings()->pickerAnswer(); }));
  settings()->pickerAnswer()->answer(QUrl::fromLocalFile(path));
  ASSERT_TRUE(waitUntil([&] { return settings()->avatar() == QStringLiteral("img:") + path; }));

  click(QStringLiteral("groupSettingsBack"));
  ASSERT_TRUE(waitUntil([&] { return router().topRoute() == QStringLiteral("/chats"); }));
  EXPECT_EQ(chats().metadata().avatars.value(groupId), QStringLiteral("👥"));
  EXPECT_EQ(requestCount("PATCH", "/v1/chats/groups/" + groupId), 0);
}

TEST_F(GroupSettingsUi, SaveStoresTitlePolicyAndPhotoAndRefusesABlankTitle) {
  ASSERT_NO_FATAL_FAILURE(start());
  const QString groupId = runTask(chats().groups().createGroupChat(QString(), false, QStringList{borisPhone},
                                                                   QString::fromUtf8("Старое")));
  ASSERT_NO_FATAL_FAILURE(openSettings(groupId, QString::fromUtf8("Старое")));

  // "Добавить" with nothing ticked closes the dialog and asks nothing.
  click(QStringLiteral("groupAddMembers"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("addConfirm")));
  click(QStringLiteral("addConfirm"));
  ASSERT_TRUE(waitUntil([&] { return !settings()->addDialog(); }));
  ASSERT_TRUE(gone(QStringLiteral("addConfirm")));
  EXPECT_EQ(requestCount("POST", "/v1/chats/groups/" + groupId + "/members"), 0);

  clearSnacks();
  ready(QStringLiteral("groupTitleField"))->setProperty("text", QStringLiteral("  "));
  settings()->setTitle(QStringLiteral("  "));
  click(QStringLiteral("groupSave"));
  ASSERT_TRUE(waitUntil([&] { return !snack().isEmpty(); }));
  EXPECT_EQ(snack(), QString::fromUtf8("Введите название группы"));
  EXPECT_EQ(router().topRoute(), QStringLiteral("/group-settings"));
  clearSnacks();

  ready(QStringLiteral("groupTitleField"))->setProperty("text", QString());
  type(QStringLiteral("groupTitleField"), QString::fromUtf8("Новое"));
  ASSERT_EQ(settings()->title(), QString::fromUtf8("Новое"));
  click(QStringLiteral("groupOnlyAdminsSwitch"));
  ASSERT_TRUE(settings()->onlyAdminsCanAdd());
  QImage picture(64, 64, QImage::Format_RGB32);
  picture.fill(Qt::darkMagenta);
  const QString path = folder.filePath(QStringLiteral("dog.png"));
  ASSERT_TRUE(picture.save(path));
  settings()->pickAvatar();
  ASSERT_TRUE(waitUntil([&] { return settings()->pickerAnswer(); }));
  settings()->pickerAnswer()->answer(QUrl::fromLocalFile(path));
  ASSERT_TRUE(waitUntil([&] { return settings()->avatar() == QStringLiteral("img:") + path; }));

  click(QStringLiteral("groupSave"));
  ASSERT_TRUE(waitUntil([&] { return router().topRoute() == QStringLiteral("/chats"); }));
  // The picture shows at once from its file; the group's next sync may put
  // the server's copy of it in its place.
  const QString avatar = chats().metadata().avatars.value(groupId).value_or(QString());
  EXPECT_TRUE(avatar == QStringLiteral("img:") + path ||
              (avatar.startsWith(QStringLiteral("/v1/chats/")) && avatar.contains(groupId)))
      << avatar.toStdString();
  EXPECT_TRUE(chats().groups().groupOnlyAdminsCanAdd(groupId));
  EXPECT_EQ(textForm(runTask(boris1->api->fetchChat(groupId)), "title"), QString::fromUtf8("Новое"));
}

}  // namespace
}  // namespace lumex::test
