// Answers that follow who may do or see what: phone privacy, channel posting,
// leaving, and the self-deleting sign-in code message.

#include "loopback_client.h"

namespace lumex::testserver::test {
namespace {

class AnswersTest : public TwoUsersFixture {
 protected:
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but
  // carries on.
  void setVisibility(const SignedInUser& user, const char* visibility) {
    ASSERT_EQ(client
                  ->send("PATCH", QStringLiteral("/v1/auth/profile"), Json{{"phoneVisibility", visibility}},
                         user.token())
                  .status,
              200);
  }
  // The payload of the newest sync frame with this event the device has had.
  Json lastEvent(SignedInDevice& device, const char* event) {
    // The event name is read from inside the payload, and the search runs from the newest frame
    // back. `value` throws on anything but an object, hence the check before it. With no match the
    // answer is an empty object, so callers can still use `value` with a default.
    settle(device);
    const auto& frames = device.socket->frames();
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      const Json* payload = member(*it, "payload");
      if (payload && payload->is_object() && payload->value("event", "") == event) return *payload;
    }
    return Json::object();
  }
  // Looks the chat up in the user's own list, so it shows what that user is given. Null when the
  // chat is not listed.
  Json chatOf(const SignedInUser& user, const QString& chatId) {
    const Reply listed = get(QStringLiteral("/v1/chats"), user.token());
    for (const Json& chat : listed.json["chats"]) {
      if (stringValue(chat["id"]) == chatId) return chat;
    }
    return Json();
  }
};

// Each row sets Anna's visibility and contact book, then checks that look-up by number, profile by
// id and contact look-up agree on whether Boris may see her number.
TEST_F(AnswersTest, PhoneVisibilityGovernsLookUps) {
  const QString byPhone = QStringLiteral("/v1/auth/users/by-phone/%2B79990000001");
  const QString byId = QStringLiteral("/v1/auth/users/") + anna.id;
  struct Case {
    const char* visibility;
    bool borisInAnnasBook;
    bool found;
  };
  // "contacts" means the owner's book, not the searcher's: rows two and three differ only in
  // whether Anna has Boris in hers. The last row shows that "nobody" wins over the book.
  const Case cases[] = {
      {"all", false, true},
      {"contacts", false, false},
      {"contacts", true, true},
      {"nobody", true, false},
  };
  for (const Case& c : cases) {
    setVisibility(anna, c.visibility);
    // Written anew for each row, as an empty list where Boris is absent, so no row depends on the
    // book left by the one before.
    const Json contacts =
        c.borisInAnnasBook ? Json::array({{{"phone", boris.phone.toStdString()}}}) : Json::array();
    ASSERT_EQ(control("PUT", QStringLiteral("/__test/contact-book"),
                      Json{{"userId", anna.id.toStdString()}, {"contacts", contacts}})
                  .status,
              200);
    const Reply found = get(byPhone, boris.token());
    EXPECT_EQ(found.status, c.found ? 200 : 404) << c.visibility << " " << c.borisInAnnasBook;
    // The profile itself stays reachable by id in every row; a hidden number only empties its
    // phone field.
    const Reply profile = get(byId, boris.token());
    EXPECT_EQ(profile.status, 200);
    EXPECT_EQ(stringValue(profile.json["user"]["phone"]), c.found ? anna.phone : QString()) << c.visibility;
    const Reply lookup = post(QStringLiteral("/v1/auth/contacts/lookup"),
                              Json{{"phones", {anna.phone.toStdString()}}}, boris.token());
    EXPECT_EQ(lookup.json["matches"].size(), c.found ? 1u : 0u) << c.visibility;
    // The owner always sees their own number.
    EXPECT_EQ(stringValue(get(byId, anna.token()).json["user"]["phone"]), anna.phone);
  }
  // Hidden numbers open no chat either; sharing a chat makes "contacts" see it.
  const Json direct{{"phone", anna.phone.toStdString()}};
  // The last row left Anna at "nobody", so knowing her number gives Boris the same 404 as a number
  // without a user.
  EXPECT_EQ(post(QStringLiteral("/v1/chats/direct"), direct, boris.token()).status, 404);
  const Reply group =
      post(QStringLiteral("/v1/chats/groups"),
           Json{{"title", "Семья"}, {"memberPhones", {boris.phone.toStdString()}}}, anna.token());
  ASSERT_EQ(group.status, 200);
  setVisibility(anna, "contacts");
  EXPECT_EQ(post(QStringLiteral("/v1/chats/direct"), direct, boris.token()).status, 200);
}

// Anna may post because she created the channel; Boris is a plain member.
TEST_F(AnswersTest, OnlyChannelAdminsPost) {
  const Reply created =
      post(QStringLiteral("/v1/chats/channels"),
           Json{{"title", "Новости"}, {"memberPhones", {boris.phone.toStdString()}}}, anna.token());
  ASSERT_EQ(created.status, 200);
  const QString chatId = stringValue(created.json["chat"]["id"]);
  EXPECT_EQ(postMessage(anna, 0, chatId, QStringLiteral("c1"), QStringLiteral("post")).status, 200);
  const Reply refused = postMessage(boris, 0, chatId, QStringLiteral("c2"), QStringLiteral("reply"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(errorCode(refused), "not_chat_admin");
  // One stored message proves that the refused post left nothing behind, and that creating the
  // channel stored no message of its own.
  EXPECT_EQ(server->storedMessages(chatId).size(), 1u);
}

// The device that asks to leave already has its answer from the request, so the event goes to
// Boris's other device and to Anna but not back to the asking one.
TEST_F(AnswersTest, LeavingTellsTheLeaversOtherDevices) {
  const Reply created =
      post(QStringLiteral("/v1/chats/groups"),
           Json{{"title", "Семья"}, {"memberPhones", {boris.phone.toStdString()}}}, anna.token());
  const QString chatId = stringValue(created.json["chat"]["id"]);
  ASSERT_EQ(
      post(QStringLiteral("/v1/chats/groups/%1/leave").arg(chatId), Json::object(), boris.token(0)).status,
      200);
  // Both the event and the chat id must match, so news of another chat cannot satisfy the wait.
  const auto left = boris.devices[1].socket->waitFor([&](const Json& f) {
    const Json* payload = member(f, "payload");
    return payload && payload->value("event", "") == "group_member_left" &&
           payload->value("chatId", "") == chatId.toStdString();
  });
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["payload"]["userId"], boris.id.toStdString());
  EXPECT_TRUE(gotEvent(anna.devices[0], QStringLiteral("group_member_left")));
  EXPECT_FALSE(gotEvent(boris.devices[0], QStringLiteral("group_member_left")));
}

// A user who is already signed in gets the code as a chat message too. The test takes such
// messages through three ends: code used, code replaced by a newer one, code expired.
TEST_F(AnswersTest, SignInCodeMessageDeletesItself) {
  const QString code = requestCode(anna.phone);
  // The announcement supplies the chat and message ids that the checks below use to find the same
  // message in the chat list and in the store.
  const Json announced = lastEvent(anna.devices[0], "new_message");
  const QString chatId = stringValue(announced["chatId"]);
  const std::string messageId = announced.value("messageId", "");
  const Json chat = chatOf(anna, chatId);
  EXPECT_EQ(stringValue(chat["title"]), QStringLiteral("Коды подтверждения"));
  bool fromBot = false;
  for (const Json& m : chat["members"]) fromBot |= m.value("isBot", false);
  EXPECT_TRUE(fromBot) << "plain text comes only from bots";
  const Json message = server->storedMessages(chatId).back();
  EXPECT_EQ(message["id"], messageId);
  EXPECT_EQ(message["algorithm"], "bot-plain-utf8-v1");
  // The algorithm checked above carries plain text, so the code can be searched for in
  // `ciphertext` directly.
  EXPECT_TRUE(stringValue(message["ciphertext"]).contains(code));
  // The service account is no bot to chat with.
  EXPECT_EQ(get(QStringLiteral("/v1/bots"), anna.token()).json["bots"].size(), 1u);

  // Used: deleted for everybody.
  ASSERT_EQ(verify(anna.phone, code).status, 200);
  // Read on the second device, while the announcement was read on the first: the deletion reaches
  // both. The message keeps its place in the store and only its content is emptied.
  EXPECT_EQ(lastEvent(anna.devices[1], "message_deleted_for_all").value("messageId", ""), messageId);
  EXPECT_EQ(server->storedMessages(chatId).back()["ciphertext"], "");

  // Replaced by a newer code, or expired: deleted as well.
  requestCode(boris.phone);
  const std::string first = lastEvent(boris.devices[0], "new_message").value("messageId", "");
  requestCode(boris.phone);
  const std::string second = lastEvent(boris.devices[0], "new_message").value("messageId", "");
  // Needed for the checks that follow: with equal ids, the deletion of the first message could not
  // be told from that of the second.
  EXPECT_NE(first, second);
  EXPECT_EQ(lastEvent(boris.devices[0], "message_deleted_for_all").value("messageId", ""), first);
  // 20 * 60 + 1 = 1201 seconds, one past the twenty minutes after which a code has run out.
  server->advanceClock(20 * 60 + 1);
  get(QStringLiteral("/v1/auth/me"), boris.token());
  EXPECT_EQ(lastEvent(boris.devices[0], "message_deleted_for_all").value("messageId", ""), second);
}

}  // namespace
}  // namespace lumex::testserver::test
