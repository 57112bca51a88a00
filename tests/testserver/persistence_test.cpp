// The data folder: a restarted server knows everything it knew, and clients
// signed in before go on with the same tokens.

#include <QTemporaryDir>

#include "loopback_client.h"
#include "testserver/server_core.h"

namespace lumex::testserver::test {
namespace {

// Starts a server on a temporary data folder, changes its state through HTTP requests, then
// destroys it and starts another on the same folder to see what was kept. The folder is the only
// link between the two servers, while the sessions held by the test keep the old ids and tokens.
// start() must come first in each test, and restart() swaps both server and client, so requests go
// through the current client. Two shorter tests check that a folder in use is refused and that a
// reset reaches the folder as well as memory.
const QString kAnna = QStringLiteral("+79990000001");
const QString kBoris = QStringLiteral("+79990000002");

class PersistenceTest : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros leave a function with a plain return. The client is
  // made only after the server has started, since it needs the base URL.
  void start() {
    TestServerOptions o;
    o.enableControl = true;
    // One phone signs in more than once within a test, so the limit on code requests is set well
    // above that.
    o.codeRequestsPerHour = 20;
    o.dataDir = dir.path();
    server = std::make_unique<TestServer>(o);
    ASSERT_TRUE(server->start()) << server->errorText().toStdString();
    client = std::make_unique<LoopbackClient>(server->baseUrl());
  }
  // The old server must be gone before another starts on the folder, because a folder in use is
  // refused. The client goes first, and start() makes a new one for the new server's URL.
  void restart() {
    client.reset();
    server.reset();
    start();
  }

  // Holds plain strings and nothing tied to a server object, so a session obtained before a
  // restart can be used after it.
  struct Session {
    QString userId;
    QString deviceId;
    QString token;
  };
  // Takes the code from the server object instead of the HTTP reply. Signing in again with the
  // same phone gives a further device of the same user, with a token of its own.
  Session signIn(const QString& phone, const char* name) {
    EXPECT_EQ(
        client->send("POST", QStringLiteral("/v1/auth/request-code"), Json{{"phone", phone.toStdString()}})
            .status,
        200);
    const Reply ok = client->send("POST", QStringLiteral("/v1/auth/verify"),
                                  Json{{"phone", phone.toStdString()},
                                       {"code", server->lastSignInCode(phone).value().toStdString()},
                                       {"deviceName", "Linux"},
                                       {"displayName", name}});
    EXPECT_EQ(ok.status, 200) << ok.body.toStdString();
    return {stringValue(ok.json["user"]["id"]), stringValue(ok.json["device"]["id"]),
            stringValue(ok.json["accessToken"])};
  }
  Reply call(const QByteArray& method, const QString& path, const Session& who,
             const std::optional<Json>& body = std::nullopt) {
    return client->send(method, path, body, who.token);
  }

