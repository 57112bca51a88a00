// Account routes beyond sign-in: e-mail change, contacts, devices, presence
// on socket changes, account deletion.

#include "loopback_client.h"

namespace lumex::testserver::test {
namespace {

// The tests count on Anna having exactly two devices and on open sockets for both users.
class AccountTest : public TwoUsersFixture {};

// The steps build on each other: the request mails a code, a wrong code is refused without using
// up the right one, and the confirmed address then serves for the two refusals at the end.
TEST_F(AccountTest, EmailChangeNeedsTheMailedCode) {
  const Reply asked =
      post(QStringLiteral("/v1/auth/email/request"), Json{{"email", "anna@example.org"}}, anna.token());
  ASSERT_EQ(asked.status, 200) << asked.body.toStdString();
  EXPECT_EQ(asked.json["emailMasked"], "a***@example.org");
  // The plus of the number is written %2B, since a bare plus in a query can be read as a space.
  const Reply read = control("GET", QStringLiteral("/__test/auth/last-email-code?phone=%2B79990000001"));
  const QString code = stringValue(read.json["code"]);
  ASSERT_EQ(code, server->lastEmailCode(anna.phone).value_or(QString()));

  // The wrong code is "00000" unless that happens to be the real one, then "11111", so this never
  // confirms by chance.
  EXPECT_EQ(errorCode(post(QStringLiteral("/v1/auth/email/confirm"),
                           Json{{"email", "anna@example.org"}, {"code", code == "00000" ? "11111" : "00000"}},
                           anna.token())),
            "invalid_or_expired_code");
  const Reply confirmed =
      post(QStringLiteral("/v1/auth/email/confirm"),
           Json{{"email", "anna@example.org"}, {"code", code.toStdString()}}, anna.token());
  EXPECT_EQ(confirmed.json["user"]["email"], "anna@example.org");
  // The address is now Anna's, so one request gets two different refusals: "same_email" for her,
  // "email_taken" for Boris.
  EXPECT_EQ(errorCode(post(QStringLiteral("/v1/auth/email/request"), Json{{"email", "anna@example.org"}},
                           anna.token())),
            "same_email");
  EXPECT_EQ(errorCode(post(QStringLiteral("/v1/auth/email/request"), Json{{"email", "anna@example.org"}},
                           boris.token())),
            "email_taken");
}

TEST_F(AccountTest, ContactBookAndLookup) {
  EXPECT_EQ(get(QStringLiteral("/v1/auth/contacts/book"), anna.token()).json["contacts"], Json::array());
  // One entry has a registered number and a name, the other an unknown number and no name. The
  // answer below marks who is in the app and falls back to the number where the name is absent.
  ASSERT_EQ(
      control("PUT", QStringLiteral("/__test/contact-book"),
              Json{{"phone", anna.phone.toStdString()},
                   {"contacts",
                    {{{"phone", boris.phone.toStdString()}, {"name", "Боря"}}, {{"phone", "+79990005555"}}}}})
          .status,
      200);
  const Reply book = get(QStringLiteral("/v1/auth/contacts/book"), anna.token());
  EXPECT_EQ(book.json["source"], "first_device");
  const Json contacts = book.json["contacts"];
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0]["isInApp"], true);
  EXPECT_EQ(stringValue(contacts[0]["userId"]), boris.id);
  EXPECT_EQ(contacts[0]["name"], "Боря");
  EXPECT_EQ(contacts[1]["isInApp"], false);
  EXPECT_EQ(contacts[1]["name"], "+79990005555");

  // Three numbers go in and one match comes back: the unregistered number and the caller's own are
  // left out.
  const Reply lookup = post(
      QStringLiteral("/v1/auth/contacts/lookup"),
      Json{{"phones", {boris.phone.toStdString(), "+79990005555", anna.phone.toStdString()}}}, anna.token());
  ASSERT_EQ(lookup.json["matches"].size(), 1u);
  EXPECT_EQ(stringValue(lookup.json["matches"][0]["id"]), boris.id);
  EXPECT_EQ(
      get(QStringLiteral("/v1/auth/users/by-phone/%2B79990000002"), anna.token()).json["user"]["displayName"],
      "Борис");
  EXPECT_EQ(get(QStringLiteral("/v1/auth/users/by-phone/%2B79990009999"), anna.token()).status, 404);
}

