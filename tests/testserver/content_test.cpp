// Files, groups, stories, bots, presence and bad input.

#include "loopback_client.h"

namespace lumex::testserver::test {
namespace {

// Adds a third user and a presign-then-transfer round trip to the two users, Anna and Boris, that
// the base fixture provides.
class ContentTest : public TwoUsersFixture {
 protected:
  // Signs in when called, so tests that do not need a third user run without one. Each call is a
  // new sign-in: keep the result instead of calling twice.
  SignedInUser carol() { return signIn(QStringLiteral("+79990000003"), QStringLiteral("Вера"), 1); }

  // Presigns and uploads; answers the file id.
  QString upload(const SignedInUser& user, const Json& presign, const QByteArray& bytes,
                 const QByteArray& type) {
    // The presign request declares purpose and size, and the bytes then go to the address it
    // returns. The declared sizeBytes must cover the bytes passed in, or the PUT is refused.
    const Reply slot = post(QStringLiteral("/v1/files/presign-upload"), presign, user.token());
    // The checks here are EXPECT because the ASSERT macros return without a value and cannot be
    // used in a function that returns one. After a failed presign the helper therefore runs on and
    // reports further failures.
    EXPECT_EQ(slot.status, 200) << slot.body.toStdString();
    const QString url = stringValue(slot.json["upload"]["url"]);
    EXPECT_TRUE(url.contains(QLatin1String("/local-upload/")));
    EXPECT_EQ(client->sendRaw("PUT", url, bytes, type, user.token()).status, 200);
    // The upload address works once.
    EXPECT_EQ(client->sendRaw("PUT", url, bytes, type, user.token()).status, 404);
    return stringValue(slot.json["fileId"]);
  }
  // Mirrors upload(): ask for an address, then fetch the bytes from it with the same user's token.
  Reply download(const SignedInUser& user, const QString& fileId) {
    const Reply slot = post(QStringLiteral("/v1/files/presign-download"),
                            Json{{"fileId", fileId.toStdString()}}, user.token());
    // A refused presign is returned as it is, so callers can check its status and error code.
    // Otherwise the reply is that of the byte download.
    if (slot.status != 200) return slot;
    return client->sendRaw("GET", stringValue(slot.json["download"]["url"]), {}, {}, user.token());
  }
};

TEST_F(ContentTest, ChatAttachmentsAreForMembersOnly) {
  const QString chatId = directChat();
  // The size sent in the presign is taken from this blob, so its text can change without touching
  // the request.
  const QByteArray blob("{\"v\":1,\"blob\":\"AAAA\"}");
  const QString fileId = upload(anna,
                                Json{{"chatId", chatId.toStdString()},
                                     {"purpose", "chat"},
                                     {"fileType", "document"},
                                     {"sizeBytes", blob.size()},
                                     {"mimeType", "application/x-tavrel-attachment-v1"},
                                     {"albumCount", 1}},
                                blob, "application/x-tavrel-attachment-v1");

  // Anna uploaded the file, and Boris may read it because he is in the chat.
  const Reply got = download(boris, fileId);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, blob);
  // Asks for a new address, since download() has already used up the one it was given.
  const Reply slot = post(QStringLiteral("/v1/files/presign-download"),
                          Json{{"fileId", fileId.toStdString()}}, boris.token());
  EXPECT_EQ(slot.json["file"]["mimeType"], "application/x-tavrel-attachment-v1");
  const QString url = stringValue(slot.json["download"]["url"]);
  // The order of these three matters. Anna's attempt is refused first and must not consume the
  // address, Boris then succeeds, and his second try finds it gone.
  EXPECT_EQ(client->sendRaw("GET", url, {}, {}, anna.token()).status, 403) << "bound to who asked";
  EXPECT_EQ(client->sendRaw("GET", url, {}, {}, boris.token()).status, 200);
  EXPECT_EQ(client->sendRaw("GET", url, {}, {}, boris.token()).status, 404) << "single use";