  // Members are destroyed in reverse order, so client and server are gone before the folder is
  // removed.
  QTemporaryDir dir;
  std::unique_ptr<TestServer> server;
  std::unique_ptr<LoopbackClient> client;
};

Json bundle(int firstKeyId) {
  Json keys = Json::array();
  // Three consecutive ids: bundle(100) offers keys 100, 101 and 102.
  for (int i = 0; i < 3; ++i) keys.push_back({{"keyId", firstKeyId + i}, {"publicKey", "otk"}});
  return Json{{"registrationId", 7},
              {"identityKeyPublic", "identity"},
              {"identitySignKeyPublic", "sign"},
              {"signedPreKey", {{"keyId", 1}, {"publicKey", "spk"}, {"signature", "sig"}}},
              {"oneTimePreKeys", keys}};
}

TEST_F(PersistenceTest, ARestartKeepsSignedInClientsWorking) {
  start();
  const Session anna = signIn(kAnna, "Анна");
  const Session boris = signIn(kBoris, "Борис");
  const Session annaOther = signIn(kAnna, "Анна");
  ASSERT_EQ(call("PUT", QStringLiteral("/v1/crypto/prekeys/bundle"), anna, bundle(100)).status, 200);
  const QString bundlePath =
      QStringLiteral("/v1/crypto/prekeys/bundle/%1/%2").arg(anna.userId, anna.deviceId);
  // Takes key 100 before the restart, so the pool has a position to remember. Afterwards the next
  // key must be 101; a second 100 would mean a one-time key was handed out twice.
  ASSERT_EQ(call("GET", bundlePath, boris).json["bundle"]["oneTimePreKey"]["keyId"], 100);
  const QString chatId = stringValue(
      call("POST", QStringLiteral("/v1/chats/direct"), anna, Json{{"phone", kBoris.toStdString()}})
          .json["chat"]["id"]);
  const QString messages = QStringLiteral("/v1/chats/%1/messages").arg(chatId);
  ASSERT_EQ(call("POST", messages, anna, Json{{"id", "m1"}, {"ciphertext", "box"}}).status, 200);
  ASSERT_EQ(call("POST", messages + QStringLiteral("/m1/status"), boris, Json{{"status", "read"}}).status,
            200);
  ASSERT_EQ(call("PATCH", messages + QStringLiteral("/m1/reactions"), boris, Json{{"emoji", "👍"}}).status,
            200);
  ASSERT_EQ(
      call("PATCH", QStringLiteral("/v1/auth/app-settings"), anna, Json{{"themePalette", "green"}}).status,
      200);
  const Reply presign = call("POST", QStringLiteral("/v1/files/presign-upload"), anna,
                             Json{{"purpose", "profile_avatar"}, {"fileType", "image"}, {"sizeBytes", 4}});
  const QString fileId = stringValue(presign.json["fileId"]);
  // The body is four bytes long, matching the sizeBytes announced in the presign request.
  ASSERT_EQ(
      client->sendRaw("PUT", stringValue(presign.json["upload"]["url"]), "blob", "image/png", anna.token)
          .status,
      200);
  // Anna's first session revokes her second one, so that a revoked device is among the things to
  // be kept.
  ASSERT_EQ(call("DELETE", QStringLiteral("/v1/devices/%1").arg(annaOther.deviceId), anna).status, 200);
  const QString lastCreatedAt = stringValue(call("GET", messages, anna).json["messages"][0]["createdAt"]);
  // Each request wrote what it changed: comparing every record finds
  // nothing left to write.
  ASSERT_TRUE(server->core().database->save(server->core().store, true));
  // A count above zero would mean that some request changed the store without writing that change.
  EXPECT_EQ(server->core().database->lastRecordWrites(), 0);

  restart();

  // Tokens, profile and settings.
  const Reply me = call("GET", QStringLiteral("/v1/auth/me"), anna);
  ASSERT_EQ(me.status, 200) << me.body.toStdString();
  EXPECT_EQ(me.json["user"]["displayName"], "Анна");
  EXPECT_EQ(call("GET", QStringLiteral("/v1/auth/app-settings"), anna).json["settings"]["themePalette"],
            "green");
  // The error must still say that the device was revoked: the server has to remember the
  // revocation, not just fail to know the token.
  EXPECT_EQ(errorCode(call("GET", QStringLiteral("/v1/auth/me"), annaOther)), "device_revoked");
  // Chats, messages, receipts, reactions.
  const Json chats = call("GET", QStringLiteral("/v1/chats"), boris).json["chats"];
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(stringValue(chats[0]["id"]), chatId);
  const Json stored = call("GET", messages, boris).json["messages"];
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["ciphertext"], "box");
  EXPECT_EQ(stringValue(stored[0]["readBy"][0]["userId"]), boris.userId);
  EXPECT_EQ(stored[0]["reactions"], Json({{"👍", {boris.userId.toStdString()}}}));
  // Pre-keys: the pool goes on where it was.
  EXPECT_EQ(call("GET", QStringLiteral("/v1/crypto/prekeys/status"), anna).json["status"]["hasIdentity"],
            true);
  EXPECT_EQ(call("GET", bundlePath, boris).json["bundle"]["oneTimePreKey"]["keyId"], 101);
  // The sync log and its cursor.
  const Json items = call("GET", QStringLiteral("/v1/chats/sync/pull"), boris).json["items"];
  ASSERT_FALSE(items.empty());
  // The cursor is the newest item's time as read after the restart, and nothing may come after it.
  EXPECT_EQ(call("GET", QStringLiteral("/v1/chats/sync/pull?since=") + stringValue(items.back()["createdAt"]),
                 boris)
                .json["items"]
                .size(),
            0u);
  // Files.
  const Reply grant = call("POST", QStringLiteral("/v1/files/presign-download"), boris,
                           Json{{"fileId", fileId.toStdString()}});
  EXPECT_EQ(client->send("GET", stringValue(grant.json["download"]["url"]), std::nullopt, boris.token).body,
            "blob");
  // Realtime with the old token, and time goes on forward.
  FrameSocket socket(server->baseUrl(), anna.token);
  EXPECT_TRUE(socket.waitOpen());
  ASSERT_EQ(call("POST", messages, boris, Json{{"id", "m2"}, {"ciphertext", "box"}}).status, 200);
  const Json after = call("GET", messages, anna).json["messages"];
  ASSERT_EQ(after.size(), 2u);
  // These are timestamps in one fixed format, so comparing them as text compares the times. A
  // clock that fell back would put new messages before cursors that clients already hold.
  EXPECT_GT(stringValue(after[1]["createdAt"]), lastCreatedAt);
}

TEST_F(PersistenceTest, OneServerPerDataFolder) {
  start();
  TestServerOptions o;
  o.dataDir = dir.path();
  // Built on the same folder while the fixture's server is still running, so it is start() that
  // has to fail and say why.
  TestServer second(o);
  EXPECT_FALSE(second.start());
  EXPECT_TRUE(second.errorText().contains(QStringLiteral("in use"))) << second.errorText().toStdString();
}

TEST_F(PersistenceTest, ResetEmptiesTheFolderToo) {
  start();
  const Session anna = signIn(kAnna, "Анна");
  ASSERT_EQ(client->send("POST", QStringLiteral("/__test/reset")).status, 200);
  // Without the restart this would only show that memory was emptied. Had the folder kept its
  // records, Anna's token would work again.
  restart();
  EXPECT_EQ(call("GET", QStringLiteral("/v1/auth/me"), anna).status, 401);
  // The echo bot is always there.
  const Session boris = signIn(kBoris, "Борис");
  // The single bot is there although the reset wiped the data, so it does not depend on what was
  // stored before.
  EXPECT_EQ(call("GET", QStringLiteral("/v1/bots"), boris).json["bots"].size(), 1u);
}

}  // namespace
}  // namespace lumex::testserver::test
