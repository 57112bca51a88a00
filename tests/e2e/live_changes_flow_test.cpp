// What another person changes reaches Анна's open app at once: Вера runs a
// second copy of the app against the same loopback server. Groups and
// channels (a rename, the add policy, members added, removed and leaving,
// Анна herself leaving or removed and added back), a new profile name and
// new stories show in Анна's chat list, open thread header, open pages and
// system messages without a restart.
#include <gtest/gtest.h>

#include "features/chats/data/chat_groups.h"
#include "features/chats/data/chat_media_sender.h"
#include "features/settings/data/account_repository.h"
#include "features/stories/statuses_repository.h"
#include "support/test_media.h"
#include "tests/e2e/desktop_app_e2e.h"
#include "ui/contacts/user_profile_view_model.h"
#include "ui/conversations/group_settings_view_model.h"
#include "ui/shell/app_router.h"

namespace lumex::test {
namespace {

class LiveChangesE2e : public DesktopAppE2e {
 protected:
  static inline const QString veraPhone = QStringLiteral("+79990000003");

  void SetUp() override {
    DesktopAppE2e::SetUp();
    if (HasFatalFailure()) return;
    auto [veraId, devices] = seed(veraPhone, QString::fromUtf8("Вера"), 1);
    veraUserId = veraId;
    veraDevice = std::move(devices[0]);
  }
  void TearDown() override {
    vera.reset();
    DesktopAppE2e::TearDown();
  }

  // Анна in the app, listening; Вера's app started beside it.
  void bothApps() {
    openApp();
    signInAsAnna();
    if (HasFatalFailure()) return;
    waitUntilAnnaListens();
    if (HasFatalFailure()) return;
    vera = std::make_unique<PeerApp>(server->baseUrl().toString(), clock, *veraDevice, veraPhone,
                                     QString::fromUtf8("Вера"));
    ASSERT_TRUE(waitUntil([&] { return server->connectedSockets() > 1; }));
  }

  QString rowTitle(const QString& id) const {
    const std::optional<ChatListRow> row = listRow(QStringLiteral("chat:") + id);
    return row ? row->chat.title : QString();
  }
  bool hasRow(const QString& id) const { return listRow(QStringLiteral("chat:") + id).has_value(); }
  // The texts of the chat's messages as Анна's app stores them.
  QStringList annasTexts(const QString& id) {
    QStringList texts;
    for (const ChatMessage& message : runTask(registry->services().chatsRepository().listMessages(id)))
      texts << message.text;
    return texts;
  }
  // A name in a notice stands isolated from the text around it.
  static QString isolated(const QString& name) { return QChar(0x2068) + name + QChar(0x2069); }
  bool annaSees(const QString& id, const QString& text) {
    return waitUntil([&] { return annasTexts(id).contains(text); }, std::chrono::seconds(30));
  }
  void openRow(const QString& id) {
    ASSERT_TRUE(app->waitForItem(QStringLiteral("chatRow_") + id));
    click(QStringLiteral("chatRow_") + id);
    ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  }
  bool navigatorAtRest() {
    QQuickItem* navigator = app->item(QStringLiteral("navigator"));
    return navigator && waitUntil([navigator] { return !navigator->property("busy").toBool(); });
  }
  bool routeShown(const QString& name) {
    return waitUntil([&] { return router().topRoute() == name; }) && navigatorAtRest();
  }
  GroupSettingsViewModel* groupSettings() const {
    QQuickItem* page = app->item(QStringLiteral("groupSettingsPage"));
    return page ? page->property("viewModel").value<GroupSettingsViewModel*>() : nullptr;
  }