  const SignedInUser outsider = carol();
  // The refusal comes from the presign step, whose reply download() passes through. Uploading into
  // a foreign chat fails with a different code, as the next check shows.
  EXPECT_EQ(errorCode(download(outsider, fileId)), "forbidden");
  EXPECT_EQ(errorCode(post(QStringLiteral("/v1/files/presign-upload"),
                           Json{{"chatId", chatId.toStdString()}, {"purpose", "chat"}, {"sizeBytes", 1}},
                           outsider.token())),
            "not_chat_member");
}

TEST_F(ContentTest, UploadsBeyondTheLimitAreRefused) {
  // The limit is 100 MiB, 100 * 1024 * 1024 = 104857600 bytes. One byte more is refused at the
  // presign step, before there is an address to send to, and exactly the limit is accepted.
  const Reply tooBig = post(
      QStringLiteral("/v1/files/presign-upload"),
      Json{{"purpose", "profile_avatar"}, {"sizeBytes", 104857601}, {"mimeType", "image/png"}}, anna.token());
  EXPECT_EQ(tooBig.status, 413);
  EXPECT_EQ(post(QStringLiteral("/v1/files/presign-upload"),
                 Json{{"purpose", "profile_avatar"}, {"sizeBytes", 104857600}, {"mimeType", "image/png"}},
                 anna.token())
                .status,
            200);
  // The presign itself is made with Anna's token. It is the PUT below that leaves the token out
  // and gets the 401.
  const Reply noAuth = post(QStringLiteral("/v1/files/presign-upload"),
                            Json{{"purpose", "profile_avatar"}, {"sizeBytes", 3}}, anna.token());
  EXPECT_EQ(client->sendRaw("PUT", stringValue(noAuth.json["upload"]["url"]), "abc", "image/png").status,
            401);
}

TEST_F(ContentTest, AvatarBytesFollowTheProfile) {
  // The content is four bytes, since \x89 is a single byte followed by P, N and G, which matches
  // the declared size of 4.
  const QString fileId = upload(
      anna,
      Json{{"purpose", "profile_avatar"}, {"fileType", "image"}, {"sizeBytes", 4}, {"mimeType", "image/png"}},
      "\x89PNG", "image/png");
  const QString avatarPath = QStringLiteral("/v1/auth/users/%1/avatar").arg(anna.id);
  // Uploading a file with the avatar purpose is not enough: there is no avatar until the profile
  // names it.
  EXPECT_EQ(get(avatarPath, boris.token()).status, 404);
  // The profile refers to an uploaded file by the prefix "fileId:" followed by its id, not by a
  // web address.
  ASSERT_EQ(client
                ->send("PATCH", QStringLiteral("/v1/auth/profile"),
                       Json{{"avatarUrl", "fileId:" + fileId.toStdString()}}, anna.token())
                .status,
            200);
  const Reply avatar = get(avatarPath, boris.token());
  EXPECT_EQ(avatar.status, 200);
  EXPECT_EQ(avatar.body, QByteArray("\x89PNG"));
  EXPECT_EQ(avatar.contentType, "image/png");
  // Avatars are readable by anyone signed in.
  EXPECT_EQ(download(carol(), fileId).status, 200);
}

// A photo names a file its user uploaded: another's file (a chat's
// attachment, say) would be served to everyone who may see the photo.
TEST_F(ContentTest, APhotoIsOnlyAFileOfOnesOwn) {
  // Both files are four bytes long but differ in content, so the read at the end can tell whose
  // file is served.
  const QString borisFile = upload(
      boris,
      Json{{"purpose", "profile_avatar"}, {"fileType", "image"}, {"sizeBytes", 4}, {"mimeType", "image/png"}},
      "BORI", "image/png");
  const QString annaFile = upload(
      anna,
      Json{{"purpose", "profile_avatar"}, {"fileType", "image"}, {"sizeBytes", 4}, {"mimeType", "image/png"}},
      "\x89PNG", "image/png");
  // Anna creates the group and so may edit it. Boris is a member, which shows that sharing a group
  // does not make his file usable as her photo.
  const Reply created =
      post(QStringLiteral("/v1/chats/groups"),
           Json{{"title", "Семья"}, {"memberPhones", {boris.phone.toStdString()}}}, anna.token());
  ASSERT_EQ(created.status, 200) << created.body.toStdString();
  const QString groupPath = QStringLiteral("/v1/chats/groups/") + stringValue(created.json["chat"]["id"]);
  struct Case {
    const char* name;
    QString path;
    QString fileId;
    int status;
  };
  // Every case is sent as Anna. An unknown file gets the same 400 as another user's file. The
  // third case is the one that sets her profile photo, and the read after the loop expects exactly
  // that file.
  const Case cases[] = {
      {"profile, another's file", QStringLiteral("/v1/auth/profile"), borisFile, 400},
      {"profile, an unknown file", QStringLiteral("/v1/auth/profile"), QStringLiteral("nope"), 400},
      {"profile, one's own", QStringLiteral("/v1/auth/profile"), annaFile, 200},
      {"group, another's file", groupPath, borisFile, 400},
      {"group, one's own", groupPath, annaFile, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply =
        client->send("PATCH", c.path, Json{{"avatarUrl", "fileId:" + c.fileId.toStdString()}}, anna.token());
    EXPECT_EQ(reply.status, c.status) << reply.body.toStdString();
  }
  // Neither photo serves Борис's file.
  EXPECT_EQ(get(QStringLiteral("/v1/auth/users/%1/avatar").arg(anna.id), boris.token()).body,
            QByteArray("\x89PNG"));
}

// Follows one group through its life, so the steps build on each other: the member count goes from
// 2 to 3 when Vera is added and down to 1 after a kick and a leave.
TEST_F(ContentTest, GroupsKeepRolesPolicyAndMembership) {
  const SignedInUser vera = carol();
  const Reply created = post(
      QStringLiteral("/v1/chats/groups"),
      Json{{"title", "Семья"}, {"memberPhones", {boris.phone.toStdString()}}, {"addMembersPolicy", "admins"}},
      anna.token());
  ASSERT_EQ(created.status, 200) << created.body.toStdString();
  const Json chat = created.json["chat"];
  const QString chatId = stringValue(chat["id"]);
  EXPECT_TRUE(chatId.startsWith(QLatin1String("group_")));
  // The creator becomes the sole admin without being named in the request.
  EXPECT_EQ(chat["adminUserIds"], Json::array({anna.id.toStdString()}));
  // Only Boris is in memberPhones; the creator is counted as well, which makes two.
  EXPECT_EQ(chat["membersCount"], 2);
  for (const Json& m : chat["members"]) EXPECT_FALSE(stringValue(m["phone"]).isEmpty()) << "the creator too";
  EXPECT_TRUE(gotEvent(boris.devices[0], QStringLiteral("group_created")));

  const QString base = QStringLiteral("/v1/chats/groups/") + chatId;
  // The "admins" policy set at creation is what stops Boris here. The same request from Anna goes
  // through next.
  EXPECT_EQ(errorCode(post(base + QStringLiteral("/members"), Json{{"phone", vera.phone.toStdString()}},
                           boris.token())),
            "not_chat_admin");
  const Reply added =
      post(base + QStringLiteral("/members"), Json{{"phone", vera.phone.toStdString()}}, anna.token());
  EXPECT_EQ(added.json["chat"]["membersCount"], 3);
  EXPECT_TRUE(gotEvent(boris.devices[1], QStringLiteral("group_member_joined")));

  // A null policy in a group patch leaves the old value in place, while the title in the same
  // request does change. App settings treat null differently: there it is stored.
  const Reply renamed =
      client->send("PATCH", base, Json{{"title", "Семья 2"}, {"addMembersPolicy", nullptr}}, anna.token());
  EXPECT_EQ(renamed.json["chat"]["title"], "Семья 2");
  EXPECT_EQ(renamed.json["chat"]["addMembersPolicy"], "admins");

  EXPECT_EQ(
      post(base + QStringLiteral("/kick"), Json{{"userId", vera.id.toStdString()}}, anna.token()).status,
      200);
  // The cast is needed because vera is const while gotEvent takes a device it may change.
  EXPECT_TRUE(gotEvent(const_cast<SignedInDevice&>(vera.devices[0]), QStringLiteral("kicked_from_group")));
  // The group still exists, so someone who was removed gets 403 and not 404.
  EXPECT_EQ(get(QStringLiteral("/v1/chats/") + chatId, vera.token()).status, 403);

  EXPECT_EQ(post(base + QStringLiteral("/leave"), Json::object(), boris.token()).status, 200);
  EXPECT_TRUE(gotEvent(anna.devices[0], QStringLiteral("group_member_left")));
  // Of the three members one was kicked and one left, so Anna remains alone and the group lives
  // on.
  EXPECT_EQ(get(QStringLiteral("/v1/chats/") + chatId, anna.token()).json["chat"]["membersCount"], 1);

  // A channel may start with an empty member list. Its id prefix and its type both set it apart
  // from a group.
  const Reply channel = post(QStringLiteral("/v1/chats/channels"),
                             Json{{"title", "Новости"}, {"memberPhones", Json::array()}}, anna.token());
  EXPECT_TRUE(stringValue(channel.json["chat"]["id"]).startsWith(QLatin1String("channel_")));
  EXPECT_EQ(channel.json["chat"]["type"], "channel");
}

TEST_F(ContentTest, StoriesAreSeenByChatPeersAndExpire) {
  // This chat is what makes Anna and Boris peers. Vera gets none, so she stands for a user who
  // must not see the story.
  directChat();
  const SignedInUser vera = carol();
  const Reply published = post(
      QStringLiteral("/v1/stories"),
      Json{{"contentType", "text"}, {"textBody", "Привет"}, {"visibilityDuration", "oneDay"}}, anna.token());
  ASSERT_EQ(published.status, 200) << published.body.toStdString();
  const QString storyId = stringValue(published.json["story"]["id"]);

  EXPECT_EQ(get(QStringLiteral("/v1/stories/mine"), anna.token()).json["stories"].size(), 1u);
  const Json feed = get(QStringLiteral("/v1/stories"), boris.token()).json["stories"];
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0]["authorDisplayName"], "Анна");
  EXPECT_EQ(feed[0]["viewedByMe"], false);
  EXPECT_TRUE(feed[0].contains("expiresAt"));
  EXPECT_EQ(get(QStringLiteral("/v1/stories"), vera.token()).json["stories"].size(), 0u);
  // Vera gets 404 and not 403, the same answer a missing story gives, so the reply does not reveal
  // that this one exists.
  EXPECT_EQ(post(QStringLiteral("/v1/stories/%1/view").arg(storyId), Json::object(), vera.token()).status,
            404);

