// Two users with two devices each: keys, a direct chat, fan-out, receipts,
// edits and the sync log, over real HTTP and sockets.

#include <QUrl>

#include "loopback_client.h"

namespace lumex::testserver::test {
namespace {

// Drives a running test server the way two signed-in users would: requests go out over HTTP, and
// the checks read the replies, the events arriving on each device's socket and, in places, the
// server's own store or its control routes. Most tests first call directChat(), because the
// message routes need its chat id, and then post as Anna and look at the result as Boris. Steps
// within a test build on each other, so keys taken, messages posted and events already read shape
// what later lines expect. bundleBody() makes the pre-key upload, numbering its one-time keys
// upward from firstKey.
Json bundleBody(const QString& identity, int firstKey, int keyCount) {
  Json keys = Json::array();
  for (int i = 0; i < keyCount; ++i) {
    keys.push_back(
        {{"keyId", firstKey + i}, {"publicKey", QStringLiteral("otk-%1").arg(firstKey + i).toStdString()}});
  }
  return Json{{"registrationId", 4242},
              {"identityKeyPublic", identity.toStdString()},
              {"identitySignKeyPublic", "sign-" + identity.toStdString()},
              {"signedPreKey", {{"keyId", 1}, {"publicKey", "spk"}, {"signature", "sig"}}},
              {"oneTimePreKeys", keys}};
}

// Adds no members; it gives the tests below a suite name of their own.
class MessagingTest : public TwoUsersFixture {};

TEST_F(MessagingTest, PreKeysAreServedAndOneTimeKeysHandedOutOnce) {
  const QString annaDevice = anna.devices[0].id;
  // The token stands for one device, so the status route needs no device id: the reply must name
  // the first of Anna's devices.
  const Reply before = get(QStringLiteral("/v1/crypto/prekeys/status"), anna.token());
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(stringValue(before.json["status"]["deviceId"]), annaDevice);
  EXPECT_EQ(before.json["status"]["hasIdentity"], false);
  // The path names both user and device, since each device has its own bundle. Until that device
  // uploads one, a peer gets an error rather than an empty bundle.
  const QString bundlePath = QStringLiteral("/v1/crypto/prekeys/bundle/%1/%2").arg(anna.id, annaDevice);
  EXPECT_EQ(errorCode(get(bundlePath, boris.token())), "prekey_bundle_not_found");

  // Keys 1 and 2 go up with signed pre-key 1, which is what the two status checks below count on.
  const Reply uploaded =
      client->send("PUT", QStringLiteral("/v1/crypto/prekeys/bundle"), bundleBody("idA", 1, 2), anna.token());
  ASSERT_EQ(uploaded.status, 200) << uploaded.body.toStdString();
  EXPECT_EQ(uploaded.json["status"]["availableOneTimePreKeys"], 2);
  EXPECT_EQ(uploaded.json["status"]["activeSignedPreKeyId"], 1);

  // Each fetch takes one key; an empty pool still answers the bundle.
  for (int expected : {1, 2, 0}) {
    // The zero in the list stands for an emptied pool: the first fetch takes key 1, the second key
    // 2, and the third finds none.
    const Reply fetched = get(bundlePath, boris.token());
    ASSERT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.json["bundle"]["identitySignKeyPublic"], "sign-idA");
    if (expected) {
      EXPECT_EQ(fetched.json["bundle"]["oneTimePreKey"]["keyId"], expected);
    } else {
      // With no key left the field must be absent altogether, not null or zero.
      EXPECT_FALSE(fetched.json["bundle"].contains("oneTimePreKey"));
    }
  }
  // Same identity again: keys are added; a new identity replaces the pool and
  // tells the peers.
  client->send("PUT", QStringLiteral("/v1/crypto/prekeys/bundle"), bundleBody("idA", 3, 2), anna.token());
  // Keys 1 and 2 were used up by the fetches above, so adding 3 and 4 leaves exactly these two.
  // The control route is asked because fetching the bundle would itself take a key.
  EXPECT_EQ(control("GET", QStringLiteral("/__test/prekeys?deviceId=") + annaDevice).json["oneTimePreKeyIds"],
            Json::array({3, 4}));
  // The chat has to exist before the identity changes: it is what links Boris to Anna in this
  // test, and he is expected to hear of the change.
  directChat();
  client->send("PUT", QStringLiteral("/v1/crypto/prekeys/bundle"), bundleBody("idA2", 10, 1), anna.token());
  // Had the new keys merely been added, the pool would read 3, 4, 10. Keys 3 and 4 belonged to the
  // old identity and must not be handed out under the new one.
  EXPECT_EQ(control("GET", QStringLiteral("/__test/prekeys?deviceId=") + annaDevice).json["oneTimePreKeyIds"],
            Json::array({10}));
  auto rotated = boris.devices[1].socket->waitForEvent(QStringLiteral("crypto.peer_identity_rotated"));
  ASSERT_TRUE(rotated);
  EXPECT_EQ(stringValue((*rotated)["payload"]["peerDeviceId"]), annaDevice);
  EXPECT_EQ((*rotated)["payload"]["identityKeyPublic"], "idA2");