  QString veraUserId;
  std::unique_ptr<E2eeDevice> veraDevice;
  std::unique_ptr<PeerApp> vera;
};

TEST_F(LiveChangesE2e, AnotherMembersGroupChangesShowAtOnceWithTheirNotices) {
  bothApps();
  if (HasFatalFailure()) return;
  const QString groupId = runTask(vera->chats().groups().createGroupChat(
      QStringLiteral("👥"), false, {annaPhone}, QString::fromUtf8("Клуб")));
  ASSERT_TRUE(waitUntil([&] { return rowTitle(groupId) == QString::fromUtf8("Клуб"); }));
  openRow(groupId);
  if (HasFatalFailure()) return;
  EXPECT_EQ(property(QStringLiteral("chatThreadTitle"), "text"), QString::fromUtf8("Клуб"));

  // A rename: the row and the open header follow.
  runTask(vera->chats().groups().updateGroupSettings(QStringLiteral("👥"), groupId, false,
                                                     QString::fromUtf8("Клуб 2")));
  EXPECT_TRUE(waitUntil([&] { return rowTitle(groupId) == QString::fromUtf8("Клуб 2"); }));
  EXPECT_TRUE(waitUntil(
      [&] { return property(QStringLiteral("chatThreadTitle"), "text") == QString::fromUtf8("Клуб 2"); }));

  // The settings page opened from the header shows it, and follows the
  // policy switch while it is open, with the notice in the chat.
  click(QStringLiteral("threadMenuButton"));
  click(QStringLiteral("threadMenu_group_settings"));
  ASSERT_TRUE(routeShown(QStringLiteral("/group-settings")));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("groupTitleField")));
  EXPECT_EQ(property(QStringLiteral("groupTitleField"), "text"), QString::fromUtf8("Клуб 2"));
  GroupSettingsViewModel* settings = groupSettings();
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->onlyAdminsCanAdd());
  runTask(vera->chats().groups().updateGroupSettings(QStringLiteral("👥"), groupId, true,
                                                     QString::fromUtf8("Клуб 3")));
  EXPECT_TRUE(waitUntil([&] { return settings->onlyAdminsCanAdd(); }));
  EXPECT_TRUE(waitUntil(
      [&] { return property(QStringLiteral("groupTitleField"), "text") == QString::fromUtf8("Клуб 3"); }));
  EXPECT_TRUE(annaSees(groupId, QString::fromUtf8("Только админы могут добавлять участников")));

  // Members Вера adds and removes show in the open page and as notices.
  runTask(vera->chats().groups().addGroupParticipants(groupId, {borisPhone}));
  EXPECT_TRUE(app->waitForItem(QStringLiteral("groupMember_") + borisPhone));
  EXPECT_TRUE(annaSees(groupId, isolated(borisPhone) + QString::fromUtf8(" добавлен(а) в группу")));
  runTask(vera->chats().groups().removeGroupParticipant(groupId, borisPhone));
  EXPECT_TRUE(waitUntil([&] { return !app->item(QStringLiteral("groupMember_") + borisPhone); }));
  EXPECT_TRUE(annaSees(groupId, isolated(borisPhone) + QString::fromUtf8(" исключён(а) из группы")));
  app->screenshot(QStringLiteral("e2e_group_settings_followed"));

  // Борис, added again, leaves by himself.
  runTask(vera->chats().groups().addGroupParticipants(groupId, {borisPhone}));
  EXPECT_TRUE(app->waitForItem(QStringLiteral("groupMember_") + borisPhone));
  runTask(boris1->api->leaveGroup(groupId));
  EXPECT_TRUE(annaSees(groupId, isolated(borisPhone) + QString::fromUtf8(" вышел(а) из группы")));
  // Each change made one notice, no more.
  EXPECT_EQ(annasTexts(groupId).count(isolated(borisPhone) + QString::fromUtf8(" добавлен(а) в группу")), 2);
}

TEST_F(LiveChangesE2e, TheGroupsPhotoChosenAtCreationShowsForEveryMember) {
  QTemporaryDir files;
  ASSERT_TRUE(files.isValid());
  QString error;
  const QString photo = TestMedia::png(files.filePath("club.png"), QSize(256, 256), 1, &error);
  ASSERT_FALSE(photo.isEmpty()) << error.toStdString();
  bothApps();
  if (HasFatalFailure()) return;
  const QString groupId = runTask(vera->chats().groups().createGroupChat(
      QStringLiteral("img:") + photo, false, {annaPhone}, QString::fromUtf8("Клуб")));
  ASSERT_TRUE(waitUntil([&] { return hasRow(groupId); }));
  // Анна's row names the server's copy of the photo, which her app may fetch.
  QString avatar;
  ASSERT_TRUE(waitUntil([&] {
    const std::optional<ChatListRow> row = listRow(QStringLiteral("chat:") + groupId);
    avatar = row ? row->chat.avatar : QString();
    return avatar.contains(QStringLiteral("/v1/chats/") + groupId + QStringLiteral("/avatar"));
  })) << avatar.toStdString();
  const QByteArray served = runTask(registry->services().apiClient().getBytes(
      avatar.mid(avatar.indexOf(QStringLiteral("/v1/"))), true, 1 << 20));
  QFile original(photo);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  EXPECT_EQ(served, original.readAll());
  app->screenshot(QStringLiteral("e2e_group_photo_for_members"));
}