  ASSERT_EQ(post(QStringLiteral("/v1/stories/%1/view").arg(storyId), Json::object(), boris.token()).status,
            200);
  // The author's second device is checked, so the event has to reach more than the device that
  // published.
  EXPECT_TRUE(gotEvent(anna.devices[1], QStringLiteral("story_viewed")));
  EXPECT_EQ(get(QStringLiteral("/v1/stories"), boris.token()).json["stories"][0]["viewedByMe"], true);
  const Json viewers =
      get(QStringLiteral("/v1/stories/%1/viewers").arg(storyId), anna.token()).json["viewers"];
  ASSERT_EQ(viewers.size(), 1u);
  EXPECT_EQ(viewers[0]["viewerName"], "Борис");
  // Boris may see the story but not its viewer list, hence 403 here against the 404 for Vera
  // above.
  EXPECT_EQ(get(QStringLiteral("/v1/stories/%1/viewers").arg(storyId), boris.token()).status, 403);

  // One day is 24 * 3600 = 86400 seconds. Moving the server's clock by 86401 passes the expiry
  // without any real waiting, and the story must then leave the author's own list too.
  server->advanceClock(24 * 3600 + 1);
  EXPECT_EQ(get(QStringLiteral("/v1/stories"), boris.token()).json["stories"].size(), 0u);
  EXPECT_EQ(get(QStringLiteral("/v1/stories/mine"), anna.token()).json["stories"].size(), 0u);
}

