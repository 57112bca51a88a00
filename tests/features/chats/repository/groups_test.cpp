// Direct chats, groups and channels through the repository against the
// loopback server, and the membership the server's chat lists bring.

#include "chats_repository_fixture.h"
#include "core/api/api_exception.h"
#include "core/config/app_config.h"
#include "core/errors/argument_error.h"
#include "core/errors/state_error.h"
#include "features/chats/data/chat_groups.h"
#include "support/run_task.h"
#include "testserver/server_core.h"
#include "testserver/test_control_routes.h"

namespace lumex::test {
namespace {

// The phone that the fixture seeds for user A; the two must stay equal, as the expected member
// lists below contain it.
const QString aPhone = QStringLiteral("+79990000001");

class ChatsRepositoryGroupsTest : public ChatsRepositoryFixture {
 protected:
  void SetUp() override {
    ChatsRepositoryFixture::SetUp();
    repo->attachSyncEngine();
    // Loaded now, so what a case puts into the metadata is not read over.
    runTask(repo->loadChatMetadata());
  }

  // Reads the store afresh on each call, so the result shows the state after the last operation
  // and is empty once the chat's record is gone.
  std::optional<LocalChatRecord> row(const QString& chatId) {
    for (const LocalChatRecord& chat : runTask(localDb->listChats())) {
      if (chat.id == chatId) return chat;
    }
    return std::nullopt;
  }

  // Notices are told from messages by their sender id, and their text is compared as stored,
  // without decryption.
  QStringList noticeTexts(const QString& chatId) {
    QStringList texts;
    for (const LocalMessageRecord& message : runTask(localDb->listChatMessages(chatId))) {
      if (message.senderId == ChatsRepository::systemSenderId) texts.append(message.ciphertext);
    }
    return texts;
  }