TEST_F(LiveChangesE2e, ARenameByTheOpenThreadsOwnMemberStaysInItsHeaderAndSettings) {
  bothApps();
  if (HasFatalFailure()) return;
  const QString groupId = runTask(registry->services().chatsRepository().groups().createGroupChat(
      QStringLiteral("👥"), false, {veraPhone}, QString::fromUtf8("Клуб")));
  openRow(groupId);
  if (HasFatalFailure()) return;

  click(QStringLiteral("threadMenuButton"));
  click(QStringLiteral("threadMenu_group_settings"));
  ASSERT_TRUE(routeShown(QStringLiteral("/group-settings")));
  QQuickItem* field = ready(QStringLiteral("groupTitleField"));
  ASSERT_TRUE(field);
  field->setProperty("text", QString());
  type(QStringLiteral("groupTitleField"), QString::fromUtf8("Книжный клуб"));
  click(QStringLiteral("groupSave"));
  ASSERT_TRUE(routeShown(QStringLiteral("/chats")));
  EXPECT_TRUE(waitUntil([&] {
    return property(QStringLiteral("chatThreadTitle"), "text") == QString::fromUtf8("Книжный клуб");
  }));

  // Opened again from the header, the page offers the new title: saving
  // it keeps the group's name.
  click(QStringLiteral("threadMenuButton"));
  click(QStringLiteral("threadMenu_group_settings"));
  ASSERT_TRUE(routeShown(QStringLiteral("/group-settings")));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("groupTitleField")));
  EXPECT_EQ(property(QStringLiteral("groupTitleField"), "text"), QString::fromUtf8("Книжный клуб"));
  click(QStringLiteral("groupSave"));
  ASSERT_TRUE(routeShown(QStringLiteral("/chats")));
  EXPECT_EQ(server->core().store.chats.at(groupId).title, QString::fromUtf8("Книжный клуб"));
  // Вера's app follows too.
  EXPECT_TRUE(waitUntil([&] {
    for (const ChatSummary& chat : runTask(vera->chats().listChats(false)))
      if (chat.id == groupId) return chat.title == QString::fromUtf8("Книжный клуб");
    return false;
  }));
}

TEST_F(LiveChangesE2e, AMemberWhoLeftOrWasRemovedAndIsAddedBackSeesTheGroupAgain) {
  bothApps();
  if (HasFatalFailure()) return;
  const QString groupId = runTask(vera->chats().groups().createGroupChat(
      QStringLiteral("👥"), false, {annaPhone, borisPhone}, QString::fromUtf8("Клуб")));
  ASSERT_TRUE(waitUntil([&] { return hasRow(groupId); }));

  struct Way {
    const char* name;
    std::function<void()> out;
  };
  const std::vector<Way> ways = {
      {"left",
       [&] {
         runTask(registry->services().chatsRepository().groups().leaveGroup(groupId));
         // The settings page goes back to the list, which lists again.
         runTask(chatList()->loadChats());
       }},
      {"removed", [&] { runTask(vera->chats().groups().removeGroupParticipant(groupId, annaPhone)); }},
  };
  int round = 0;
  for (const Way& way : ways) {
    way.out();
    EXPECT_TRUE(waitUntil([&] { return !hasRow(groupId); })) << way.name;
    runTask(vera->chats().groups().addGroupParticipants(groupId, {annaPhone}));
    const QString text = QString::fromUtf8("Снова с нами %1").arg(++round);
    const QString messageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    runTask(vera->chats().mediaSender().postTextMessage(groupId, text, messageId));
    EXPECT_TRUE(waitUntil([&] { return hasRow(groupId); })) << way.name;
    EXPECT_TRUE(annaSees(groupId, text)) << way.name;
  }
  // A full pull, as at the next start, keeps it.
  runTask(registry->services().syncChatsPull());
  EXPECT_FALSE(registry->services().chatsRepository().isChatHidden(groupId));
  runTask(chatList()->loadChats());
  EXPECT_TRUE(hasRow(groupId));
}

TEST_F(LiveChangesE2e, ATwoPersonGroupStaysWithItsHistoryWhenTheOtherLeavesAndShePutsHimBack) {
  bothApps();
  if (HasFatalFailure()) return;
  ChatsRepository& annas = registry->services().chatsRepository();
  const QString groupId = runTask(
      annas.groups().createGroupChat(QStringLiteral("👥"), false, {veraPhone}, QString::fromUtf8("Вдвоём")));
  const QString hello = QString::fromUtf8("Привет, Вера");
  runTask(annas.sendTextMessage(groupId, hello));
  ASSERT_TRUE(waitUntil([&] {
    for (const ChatMessage& message : runTask(vera->chats().listMessages(groupId)))
      if (message.text == hello) return true;
    return false;
  }));
  ASSERT_TRUE(waitUntil([&] { return hasRow(groupId); }));

  // Вера leaves: the group is Анна's alone now, with its history and a notice.
  runTask(vera->chats().groups().leaveGroup(groupId));
  EXPECT_TRUE(annaSees(groupId, isolated(veraPhone) + QString::fromUtf8(" вышел(а) из группы")));
  EXPECT_TRUE(hasRow(groupId));
  EXPECT_TRUE(annasTexts(groupId).contains(hello));
  // A full pull, as at the next start, keeps it too.
  runTask(registry->services().syncChatsPull());
  runTask(chatList()->loadChats());
  EXPECT_TRUE(hasRow(groupId));
  EXPECT_TRUE(annasTexts(groupId).contains(hello));
  EXPECT_EQ(runTask(annas.groups().listGroupParticipants(groupId)), QStringList{annaPhone});

  // She adds him back, and Вера's app shows the group again.
  runTask(annas.groups().addGroupParticipants(groupId, {veraPhone}));
  EXPECT_EQ(runTask(annas.groups().listGroupParticipants(groupId)), (QStringList{annaPhone, veraPhone}));
  EXPECT_TRUE(waitUntil([&] {
    for (const ChatSummary& chat : runTask(vera->chats().listChats(false)))
      if (chat.id == groupId) return true;
    return false;
  }));
}