TEST_F(ContentTest, OnlyTheAuthorDeletesAStoryAndItLeavesEveryList) {
  directChat();
  const Reply published = post(
      QStringLiteral("/v1/stories"),
      Json{{"contentType", "text"}, {"textBody", "Привет"}, {"visibilityDuration", "oneDay"}}, anna.token());
  ASSERT_EQ(published.status, 200) << published.body.toStdString();
  const QString path = QStringLiteral("/v1/stories/") + stringValue(published.json["story"]["id"]);
  // Records a viewer first, so the viewer list has something in it before the deletion and its
  // later 404 is not just an empty result.
  ASSERT_EQ(post(path + QStringLiteral("/view"), Json::object(), boris.token()).status, 200);

  EXPECT_EQ(errorCode(client->send("DELETE", path, std::nullopt, boris.token())), "forbidden");
  // The refused deletion must have changed nothing, so Boris still finds the story in his feed.
  EXPECT_EQ(get(QStringLiteral("/v1/stories"), boris.token()).json["stories"].size(), 1u);
  ASSERT_EQ(client->send("DELETE", path, std::nullopt, anna.token()).status, 200);
  EXPECT_EQ(get(QStringLiteral("/v1/stories/mine"), anna.token()).json["stories"].size(), 0u);
  EXPECT_EQ(get(QStringLiteral("/v1/stories"), boris.token()).json["stories"].size(), 0u);
  EXPECT_EQ(get(path + QStringLiteral("/viewers"), anna.token()).status, 404);
  // Deleting again answers 404 instead of repeating the success.
  EXPECT_EQ(client->send("DELETE", path, std::nullopt, anna.token()).status, 404) << "gone";
}