  template <typename Error>
  static QString errorText(const std::function<void()>& run) {
    // Only the expected type is caught. Another exception leaves the helper and fails the test,
    // and a run that throws nothing returns a text that matches no expected message.
    try {
      run();
    } catch (const Error& error) {
      return error.message();
    }
    return QStringLiteral("<no error>");
  }
};

// ---- Direct chats ----

TEST_F(ChatsRepositoryGroupsTest, OpeningADirectChatWithABlankTitleUsesThePhoneAndShowsAHiddenChatAgain) {
  // Created on the server first to learn its id: opening the chat below must come back with this
  // same id instead of a second chat.
  const QString serverId = textForm(runTask(a->api->createDirectChat(bPhone)), "id");
  // Marked hidden beforehand, so the last check shows that opening the chat removes the mark.
  repo->metadata().hiddenChats.insert(serverId);

  // The blank title falls back to the phone in its normal form: "8 (999) 000-00-02" becomes
  // "+79990000002", which is bPhone. The phone index is keyed by that form too.
  const QString chatId = runTask(repo->groups().openOrCreateDirectChat("  ", "8 (999) 000-00-02"));
  EXPECT_EQ(chatId, serverId);
  ASSERT_TRUE(row(chatId));
  EXPECT_EQ(row(chatId)->title, bPhone);
  EXPECT_EQ(row(chatId)->lastMessagePreview, QStringLiteral("Начните переписку"));
  EXPECT_EQ(repo->metadata().avatars.value(chatId), QStringLiteral("Ч"));
  EXPECT_EQ(repo->metadata().directByPhone.value(bPhone), chatId);
  EXPECT_EQ(repo->peerUserIdForChat(chatId), b->userId);
  EXPECT_FALSE(repo->isChatHidden(chatId));
}

TEST_F(ChatsRepositoryGroupsTest, AnEarlierChatOfThePhoneGivesItsRowToTheServersId) {
  LocalChatRecord earlier;
  earlier.id = "direct_old";
  earlier.title = "Борис";
  earlier.lastMessagePreview = "старое";
  earlier.updatedAtMillis = 42;
  runTask(localDb->upsertChat(earlier));
  // The index names a local id that the server never gave out. Opening by the same phone has to
  // move the entry to the server's id, with a row stored under it.
  repo->metadata().directByPhone.insert(bPhone, "direct_old");

  const QString chatId = runTask(repo->groups().openOrCreateDirectChat("Борис", bPhone));
  ASSERT_NE(chatId, QStringLiteral("direct_old"));
  EXPECT_TRUE(row(chatId));
  EXPECT_EQ(repo->metadata().directByPhone.value(bPhone), chatId);
}

TEST_F(ChatsRepositoryGroupsTest, ABotChatOpensByUserIdAndOpeningAgainKeepsItsPreview) {
  // Seeded directly in the server's core, so B's and A's devices take no part in it and the bot
  // exists before the first open.
  const QString botId =
      textForm(testserver::TestControlRoutes::seedBot(
                   server->core(), Json{{"displayName", "Новости"}, {"username", "news_bot"}})["bot"],
               "id");

  const QString chatId = runTask(repo->groups().openOrCreateDirectChatByUserId(" ", botId));
  ASSERT_FALSE(chatId.isEmpty());
  ASSERT_TRUE(row(chatId));
  EXPECT_EQ(row(chatId)->title, QStringLiteral("Бот"));
  EXPECT_EQ(row(chatId)->lastMessagePreview, QStringLiteral("Начните переписку"));
  EXPECT_TRUE(repo->isBotChat(chatId));
  EXPECT_EQ(repo->peerUserIdForChat(chatId), botId);
  // The letter does not come from the fallback title, which would give "Б"; a blank title has a
  // sign of its own. Below, "эхо" gives its first letter in upper case, "Э".
  EXPECT_EQ(repo->metadata().avatars.value(chatId), QStringLiteral("Ч"));

  // Deleted here and opened again: the same chat shows again, under the new
  // title, with the preview it had.
  storeChat(chatId, QStringLiteral("Бот"), QStringLiteral("старое"), 42);
  repo->metadata().hiddenChats.insert(chatId);
  // The stored preview differs from the text a new chat starts with, so finding it afterwards
  // shows that the second open changed the title and left the preview alone.
  EXPECT_EQ(runTask(repo->groups().openOrCreateDirectChatByUserId("эхо", botId)), chatId);
  EXPECT_EQ(row(chatId)->title, QStringLiteral("эхо"));
  EXPECT_EQ(row(chatId)->lastMessagePreview, QStringLiteral("старое"));
  EXPECT_EQ(repo->metadata().avatars.value(chatId), QStringLiteral("Э"));
  EXPECT_FALSE(repo->isChatHidden(chatId));
  // Both opens ask the server, which answers the second with the chat it already has.
  EXPECT_EQ(requestCount("POST", "/v1/chats/direct"), 2);
}

TEST_F(ChatsRepositoryGroupsTest, APersonsUserIdOpensNoChatAndTheServersRefusalReachesTheCaller) {
  // Counted before the attempt, so that a row left behind by the refused open would show as a
  // difference.
  const int chatsBefore = static_cast<int>(runTask(localDb->listChats()).size());
  try {
    runTask(repo->groups().openOrCreateDirectChatByUserId("Борис", b->userId));
    // Reached only if nothing was thrown; without it the test would pass on a successful open.
    ADD_FAILURE() << "opened";
  } catch (const ApiException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("bot_not_found"));
  }
  EXPECT_EQ(runTask(localDb->listChats()).size(), chatsBefore);
  EXPECT_TRUE(repo->metadata().botChatIds.isEmpty());
}

// ---- Groups and channels ----

TEST_F(ChatsRepositoryGroupsTest, OnePhoneWrittenTwoWaysIsSentOnceInItsNormalForm) {
  // Of the three entries the blank one is dropped and "8 999 000-00-02" becomes "+79990000002",
  // the same as bPhone, so one participant is left. The title loses its outer spaces and the blank
  // avatar becomes the group sign.
  const QString chatId = runTask(
      repo->groups().createGroupChat(" ", true, QStringList{"8 999 000-00-02", "", bPhone}, "  Друзья "));
  EXPECT_EQ(row(chatId)->title, QStringLiteral("Друзья"));
  EXPECT_TRUE(row(chatId)->isGroup);
  EXPECT_EQ(repo->metadata().groupParticipants.value(chatId), QStringList{bPhone});
  EXPECT_EQ(repo->metadata().avatars.value(chatId), QStringLiteral("👥"));
  EXPECT_TRUE(repo->groups().groupOnlyAdminsCanAdd(chatId));
  EXPECT_TRUE(repo->isGroupAdmin(chatId));
  const Json chat = runTask(a->api->fetchChat(chatId));
  const Json* members = member(chat, "members");
  ASSERT_TRUE(members && members->is_array());
  // Asked of the server itself: A, who created the group, and B. A repeated phone has added no
  // third member.
  EXPECT_EQ(members->size(), 2u);
}

TEST_F(ChatsRepositoryGroupsTest, RefusedCreationsAskNothingOfTheServer) {
  struct Case {
    const char* name;
    std::function<void()> run;
    QString text;
  };
  // The two group cases each break one rule and keep the other argument valid, so the message
  // shows which check refused the call.
  const std::vector<Case> cases = {
      {"blank phones",
       [&] {
         runTask(repo->groups().createGroupChat("", false, QStringList{" ", ""}, "Группа"));
       },
       "Для группы выберите хотя бы одного участника"},
      {"blank group title",
       [&] { runTask(repo->groups().createGroupChat("", false, QStringList{bPhone}, " ")); },
       "Название группы не может быть пустым"},
      {"blank channel title", [&] { runTask(repo->groups().createChannelChat("", "")); },
       "Название канала не может быть пустым"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorText<ArgumentError>(c.run), c.text) << c.name;
  // The counts stay at zero because the arguments are checked before a request is made, not
  // because the server refused one.
  EXPECT_EQ(requestCount("POST", "/v1/chats/groups"), 0);
  EXPECT_EQ(requestCount("POST", "/v1/chats/channels"), 0);
}

TEST_F(ChatsRepositoryGroupsTest, AChannelCreatorIsAdminAndABlankAvatarIsTheChannelSign) {
  // The creator's rights are there right after the call, with no pull of the chat list in between.
  const QString chatId = runTask(repo->groups().createChannelChat("", "Новости"));
  EXPECT_TRUE(repo->isChannelChat(chatId));
  EXPECT_TRUE(repo->isGroupAdmin(chatId));
  EXPECT_TRUE(repo->canManageGroupMembers(chatId));
  EXPECT_TRUE(repo->canPostInChat(chatId));
  EXPECT_EQ(repo->metadata().avatars.value(chatId), QStringLiteral("📢"));

  // A blank avatar in the settings gives the channel sign again and is not stored as blank, while
  // the title in the same call does change.
  runTask(repo->groups().updateGroupSettings("  ", chatId, false, "Новости дня"));
  EXPECT_EQ(repo->metadata().avatars.value(chatId), QStringLiteral("📢"));
  EXPECT_EQ(row(chatId)->title, QStringLiteral("Новости дня"));
}

TEST_F(ChatsRepositoryGroupsTest, ANonAdminCannotAddWhereOnlyAdminsMayAndNoRequestIsMade) {
  const QString chatId = "group_theirs";
  // The chat exists in the metadata alone: B is its creator and adding is limited to admins, so A
  // has no admin rights in it.
  repo->metadata().groupOnlyAdminsAdd.insert(chatId, true);
  repo->metadata().groupCreator.insert(chatId, b->userId);
  repo->metadata().groupParticipants.insert(chatId, QStringList{bPhone});

  EXPECT_EQ(errorText<StateError>(
                [&] { runTask(repo->groups().addGroupParticipants(chatId, QStringList{"+79990000003"})); }),
            QStringLiteral("Недостаточно прав для добавления участников"));
  // The phone is not among the participants, and for an admin that would be a silent no-op, as the
  // next test shows. The error here means that the rights are checked before the membership.
  EXPECT_EQ(
      errorText<StateError>([&] { runTask(repo->groups().removeGroupParticipant(chatId, "+79990000003")); }),
      QStringLiteral("Исключать участников могут только администраторы"));
  EXPECT_EQ(requestCount("POST", "/v1/chats/groups/group_theirs/members"), 0);
}

TEST_F(ChatsRepositoryGroupsTest, AddingAndRemovingMembersAsksTheServerAndLeavesNotices) {
  // The third phone needs an account on the server before it can be added to the group.
  seedUser("+79990000003", 1);
  const QString chatId = runTask(repo->groups().createGroupChat("", false, QStringList{bPhone}, "Трое"));

  // B is already a member and the other phone is written in another form. A single request goes
  // out, and the notice names the new member alone.
  runTask(repo->groups().addGroupParticipants(chatId, QStringList{bPhone, "8 999 000 00 03"}));
  EXPECT_EQ(requestCount("POST", "/v1/chats/groups/" + chatId + "/members"), 1);
  // The list contains A's own phone, although no call here passed it.
  EXPECT_EQ(runTask(repo->groups().listGroupParticipants(chatId)),
            (QStringList{aPhone, bPhone, "+79990000003"}));
  // The phone stands between U+2068 and U+2069, the Unicode marks that isolate its text direction
  // from the words around it; a comparison without them would fail.
  EXPECT_EQ(noticeTexts(chatId), QStringList{"\u2068+79990000003\u2069 добавлен(а) в группу"});

  // Not a participant: nothing at all.
  runTask(repo->groups().removeGroupParticipant(chatId, "+79990000009"));
  EXPECT_EQ(requestCount("POST", "/v1/chats/groups/" + chatId + "/kick"), 0);

  runTask(repo->groups().removeGroupParticipant(chatId, "+79990000003"));
  EXPECT_EQ(runTask(repo->groups().listGroupParticipants(chatId)), (QStringList{aPhone, bPhone}));
  // One notice for the addition and one for the removal; the attempt on a phone outside the group
  // has left none.
  EXPECT_EQ(noticeTexts(chatId).size(), 2);
}

TEST_F(ChatsRepositoryGroupsTest, ARefusedSettingsChangeChangesNothingAndReachesTheUser) {
  const QString chatId = runTask(repo->groups().createGroupChat("🐱", false, QStringList{bPhone}, "Кошки"));
  // The fault stays in place until clearFaults, so it covers the whole first attempt.
  failPath("PATCH", "/v1/chats/groups/" + chatId, 403, "forbidden");

  EXPECT_THROW(runTask(repo->groups().updateGroupSettings("🐶", chatId, true, "Собаки")), ApiException);
  // Title, avatar, admin flag and notices are all checked, because a step saved before the
  // server's answer would leave the chat half changed.
  EXPECT_EQ(row(chatId)->title, QStringLiteral("Кошки"));
  EXPECT_EQ(repo->metadata().avatars.value(chatId), QStringLiteral("🐱"));
  EXPECT_FALSE(repo->groups().groupOnlyAdminsCanAdd(chatId));
  EXPECT_TRUE(noticeTexts(chatId).isEmpty());

  clearFaults();
  runTask(repo->groups().updateGroupSettings("🐶", chatId, true, "Собаки"));
  EXPECT_EQ(row(chatId)->title, QStringLiteral("Собаки"));
  EXPECT_TRUE(repo->groups().groupOnlyAdminsCanAdd(chatId));
  // Title, avatar and flag all changed, yet there is one notice: the switch of the admin rule from
  // off to on is what writes it.
  EXPECT_EQ(noticeTexts(chatId), QStringList{"Только админы могут добавлять участников"});
}

TEST_F(ChatsRepositoryGroupsTest, LeavingKeepsTheNoticeWhenTheServerFailsAndOtherwiseDropsTheChat) {
  // B creates the group with A as a member, so A first learns of it from the pull of the chat
  // list.
  const QString chatId = textForm(
      runTask(b->api->createGroupChat(QStringLiteral("Их"), QStringList{aPhone}, std::nullopt)), "id");
  runTask(cloud->syncChatsPull());
  ASSERT_TRUE(row(chatId));

  const QString leave = "/v1/chats/groups/" + chatId + "/leave";
  // The last argument limits the fault to one request, so the second attempt succeeds without
  // clearFaults.
  failPath("POST", leave, 500, "boom", 1);
  EXPECT_THROW(runTask(repo->groups().leaveGroup(chatId)), ApiException);
  // The notice is written before the server is asked and is not taken back on failure.
  EXPECT_EQ(noticeTexts(chatId).size(), 1);

  // Taken after the failed attempt, so the final check counts the requests of the second one
  // alone.
  const int asked = requestCount("POST", leave);
  runTask(repo->groups().leaveGroup(chatId));
  EXPECT_FALSE(row(chatId));
  EXPECT_TRUE(repo->isChatHidden(chatId));
  // Asked once: a second request would only be refused.
  EXPECT_EQ(requestCount("POST", leave), asked + 1);
}

// ---- Membership from the chat list ----

TEST_F(ChatsRepositoryGroupsTest, ServerAvatarsAreStoredAsTheirKindAsks) {
  // Three kinds of avatar: a path from a direct chat's member, which gets the server's base
  // address in front; a group's own path, stored unchanged; and a file reference, replaced by the
  // avatar route of the member who has it. A's own entry in the first chat must not be taken for
  // the peer.
  Json direct = Json::object();
  direct["id"] = "d1";
  direct["members"] =
      Json::array({Json{{"id", a->userId.toStdString()}},
                   Json{{"id", "peer-1"}, {"phone", "+79990000005"}, {"avatarUrl", "/media/p.png"}}});
  Json group = Json::object();
  group["id"] = "g1";
  group["type"] = "group";
  group["avatarUrl"] = "/as/is.png";
  Json reference = Json::object();
  reference["id"] = "d2";
  reference["members"] = Json::array({Json{{"id", "peer-2"}, {"avatarUrl", "fileId:abc|k:xyz"}}});

  runTask(repo->syncRemoteChatMembers(QList<Json>{direct, group, reference}));
  // The slashes at the end are cut because the expected paths begin with one; a base ending in "/"
  // would otherwise give "//media/p.png".
  QString base = AppConfig::apiBaseUrl();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  EXPECT_EQ(repo->metadata().avatars.value("d1"), base + "/media/p.png");
  EXPECT_EQ(repo->metadata().avatars.value("g1"), QStringLiteral("/as/is.png"));
  EXPECT_EQ(repo->metadata().avatars.value("d2"), base + "/v1/auth/users/peer-2/avatar");
  EXPECT_EQ(repo->metadata().peerUserId.value("d1"), QStringLiteral("peer-1"));
}

TEST_F(ChatsRepositoryGroupsTest, OnlyAChatTheServerMarksAsTheVaultIsPurgedWhateverItsMembers) {
  // The three groups start with equal local data, one message and B as the one participant, so
  // what happens to them can differ only through what the server's list says.
  for (const QString id : {"g-lonely", "g-listed", "g-vault"}) {
    LocalChatRecord chat;
    chat.id = id;
    chat.title = id;
    chat.isGroup = true;
    runTask(localDb->upsertChat(chat));
    LocalMessageRecord message;
    message.id = id + "-m";
    message.chatId = id;
    message.senderId = "system";
    message.ciphertext = "x";
    runTask(localDb->insertMessage(message));
    repo->metadata().groupParticipants.insert(id, QStringList{bPhone});
  }
  Json listed = Json::object();
  listed["id"] = "g-listed";
  listed["type"] = "group";
  listed["members"] = Json::array(
      {Json{{"id", a->userId.toStdString()}, {"phone", aPhone.toStdString()}},
       Json{{"id", b->userId.toStdString()}, {"phone", bPhone.toStdString()}, {"role", "admin"}}});

  // The directKey with the "vault:" prefix and A's id is what marks this chat; its type is that of
  // an ordinary group and it lists no members.
  Json vault = Json::object();
  vault["id"] = "g-vault";
  vault["type"] = "group";
  vault["directKey"] = "vault:" + a->userId.toStdString();

  runTask(repo->syncRemoteChatMembers(QList<Json>{listed, vault}));
  // One member and no peer says nothing of whether the server still has it:
  // only the pull of the chat list removes what it no longer lists.
  ASSERT_TRUE(row("g-lonely"));
  EXPECT_EQ(runTask(localDb->countChatMessages("g-lonely")), 1);
  EXPECT_EQ(repo->metadata().groupParticipants.value("g-lonely"), QStringList{bPhone});
  EXPECT_FALSE(row("g-vault"));
  EXPECT_EQ(runTask(localDb->countChatMessages("g-vault")), 0);
  EXPECT_FALSE(repo->metadata().groupParticipants.contains("g-vault"));
  ASSERT_TRUE(row("g-listed"));
  // The server's member list replaces the stored one, so A's phone appears next to B's. Admins are
  // kept by user id, not by phone, and come from the member's role.
  EXPECT_EQ(repo->metadata().groupParticipants.value("g-listed"), (QStringList{aPhone, bPhone}));
  EXPECT_EQ(repo->metadata().chatAdminUserIds.value("g-listed"), QStringList{b->userId});
}

TEST_F(ChatsRepositoryGroupsTest, ForgettingAChatKeepsWhatBelongsToOthers) {
  // Two phones point to two chats, so the purge has to find its index entries by chat id and leave
  // the other phone's entry in place.
  repo->metadata().directByPhone.insert(bPhone, "d-gone");
  repo->metadata().directByPhone.insert("+79990000007", "d-kept");
  repo->metadata().peerUserId.insert("d-gone", b->userId);
  repo->metadata().hiddenChats.insert("d-gone");

  runTask(repo->purgeOrphanLocalChats(QStringList{"d-gone"}));
  EXPECT_FALSE(repo->metadata().directByPhone.contains(bPhone));
  EXPECT_EQ(repo->metadata().directByPhone.value("+79990000007"), QStringLiteral("d-kept"));
  EXPECT_FALSE(repo->metadata().peerUserId.contains("d-gone"));
  // The hidden mark is the one entry of the forgotten chat that stays.
  EXPECT_TRUE(repo->metadata().hiddenChats.contains("d-gone"));
}

}  // namespace
}  // namespace lumex::test