TEST_F(LiveChangesE2e, APeersNewNameShowsInTheRowHeaderAndOpenProfile) {
  bothApps();
  if (HasFatalFailure()) return;
  const QString direct =
      runTask(vera->chats().groups().openOrCreateDirectChat(QString::fromUtf8("Анна"), annaPhone));
  ASSERT_TRUE(waitUntil([&] { return rowTitle(direct) == QString::fromUtf8("Вера"); }));
  openRow(direct);
  if (HasFatalFailure()) return;
  click(QStringLiteral("chatThreadTitle"));
  ASSERT_TRUE(routeShown(QStringLiteral("/user-profile")));
  QQuickItem* page = app->item(QStringLiteral("userProfilePage"));
  ASSERT_TRUE(page);
  auto* profile = page->findChild<UserProfileViewModel*>();
  ASSERT_TRUE(profile);
  ASSERT_TRUE(waitUntil([&] { return !profile->loading(); }));
  EXPECT_EQ(profile->displayName(), QString::fromUtf8("Вера"));

  runTask(vera->services().accountRepository().saveProfile(QString(), QString::fromUtf8("Вера Павловна"),
                                                           PhoneVisibility::everyone));
  EXPECT_TRUE(waitUntil([&] { return profile->displayName() == QString::fromUtf8("Вера Павловна"); }));
  EXPECT_TRUE(waitUntil([&] { return rowTitle(direct) == QString::fromUtf8("Вера Павловна"); }));
  router().pop();
  ASSERT_TRUE(routeShown(QStringLiteral("/chats")));
  EXPECT_TRUE(waitUntil([&] {
    return property(QStringLiteral("chatThreadTitle"), "text") == QString::fromUtf8("Вера Павловна");
  }));
}

TEST_F(LiveChangesE2e, TheStoriesStripFollowsPublishingAndViewing) {
  bothApps();
  if (HasFatalFailure()) return;
  // Вера and Анна share a chat, so Анна may see Вера's stories.
  runTask(vera->chats().groups().openOrCreateDirectChat(QString::fromUtf8("Анна"), annaPhone));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("ownStoryCircle")));
  EXPECT_TRUE(chatList()->storyBuckets().isEmpty());

  StatusesRepository::PublishRequest story;
  story.authorUserId = veraUserId;
  story.authorDisplayName = QString::fromUtf8("Вера");
  story.text = QString::fromUtf8("Доброе утро");
  runTask(vera->services().statusesRepository().publishStory(story));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyCircle0")));
  EXPECT_EQ(property(QStringLiteral("storyCircle0"), "label"), QString::fromUtf8("Вера"));
  ASSERT_TRUE(waitUntil([&] { return chatList()->storyBuckets().value(0).hasUnseen; }));

  // Viewed elsewhere in the app (the "Статусы" page's viewer): the ring
  // turns to the seen colour.
  StatusesRepository& annasStories = registry->services().statusesRepository();
  const QString storyId = chatList()->storyBuckets().value(0).stories.value(0).id;
  runTask(annasStories.markViewedRemote(storyId, annaUserId, QString::fromUtf8("Анна")));
  EXPECT_TRUE(waitUntil([&] { return !chatList()->storyBuckets().value(0).hasUnseen; }));

  // Taken down by its author: the circle goes.
  runTask(vera->services().statusesRepository().deleteStory(storyId));
  EXPECT_TRUE(waitUntil([&] { return chatList()->storyBuckets().isEmpty(); }));
  EXPECT_TRUE(waitUntil([&] { return !app->item(QStringLiteral("storyCircle0")); }));
}

}  // namespace
}  // namespace lumex::test