TEST_F(ContentTest, EchoBotAnswersInPlainText) {
  // The test registers no bot itself, so the one found here comes with the server.
  const Json bots = get(QStringLiteral("/v1/bots"), anna.token()).json["bots"];
  ASSERT_EQ(bots.size(), 1u);
  const std::string botId = bots[0]["id"];
  const Reply chat = post(QStringLiteral("/v1/chats/direct"), Json{{"userId", botId}}, anna.token());
  const QString chatId = stringValue(chat.json["chat"]["id"]);
  bool botMarked = false;
  // The default of false covers members that carry no isBot field, and the loop finds the bot
  // wherever it stands in the list.
  for (const Json& m : chat.json["chat"]["members"]) botMarked |= m.value("isBot", false);
  EXPECT_TRUE(botMarked);
  // The algorithm field marks the text as unencrypted, with fixed words in place of a real key id
  // and iv.
  ASSERT_EQ(postMessage(anna, 0, chatId, QStringLiteral("b1"), QStringLiteral("Привет, бот"),
                        Json{{"algorithm", "bot-plain-utf8-v1"}, {"keyId", "bot"}, {"iv", "none"}})
                .status,
            200);
  // The filter matches any new message in this chat and does not look at the sender. That the
  // frame is the bot's reply is settled by the senderUserId check below.
  auto frame = anna.devices[0].socket->waitFor([&](const Json& f) {
    // Frames without a payload give a null pointer, which the following conditions test before
    // using it.
    const Json* payload = member(f, "payload");
    return payload && payload->value("event", "") == "new_message" &&
           payload->value("chatId", "") == chatId.toStdString();
  });
  ASSERT_TRUE(frame);
  // The frame supplies the message id, and the text is then fetched through the ids filter, so the
  // stored message is checked as well.
  const Json reply = get(QStringLiteral("/v1/chats/%1/messages?ids=%2")
                             .arg(chatId, stringValue((*frame)["payload"]["messageId"])),
                         anna.token())
                         .json["messages"][0];
  EXPECT_EQ(reply["senderUserId"], botId);
  // The ciphertext field holds readable text here, identical to what Anna sent.
  EXPECT_EQ(reply["ciphertext"], "Привет, бот");
  EXPECT_EQ(reply["algorithm"], "bot-plain-utf8-v1");
}