  // Looking up the identity takes no one-time key. Anna's second device never uploaded a bundle,
  // so the same lookup for it gives 404.
  const Reply identity =
      get(QStringLiteral("/v1/crypto/identity/%1/%2").arg(anna.id, annaDevice), boris.token());
  EXPECT_EQ(identity.json["identity"]["identityKeyPublic"], "idA2");
  EXPECT_EQ(
      get(QStringLiteral("/v1/crypto/identity/%1/%2").arg(anna.id, anna.devices[1].id), boris.token()).status,
      404);

  // Device ids in sign-in order; a revoked device and its keys are gone.
  const QString idsPath = QStringLiteral("/v1/crypto/users/%1/device-ids").arg(anna.id);
  EXPECT_EQ(get(idsPath, boris.token()).json["deviceIds"],
            Json::array({annaDevice.toStdString(), anna.devices[1].id.toStdString()}));
  // The second device revokes the first, hence token(1). Nothing after this line may use the first
  // device's token, and the bundle that was served earlier must now give 404.
  client->send("DELETE", QStringLiteral("/v1/devices/") + annaDevice, std::nullopt, anna.token(1));
  EXPECT_EQ(get(idsPath, boris.token()).json["deviceIds"], Json::array({anna.devices[1].id.toStdString()}));
  EXPECT_EQ(get(bundlePath, boris.token()).status, 404);
}

TEST_F(MessagingTest, DirectChatIsOnePerPair) {
  const QString chatId = directChat();
  EXPECT_TRUE(chatId.startsWith(QLatin1String("direct_")));
  // Opening the chat again answers the existing id, and so does Boris opening it from his side
  // with Anna's phone. The chat belongs to the pair, whoever asks first.
  EXPECT_EQ(directChat(), chatId);
  const Reply fromBoris =
      post(QStringLiteral("/v1/chats/direct"), Json{{"phone", anna.phone.toStdString()}}, boris.token());
  EXPECT_EQ(stringValue(fromBoris.json["chat"]["id"]), chatId);
  // By user id only a bot: people are reached by phone, under their privacy.
  const Reply byId =
      post(QStringLiteral("/v1/chats/direct"), Json{{"userId", anna.id.toStdString()}}, boris.token());
  EXPECT_EQ(byId.status, 404);
  EXPECT_EQ(errorCode(byId), "bot_not_found");
  const Json members = fromBoris.json["chat"]["members"];
  // The size is asserted before the loop, since an empty list would let the phone checks pass
  // without looking at anything.
  ASSERT_EQ(members.size(), 2u);
  for (const Json& m : members) EXPECT_FALSE(stringValue(m["phone"]).isEmpty());
  // Anna giving her own phone is a separate error from a phone that belongs to nobody, which the
  // next check covers.
  EXPECT_EQ(errorCode(post(QStringLiteral("/v1/chats/direct"), Json{{"phone", anna.phone.toStdString()}},
                           anna.token())),
            "cannot_create_direct_with_self");
  EXPECT_EQ(
      errorCode(post(QStringLiteral("/v1/chats/direct"), Json{{"phone", "+79990009999"}}, anna.token())),
      "user_by_phone_not_found");
  // Besides the direct chat Boris has only his "Коды подтверждения" chat.
  const Json chats = get(QStringLiteral("/v1/chats"), boris.token()).json["chats"];
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(stringValue(chats[0]["title"]), QStringLiteral("Коды подтверждения"));
  EXPECT_EQ(stringValue(chats[1]["id"]), chatId);
}

TEST_F(MessagingTest, NewMessageReachesEveryDeviceButTheSender) {
  const QString chatId = directChat();
  // The client picks the message id. That is what lets a repeated post be recognised further down.
  const QString id = QStringLiteral("6f1c2d4e-0000-4000-8000-000000000001");
  // The ciphertext is itself JSON text, so the later comparison also shows that the server hands
  // it back as the same string instead of parsing it.
  const Reply sent = postMessage(anna, 0, chatId, id, QStringLiteral("{\"md\":1}"));
  ASSERT_EQ(sent.status, 200) << sent.body.toStdString();
  EXPECT_EQ(stringValue(sent.json["message"]["id"]), id);
  EXPECT_EQ(stringValue(sent.json["message"]["senderUserId"]), anna.id);

  // Anna's other device is a recipient too: it has to show what she sent from the first one. The
  // sending device gets the message in the reply to its post, so it must see no event.
  EXPECT_TRUE(gotEvent(anna.devices[1], QStringLiteral("new_message"), id));
  EXPECT_TRUE(gotEvent(boris.devices[0], QStringLiteral("new_message"), id));
  EXPECT_TRUE(gotEvent(boris.devices[1], QStringLiteral("new_message"), id));
  EXPECT_FALSE(gotEvent(anna.devices[0], QStringLiteral("new_message"), id));

  // A retry with the same id gets the stored message, not a second one.
  const Reply retry = postMessage(anna, 0, chatId, id, QStringLiteral("{\"md\":1}"));
  EXPECT_EQ(retry.status, 200);
  EXPECT_EQ(server->storedMessages(chatId).size(), 1u);
  // Reusing an id counts as a retry only for the sender who stored it. From Boris the same id is a
  // clash and is refused.
  EXPECT_EQ(errorCode(postMessage(boris, 0, chatId, id, QStringLiteral("x"))), "message_id_taken");

  // The ids parameter is a comma-separated list. An id that matches nothing is left out of the
  // result and does not fail the request.
  const Reply byId =
      get(QStringLiteral("/v1/chats/%1/messages?ids=%2,unknown").arg(chatId, id), boris.token());
  ASSERT_EQ(byId.json["messages"].size(), 1u);
  const Json& m = byId.json["messages"][0];
  EXPECT_EQ(m["ciphertext"], "{\"md\":1}");
  EXPECT_EQ(m["algorithm"], "signal-ratchet-v1");
  EXPECT_TRUE(stringValue(m["createdAt"]).endsWith(QLatin1Char('Z')));
}

TEST_F(MessagingTest, KeyDistributionGoesOnlyToItsDevice) {
  const QString chatId = directChat();
  // For a key distribution message, keyId carries the address: user id, underscore, device id. It
  // narrows delivery from the whole chat to that single device.
  const QString target = boris.id + QLatin1Char('_') + boris.devices[1].id;
  const QString id = QStringLiteral("kd-1");
  ASSERT_EQ(postMessage(anna, 0, chatId, id, QStringLiteral("box"),
                        Json{{"messageType", "key_distribution"}, {"keyId", target.toStdString()}})
                .status,
            200);
  EXPECT_TRUE(gotEvent(boris.devices[1], QStringLiteral("new_message"), id));
  EXPECT_FALSE(gotEvent(boris.devices[0], QStringLiteral("new_message"), id));
  const QString listPath = QStringLiteral("/v1/chats/%1/messages").arg(chatId);
  // The filter holds for listing as well as for events: Boris's first device sees an empty chat
  // while his second sees the one message.
  EXPECT_EQ(get(listPath, boris.token(0)).json["messages"].size(), 0u);
  EXPECT_EQ(get(listPath, boris.token(1)).json["messages"].size(), 1u);
  // An address that matches no device is refused outright, so the sender learns of it instead of
  // having a message stored that nobody could receive.
  EXPECT_EQ(errorCode(postMessage(anna, 0, chatId, QStringLiteral("kd-2"), QStringLiteral("box"),
                                  Json{{"messageType", "key_distribution"}, {"keyId", "nobody_nowhere"}})),
            "bad_request");
}

TEST_F(MessagingTest, ReceiptsReachTheSenderAndReadIsCumulative) {
  const QString chatId = directChat();
  for (const char* id : {"m1", "m2", "m3"})
    postMessage(anna, 0, chatId, QString::fromLatin1(id), QStringLiteral("c"));
  const QString statusPath = QStringLiteral("/v1/chats/%1/messages/%2/status");

  ASSERT_EQ(
      post(statusPath.arg(chatId, QStringLiteral("m1")), Json{{"status", "delivered"}}, boris.token()).status,
      200);
  // Both of Anna's devices are told, including the one that sent the message. The wait also takes
  // this frame off each socket, which the loop further down relies on.
  for (auto& device : anna.devices) {
    auto frame = device.socket->waitForEvent(QStringLiteral("message_status_changed"));
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["payload"]["messageId"], "m1");
    EXPECT_EQ((*frame)["payload"]["status"], "delivered");
  }
  // Reading the newest marks every earlier one too, one event each.
  ASSERT_EQ(
      post(statusPath.arg(chatId, QStringLiteral("m3")), Json{{"status", "read"}}, boris.token()).status,
      200);
  QStringList read;
  // The delivered frame for m1 was already taken above, so what is left on this socket should be
  // read events. The loop ends at three, or when a wait runs out, in which case the list
  // comparison below shows which one is missing.
  while (auto frame = anna.devices[0].socket->waitForEvent(QStringLiteral("message_status_changed"), 1000)) {
    EXPECT_EQ((*frame)["payload"]["status"], "read");
    read << stringValue((*frame)["payload"]["messageId"]);
    if (read.size() == 3) break;
  }
  // Sorted because the order in which the three events arrive is not part of what is checked.
  read.sort();
  EXPECT_EQ(read, (QStringList{QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")}));

  const Reply listed = get(QStringLiteral("/v1/chats/%1/messages").arg(chatId), anna.token());
  for (const Json& m : listed.json["messages"]) {
    // Reading implies delivery: only m1 was ever reported as delivered, yet m2 and m3 must list
    // Boris too. For m1, which got both reports, he must still appear just once.
    EXPECT_EQ(m["deliveredToUserIds"], Json::array({boris.id.toStdString()}));
    ASSERT_EQ(m["readBy"].size(), 1u);
    EXPECT_EQ(stringValue(m["readBy"][0]["userId"]), boris.id);
  }
  EXPECT_EQ(
      errorCode(post(statusPath.arg(chatId, QStringLiteral("m1")), Json{{"status", "seen"}}, boris.token())),
      "bad_request");
}

TEST_F(MessagingTest, SyncLogReplaysStrictlyAfterTheCursor) {
  const QString chatId = directChat();
  postMessage(anna, 0, chatId, QStringLiteral("s1"), QStringLiteral("c"));
  postMessage(anna, 0, chatId, QStringLiteral("s2"), QStringLiteral("c"));
  const Reply all = get(QStringLiteral("/v1/chats/sync/pull"), boris.token());
  // Boris's sign-in code messages on his first device come first.
  Json items = Json::array();
  for (const Json& item : all.json["items"]) {
    // Other log entries may have no chatId, so value() with a default is used to skip them without
    // an error.
    if (item["payload"].value("chatId", "") == chatId.toStdString()) items.push_back(item);
  }
  ASSERT_EQ(items.size(), 3u);  // direct_chat_opened, then two messages
  EXPECT_EQ(items[0]["payload"]["event"], "direct_chat_opened");
  EXPECT_EQ(items[1]["kind"], "ciphertext");
  EXPECT_EQ(items[2]["payload"]["messageId"], "s2");

  // The cursor is the createdAt of the first message, the middle one of the three items. It must
  // hold no plus sign or space, because a plus in a query string is commonly decoded as a space
  // and would spoil the timestamp.
  const QString cursor = stringValue(items[1]["createdAt"]);
  EXPECT_FALSE(cursor.contains(QLatin1Char('+')) || cursor.contains(QLatin1Char(' ')));
  const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(cursor));
  // Clients may send the cursor as it is or percent-encoded, and both forms must select the same
  // item.
  for (const QString& form : {cursor, encoded}) {
    const Reply after = get(QStringLiteral("/v1/chats/sync/pull?since=") + form, boris.token());
    // Strictly after means that the item the cursor came from is not repeated: of s1 and s2 only
    // s2 is left.
    ASSERT_EQ(after.json["items"].size(), 1u) << form.toStdString();
    EXPECT_EQ(after.json["items"][0]["payload"]["messageId"], "s2");
  }
  // A client that is up to date sends the newest item's time and gets an empty list.
  EXPECT_EQ(
      get(QStringLiteral("/v1/chats/sync/pull?since=") + stringValue(items[2]["createdAt"]), boris.token())
          .json["items"]
          .size(),
      0u);
  EXPECT_EQ(errorCode(get(QStringLiteral("/v1/chats/sync/pull?since=yesterday"), boris.token())),
            "bad_request");

  // A push from one device reaches the user's other devices only.
  ASSERT_EQ(
      post(QStringLiteral("/v1/chats/sync/push"),
           Json{{"kind", "state"}, {"payload", {{"event", "client_sync"}, {"at", "2025-01-01T10:00:00"}}}},
           boris.token(0))
          .status,
      200);
  EXPECT_TRUE(gotEvent(boris.devices[1], QStringLiteral("client_sync")));
  EXPECT_FALSE(gotEvent(boris.devices[0], QStringLiteral("client_sync")));
}

TEST_F(MessagingTest, QueriesSelectByTimeAndLimit) {
  const QString chatId = directChat();
  for (int i = 1; i <= 5; ++i)
    postMessage(anna, 0, chatId, QStringLiteral("q%1").arg(i), QStringLiteral("c"));
  const QString path = QStringLiteral("/v1/chats/%1/messages").arg(chatId);
  const Json all = get(path, boris.token()).json["messages"];
  ASSERT_EQ(all.size(), 5u);
  // Joins the ids into one string, so a single comparison covers which messages came back, how
  // many and in what order.
  auto ids = [](const Json& list) {
    QStringList out;
    for (const Json& m : list) out << stringValue(m["id"]);
    return out.join(QLatin1Char(','));
  };
  // The time of q3 serves as the bound in the queries below. The size assertion above keeps the
  // index valid.
  const QString third = QString::fromLatin1(QUrl::toPercentEncoding(stringValue(all[2]["createdAt"])));
  // The limit counts from the newest end, but the result still runs from oldest to newest.
  EXPECT_EQ(ids(get(path + QStringLiteral("?limit=2"), boris.token()).json["messages"]),
            QStringLiteral("q4,q5"));
  // Here since includes the message at the bound, q3, unlike the sync log, where the cursor's own
  // item is left out.
  EXPECT_EQ(ids(get(path + QStringLiteral("?since=") + third, boris.token()).json["messages"]),
            QStringLiteral("q3,q4,q5"));
  // before leaves out its bound, so q1 and q2 qualify, and a limit of 1 keeps the later of them.
  EXPECT_EQ(ids(get(path + QStringLiteral("?limit=1&before=") + third, boris.token()).json["messages"]),
            QStringLiteral("q2"));
  EXPECT_EQ(get(path + QStringLiteral("?limit=zero"), boris.token()).status, 400);
}

// A rewrite that names the revision it read is taken only while the message
// is still at it; one that names none replaces whatever is there.
TEST_F(MessagingTest, ARewriteForAnOlderRevisionIsRefused) {
  const QString chatId = directChat();
  postMessage(anna, 0, chatId, QStringLiteral("p1"), QStringLiteral("poll"));
  const QString path = QStringLiteral("/v1/chats/%1/messages/p1").arg(chatId);
  // Reads the message from the server anew at each call, so every check sees what is stored now.
  const auto stored = [&] {
    return get(QStringLiteral("/v1/chats/%1/messages?ids=p1").arg(chatId), anna.token()).json["messages"][0];
  };
  EXPECT_EQ(stored()["revision"], 0);

  struct Case {
    const char* name;
    Json baseRevision;  // null: not sent
    int status;
    int revisionAfter;
  };
  // The rows run in order against one message, each starting from the revision the row before
  // left: 0 becomes 1, the two conflicts leave it at 1, then it goes to 2 and 3, and the bad type
  // leaves it at 3. Moving or adding a row changes what the later ones must expect.
  const Case cases[] = {
      {"the revision read", 0, 200, 1},
      {"an overtaken one", 0, 409, 1},
      {"one not reached yet", 7, 409, 1},
      {"the current one again", 1, 200, 2},
      {"none, as a whole envelope", nullptr, 200, 3},
      {"not a number", "2", 400, 3},
  };
  for (const Case& c : cases) {
    // The text names its case, so the stored ciphertext tells which rewrite was the last one
    // taken.
    Json body{{"ciphertext", std::string("vote by ") + c.name}};
    // A null row leaves the field out of the request; it is not sent as a JSON null.
    if (!c.baseRevision.is_null()) body["baseRevision"] = c.baseRevision;
    const Reply reply = client->send("PATCH", path, body, boris.token());
    EXPECT_EQ(reply.status, c.status) << c.name;
    // A refusal reports the revision the message is at now, which is what a client needs before it
    // tries again.
    if (c.status == 409) {
      EXPECT_EQ(reply.json["error"], "message_changed") << c.name;
      EXPECT_EQ(reply.json["revision"], c.revisionAfter) << c.name;
    }
    EXPECT_EQ(stored()["revision"], c.revisionAfter) << c.name;
  }
  // The fifth row was the last to be accepted, so its text must still be there: the refused sixth
  // one changed neither the revision nor the content.
  EXPECT_EQ(stored()["ciphertext"], "vote by none, as a whole envelope");
}

TEST_F(MessagingTest, EditsDeletesAndReactionsAreAnnounced) {
  const QString chatId = directChat();
  postMessage(anna, 0, chatId, QStringLiteral("e1"), QStringLiteral("old"));
  const QString path = QStringLiteral("/v1/chats/%1/messages/e1").arg(chatId);

  const auto stored = [&] {
    return get(QStringLiteral("/v1/chats/%1/messages?ids=e1").arg(chatId), anna.token()).json["messages"][0];
  };
  EXPECT_FALSE(stored().contains("updatedByUserId")) << "absent until the first update";
  ASSERT_EQ(
      client
          ->send("PATCH", path, Json{{"ciphertext", "new"}, {"algorithm", "signal-ratchet-v1"}}, anna.token())
          .status,
      200);
  EXPECT_TRUE(gotEvent(boris.devices[0], QStringLiteral("message_updated"), QStringLiteral("e1")));
  // Any member may re-encrypt (a poll vote); the server says who wrote it.
  ASSERT_EQ(client->send("PATCH", path, Json{{"ciphertext", "vote"}}, boris.token(1)).status, 200);
  EXPECT_TRUE(gotEvent(anna.devices[0], QStringLiteral("message_updated"), QStringLiteral("e1")));
  // The author stays Anna although Boris wrote last. The updatedBy fields name his second device,
  // whose token made the change.
  const Json updated = stored();
  EXPECT_EQ(updated["ciphertext"], "vote");
  EXPECT_EQ(updated["senderUserId"], anna.id.toStdString());
  EXPECT_EQ(updated["updatedByUserId"], boris.id.toStdString());
  EXPECT_EQ(updated["updatedByDeviceId"], boris.devices[1].id.toStdString());

  const Reply first =
      client->send("PATCH", path + QStringLiteral("/reactions"), Json{{"emoji", "👍"}}, boris.token());
  // Reactions map each emoji to the ids of the users who chose it.
  EXPECT_EQ(first.json["reactions"], Json({{"👍", {boris.id.toStdString()}}}));
  // The two edits above also sent message_updated events, so the name alone is not enough. Only
  // the event for a reaction is accepted here, told apart by its reactions field.
  auto update = anna.devices[0].socket->waitFor([](const Json& f) {
    return f.contains("payload") && f["payload"].value("event", "") == "message_updated" &&
           f["payload"].contains("reactions");
  });
  ASSERT_TRUE(update);
  const Reply second =
      client->send("PATCH", path + QStringLiteral("/reactions"), Json{{"emoji", "👍"}}, boris.token());
  // Sending the same emoji again takes the reaction back. With its last user gone the emoji's
  // entry goes too, leaving an empty object rather than an empty list under the key.
  EXPECT_EQ(second.json["reactions"], Json::object());
  EXPECT_EQ(client
                ->send("PATCH", path + QStringLiteral("/reactions"), Json{{"emoji", std::string(17, 'a')}},
                       boris.token())
                .status,
            400);

  // Deleting for everyone is refused to Boris, who did not send the message, though he was allowed
  // to rewrite it. Hiding it for himself needs no such right.
  EXPECT_EQ(client->send("DELETE", path + QStringLiteral("?mode=all"), std::nullopt, boris.token()).status,
            403);
  EXPECT_EQ(client->send("DELETE", path + QStringLiteral("?mode=me"), std::nullopt, boris.token()).status,
            200);
  EXPECT_EQ(client->send("DELETE", path + QStringLiteral("?mode=all"), std::nullopt, anna.token()).status,
            200);
  EXPECT_TRUE(gotEvent(boris.devices[1], QStringLiteral("message_deleted_for_all"), QStringLiteral("e1")));
  const Json m =
      get(QStringLiteral("/v1/chats/%1/messages?ids=e1").arg(chatId), boris.token()).json["messages"][0];
  // A message deleted for all stays in the chat as an emptied entry with the time of deletion, so
  // it can still be fetched by id. deletedForMe is read with the token of Boris, who hid the
  // message for himself above.
  EXPECT_EQ(m["ciphertext"], "");
  EXPECT_TRUE(m.contains("deletedForAllAt"));
  EXPECT_EQ(m["deletedForMe"], true);

  // Clearing history hides what is there now, for the caller only.
  EXPECT_EQ(client
                ->send("DELETE", QStringLiteral("/v1/chats/%1/history?mode=me").arg(chatId), std::nullopt,
                       boris.token())
                .json["cleared"],
            1);
  EXPECT_TRUE(gotEvent(boris.devices[1], QStringLiteral("chat_cleared")));
  EXPECT_EQ(get(QStringLiteral("/v1/chats/%1/messages").arg(chatId), boris.token()).json["messages"].size(),
            0u);
  // Anna's list still holds the emptied message, since Boris cleared only his own view.
  EXPECT_EQ(get(QStringLiteral("/v1/chats/%1/messages").arg(chatId), anna.token()).json["messages"].size(),
            1u);
}

}  // namespace
}  // namespace lumex::testserver::test