TEST_F(AccountTest, DevicesRenameAndRevokeAll) {
  // Anna's second device is renamed, so it can be told apart in the list and is the one lost to
  // "revoke-all" below.
  const QString path = QStringLiteral("/v1/devices/") + anna.devices[1].id;
  ASSERT_EQ(client->send("PATCH", path, Json{{"name", "Ноутбук"}}, anna.token()).status, 200);
  const Json devices = get(QStringLiteral("/v1/devices"), anna.token()).json["devices"];
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1]["name"], "Ноутбук");
  EXPECT_TRUE(devices[1].contains("createdAt"));
  // Another user's device is not found for Boris.
  EXPECT_EQ(client->send("DELETE", path, std::nullopt, boris.token()).status, 404);

  // Sent with the first device's token, which spares that device: of two devices one is revoked,
  // hence the count of 1 and the two different answers after it.
  const Reply all = post(QStringLiteral("/v1/devices/revoke-all"), Json::object(), anna.token(0));
  EXPECT_EQ(all.json["revokedCount"], 1);
  EXPECT_EQ(errorCode(get(QStringLiteral("/v1/devices"), anna.token(1))), "device_revoked");
  EXPECT_EQ(get(QStringLiteral("/v1/devices"), anna.token(0)).status, 200);
  // Answers 200 although this test registered no push token beforehand.
  EXPECT_EQ(
      client->send("DELETE", QStringLiteral("/v1/devices/push-token"), std::nullopt, anna.token(0)).status,
      200);
}

// Anna's presence belongs to the user and not to a device: it goes offline with her last socket
// and comes back with the first new one. The direct chat is made first because the presence event
// names the chat it is for.
TEST_F(AccountTest, PresenceFollowsTheSockets) {
  const QString chatId = directChat();
  anna.devices[0].socket.reset();
  EXPECT_FALSE(gotEvent(boris.devices[0], QStringLiteral("presence"))) << "Anna still has a socket";
  anna.devices[1].socket.reset();
  auto offline = boris.devices[0].socket->waitForEvent(QStringLiteral("presence"));
  // Has to stop the test here, since the lines below dereference the result.
  ASSERT_TRUE(offline);
  EXPECT_EQ((*offline)["payload"]["isOnline"], false);
  EXPECT_EQ(stringValue((*offline)["payload"]["chatId"]), chatId);
  EXPECT_TRUE((*offline)["payload"].contains("lastSeenAt"));

  // The constructor only starts the connection, so the test waits for it to open before expecting
  // Boris to hear of it.
  anna.devices[0].socket = std::make_unique<FrameSocket>(server->baseUrl(), anna.token());
  ASSERT_TRUE(anna.devices[0].socket->waitOpen());
  auto online = boris.devices[0].socket->waitForEvent(QStringLiteral("presence"));
  ASSERT_TRUE(online);
  EXPECT_EQ((*online)["payload"]["isOnline"], true);
}

// Anna's second device did not ask for the deletion, yet its token is refused as well. The chat
// outlives her for Boris, with its member count down from 2 to 1.
TEST_F(AccountTest, DeletedAccountLosesItsDevicesAndPhone) {
  const QString chatId = directChat();
  ASSERT_EQ(client->send("DELETE", QStringLiteral("/v1/auth/account"), std::nullopt, anna.token()).status,
            200);
  EXPECT_EQ(errorCode(get(QStringLiteral("/v1/auth/me"), anna.token(1))), "device_revoked");
  EXPECT_EQ(get(QStringLiteral("/v1/auth/users/by-phone/%2B79990000001"), boris.token()).status, 404);
  EXPECT_EQ(get(QStringLiteral("/v1/chats/") + chatId, boris.token()).json["chat"]["membersCount"], 1);
}

}  // namespace
}  // namespace lumex::testserver::test