TEST_F(ContentTest, PresenceAndTypingGoToChatPeers) {
  const QString chatId = directChat();
  ASSERT_EQ(post(QStringLiteral("/v1/presence/online"), Json{{"isOnline", false}}, anna.token()).status, 200);
  // The defaults make incomplete frames fail the match: a missing isOnline counts as true, and
  // true is not what is waited for. The payload is tested for first because reading an absent key
  // of a const Json is not allowed.
  auto presence = boris.devices[0].socket->waitFor([&](const Json& f) {
    return f.contains("payload") && f["payload"].value("event", "") == "presence" &&
           f["payload"].value("isOnline", true) == false;
  });
  ASSERT_TRUE(presence);
  EXPECT_EQ(stringValue((*presence)["payload"]["chatId"]), chatId);
  // The same state has to be visible to a direct query, not just in the pushed event.
  EXPECT_EQ(get(QStringLiteral("/v1/presence/users/") + anna.id, boris.token()).json["isOnline"], false);
  post(QStringLiteral("/v1/presence/online"), Json{{"isOnline", true}}, anna.token());
  EXPECT_EQ(get(QStringLiteral("/v1/presence/users/") + anna.id, boris.token()).json["isOnline"], true);

  ASSERT_EQ(
      post(QStringLiteral("/v1/presence/typing"),
           Json{{"chatId", chatId.toStdString()}, {"isTyping", true}, {"timeoutMs", 3000}}, anna.token())
          .status,
      200);
  // Waits on Boris's second device, while the presence event above was read from his first.
  auto typing = boris.devices[1].socket->waitForEvent(QStringLiteral("typing"));
  ASSERT_TRUE(typing);
  EXPECT_EQ(stringValue((*typing)["payload"]["userId"]), anna.id);
  // Typing goes to the peer and is not echoed to the sender's other device.
  EXPECT_FALSE(gotEvent(anna.devices[1], QStringLiteral("typing")));
}

TEST_F(ContentTest, SettingsMergeShallowlyAndBlocksList) {
  const QString path = QStringLiteral("/v1/auth/app-settings");
  client->send("PATCH", path, Json{{"themePalette", "green"}, {"chatBackgroundRef", "fileId:f1"}},
               anna.token());
  // Sends push alone. The two keys from the first patch must survive it, which a patch that
  // replaced the whole object would fail.
  client->send("PATCH", path, Json{{"push", {{"notifyCalls", false}}}}, anna.token());
  Json settings = get(path, anna.token()).json["settings"];
  EXPECT_EQ(settings["themePalette"], "green");
  EXPECT_EQ(settings["chatBackgroundRef"], "fileId:f1") << "absent leaves it";
  // Null differs from leaving the key out: an absent key keeps its old value, while null
  // overwrites it and stays in the settings as an explicit null.
  client->send("PATCH", path, Json{{"chatBackgroundRef", nullptr}}, anna.token());
  settings = get(path, anna.token()).json["settings"];
  EXPECT_TRUE(settings.contains("chatBackgroundRef") && settings["chatBackgroundRef"].is_null());

  ASSERT_EQ(post(QStringLiteral("/v1/auth/blocks"), Json{{"phone", boris.phone.toStdString()}}, anna.token())
                .status,
            200);
  const Json blocked = get(QStringLiteral("/v1/auth/blocks"), anna.token()).json["blocked"];
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(stringValue(blocked[0]["id"]), boris.id);
  // Anna did the blocking and Boris, the blocked one, is turned away when he tries to open the
  // chat.
  EXPECT_EQ(errorCode(post(QStringLiteral("/v1/chats/direct"), Json{{"phone", anna.phone.toStdString()}},
                           boris.token())),
            "cannot_open_chat_due_to_block");
  // The block was added by phone number but is removed by user id.
  client->send("DELETE", QStringLiteral("/v1/auth/blocks/") + boris.id, std::nullopt, anna.token());
  EXPECT_EQ(get(QStringLiteral("/v1/auth/blocks"), anna.token()).json["blocked"].size(), 0u);
}

TEST_F(ContentTest, BadInputIsAnswered4xx) {
  // A real chat that Anna belongs to, so the message cases fail on their own bad field and not on
  // access.
  const QString chatId = directChat();
  struct Case {
    QByteArray method;
    QString path;
    QByteArray body;
    int status;
  };
  const QString messages = QStringLiteral("/v1/chats/%1/messages").arg(chatId);
  // Malformed JSON, wrong types and values outside the allowed set give 400, and well-formed
  // references to things that do not exist give 404. PUT on /v1/chats is a known path with the
  // wrong method, so it gets 405, unlike the unknown route.
  const Case cases[] = {
      {"POST", messages, R"({"ciphertext": 5})", 400},
      {"POST", messages, R"({"ciphertext": "x", "id": "../../etc"})", 400},
      {"POST", messages, "{", 400},
      {"POST", QStringLiteral("/v1/chats/direct_nope/messages"), R"({"ciphertext": "x"})", 404},
      {"GET", messages + QStringLiteral("?since=soon"), "", 400},
      {"PATCH", messages + QStringLiteral("/missing"), R"({"ciphertext": "x"})", 404},
      {"DELETE", messages + QStringLiteral("/missing?mode=all"), "", 404},
      {"POST", QStringLiteral("/v1/chats/groups"), R"({"title": ""})", 400},
      {"POST", QStringLiteral("/v1/chats/groups"), R"({"title": "t", "memberPhones": "+7999"})", 400},
      {"POST", QStringLiteral("/v1/files/presign-upload"), R"({"purpose": "virus", "sizeBytes": 1})", 400},
      {"POST", QStringLiteral("/v1/files/presign-upload"), R"({"purpose": "story", "sizeBytes": -1})", 400},
      {"POST", QStringLiteral("/v1/files/presign-download"), R"({"fileId": "f_missing"})", 404},
      {"PUT", QStringLiteral("/v1/crypto/prekeys/bundle"), R"({"registrationId": 1})", 400},
      {"GET", QStringLiteral("/v1/crypto/prekeys/bundle/u_x/d_x"), "", 404},
      {"POST", QStringLiteral("/v1/presence/online"), R"({"isOnline": "yes"})", 400},
      {"POST", QStringLiteral("/v1/presence/typing"), R"({"chatId": "group_none"})", 404},
      {"PATCH", QStringLiteral("/v1/auth/profile"), R"({"phoneVisibility": "friends"})", 400},
      {"POST", QStringLiteral("/v1/stories"), R"({"contentType": "text", "visibilityDuration": "forever"})",
       400},
      {"POST", QStringLiteral("/v1/auth/contacts/lookup"), R"({"phones": [1, 2]})", 400},
      {"GET", QStringLiteral("/v1/auth/users/u_nobody"), "", 404},
      {"PUT", QStringLiteral("/v1/chats"), "{}", 405},
      {"GET", QStringLiteral("/v1/unknown/route"), "", 404},
      {"POST", QStringLiteral("/v1/calls/c1/hangup"), "{}", 404},
  };
  for (const Case& c : cases) {
    // Sent with the JSON content type and a valid token, so neither a 415 nor a 401 can hide the
    // answer being tested.
    const Reply reply = client->sendRaw(c.method, c.path, c.body, "application/json", anna.token());
    EXPECT_EQ(reply.status, c.status)
        << c.method.toStdString() << " " << c.path.toStdString() << " " << reply.body.toStdString();
    // Clients rely on a JSON object with an error field, so the body is checked for each refusal
    // along with the status.
    EXPECT_TRUE(reply.json.is_object() && reply.json.contains("error")) << reply.body.toStdString();
  }
  // GET and DELETE with a JSON content type and no body are fine.
  EXPECT_EQ(get(QStringLiteral("/v1/calls/history"), anna.token()).json["calls"], Json::array());
}

}  // namespace
}  // namespace lumex::testserver::test
