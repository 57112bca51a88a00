// Every frame kind and sync event the server sends, read into its typed
// event; and the frames the app ignores.

#include "core/realtime/realtime_event.h"

#include <gtest/gtest.h>

namespace lumex::realtime {
namespace {

// Builds the outer envelope shared by the sync frames in these tests. The payload is plain Json,
// so a case can also pass a list and check what happens when the payload has no members to read.
Json sync(const char* kind, Json payload) {
  return Json{{"type", "sync"}, {"kind", kind}, {"payload", std::move(payload)}};
}

// One row of the table. The expected value is held as the Event variant itself, so both the type
// chosen by the decoder and the contents of that type can be compared.
struct Case {
  const char* name;
  Json frame;
  Event expected;
};

// Each row is decoded twice, from parsed Json and from the same frame as text, and both ways must
// give the same event. A row for a new event has to spell out its exact fields, defaults included.
TEST(RealtimeEventTest, EveryFrameTheServerSendsBecomesItsEvent) {
  // Call and Security keep the whole frame next to the fields read from it, so these frames are
  // named once and used both as input and as part of the expected event.
  const Json invite{{"type", "call"}, {"event", "invite"}, {"callId", "c1"}, {"chatId", "d1"}};
  const Json revoked{{"type", "security"}, {"event", "device_revoked"}, {"deviceId", "dev1"}};
  const Json newDevice{{"type", "security"}, {"event", "new_device"}, {"deviceId", "dev2"}};
  // There is no deviceId here and the expected event carries an empty id, so a missing one does
  // not drop a security frame.
  const Json loginCode{{"type", "security"}, {"event", "login_code"}, {"code", "12345"}};
  // This and status below are bare payloads. The expected events keep the payload without its
  // envelope, unlike calls and security events, which keep the full frame.
  const Json reactions{
      {"event", "message_updated"}, {"chatId", "d1"}, {"messageId", "m1"}, {"reactions", {}}};
  const Json status{
      {"event", "message_status_changed"}, {"chatId", "d1"}, {"messageId", "m1"}, {"status", "read"}};
  // Several rows fix what a missing member turns into: typing without isTyping means true, without
  // timeoutMs it gets 3000, and a group change without userId has an empty member id. An unknown
  // event name, or a payload that is not an object, still gives OtherSync instead of nothing; in
  // the second case the name is empty and the kind is kept.
  const std::vector<Case> cases = {
      {"connected", Json{{"type", "connected"}}, Connected{}},
      {"security device_revoked", revoked, Security{"device_revoked", "dev1", revoked}},
      {"security new_device", newDevice, Security{"new_device", "dev2", newDevice}},
      {"security login_code", loginCode, Security{"login_code", "", loginCode}},
      {"call", invite, Call{"invite", "c1", invite}},
      {"new_message",
       sync("ciphertext", Json{{"event", "new_message"}, {"chatId", "d1"}, {"messageId", "m1"}}),
       NewMessage{"ciphertext", "d1", "m1"}},
      {"message_updated", sync("state", reactions), MessageUpdated{"state", "d1", "m1", reactions}},
      {"message_status_changed", sync("state", status), MessageStatusChanged{QString("d1"), status}},
      {"message_deleted_for_all",
       sync("state", Json{{"event", "message_deleted_for_all"}, {"chatId", "d1"}, {"messageId", "m1"}}),
       MessageDeletedForAll{"d1", "m1"}},
      {"chat_cleared", sync("state", Json{{"event", "chat_cleared"}, {"chatId", "d1"}}), ChatCleared{"d1"}},
      {"typing",
       sync("typing", Json{{"event", "typing"}, {"userId", "u2"}, {"chatId", "d1"}, {"timeoutMs", 5000}}),
       Typing{"u2", "d1", true, 5000}},
      {"typing stopped",
       sync("typing", Json{{"event", "typing"}, {"userId", "u2"}, {"chatId", "d1"}, {"isTyping", false}}),
       Typing{"u2", "d1", false, 3000}},
      {"presence",
       sync("presence", Json{{"event", "presence"},
                             {"userId", "u2"},
                             {"chatId", "d1"},
                             {"isOnline", false},
                             {"lastSeenAt", "2026-01-01T10:00:00Z"}}),
       Presence{"u2", "d1", false, QString("2026-01-01T10:00:00Z")}},
      {"crypto.peer_identity_rotated",
       sync("state", Json{{"event", "crypto.peer_identity_rotated"},
                          {"peerUserId", "u2"},
                          {"peerDeviceId", "dev9"},
                          {"identityKeyPublic", "a2V5"}}),
       PeerIdentityRotated{"u2", "dev9", QString("a2V5"), std::nullopt}},
      {"story_viewed", sync("state", Json{{"event", "story_viewed"}, {"storyId", "s1"}}),
       StoriesChanged{"story_viewed", "s1"}},
      {"story_published", sync("state", Json{{"event", "story_published"}, {"storyId", "s2"}}),
       StoriesChanged{"story_published", "s2"}},
      {"story_deleted", sync("state", Json{{"event", "story_deleted"}, {"storyId", "s3"}}),
       StoriesChanged{"story_deleted", "s3"}},
      {"group_created", sync("state", Json{{"event", "group_created"}, {"chatId", "group_1"}}),
       GroupChanged{GroupChange::created, "state", "group_1", ""}},
      {"channel_created", sync("state", Json{{"event", "channel_created"}, {"chatId", "channel_1"}}),
       GroupChanged{GroupChange::created, "state", "channel_1", ""}},
      {"group_updated", sync("state", Json{{"event", "group_updated"}, {"chatId", "group_1"}}),
       GroupChanged{GroupChange::updated, "state", "group_1", ""}},
      {"group_member_joined",
       sync("state", Json{{"event", "group_member_joined"}, {"chatId", "group_1"}, {"userId", "u3"}}),
       GroupChanged{GroupChange::memberJoined, "state", "group_1", "u3"}},
      {"group_member_left",
       sync("state", Json{{"event", "group_member_left"}, {"chatId", "group_1"}, {"userId", "u3"}}),
       GroupChanged{GroupChange::memberLeft, "state", "group_1", "u3"}},
      {"group_member_kicked",
       sync("state", Json{{"event", "group_member_kicked"}, {"chatId", "group_1"}, {"userId", "u3"}}),
       GroupChanged{GroupChange::memberKicked, "state", "group_1", "u3"}},
      {"kicked_from_group",
       sync("state", Json{{"event", "kicked_from_group"}, {"chatId", "group_1"}, {"userId", "u1"}}),
       KickedFromGroup{"group_1"}},
      {"profile_updated",
       sync("state", Json{{"event", "profile_updated"}, {"userId", "u2"}, {"displayName", "Борис Б."}}),
       ProfileUpdated{"u2", QString::fromUtf8("Борис Б."), std::nullopt}},
      {"direct_chat_opened", sync("state", Json{{"event", "direct_chat_opened"}, {"chatId", "d1"}}),
       OtherSync{"state", "direct_chat_opened", QString("d1"), std::nullopt}},
      {"client_sync", sync("state", Json{{"event", "client_sync"}}),
       OtherSync{"state", "client_sync", std::nullopt, std::nullopt}},
      {"an event this version does not know",
       sync("state", Json{{"event", "chat_updated"}, {"chatId", "d7"}}),
       OtherSync{"state", "chat_updated", QString("d7"), std::nullopt}},
      {"a payload that is not an object", sync("ciphertext", Json::array({1})),
       OtherSync{"ciphertext", "", std::nullopt, std::nullopt}},
  };
  for (const Case& item : cases) {
    const std::optional<Event> decoded = decodeFrame(item.frame);
    // The lines below dereference the result, so a dropped frame has to end the test here.
    ASSERT_TRUE(decoded) << item.name;
    // The index says which alternative of the variant was chosen. Comparing it first prints two
    // numbers when the type is wrong, where the equality check below would just report false.
    EXPECT_EQ(decoded->index(), item.expected.index()) << item.name;
    EXPECT_TRUE(*decoded == item.expected) << item.name;
    // Both sides are optionals, so a text that fails to decode counts as a difference and needs no
    // check of its own.
    EXPECT_TRUE(decodeFrame(dumpJsonText(item.frame)) == decoded) << item.name << " as text";
  }
}

// An ignored frame gives an empty optional. This differs from an unknown sync event, which is
// passed on as OtherSync: here the frame is no object, its type is unknown or absent, or an id the
// event cannot do without is missing.
TEST(RealtimeEventTest, FramesTheAppIgnoresAreDropped) {
  // An empty id counts as a missing one: the first typing row has a userId but a blank chatId, and
  // it is dropped like the row with no userId at all.
  const std::vector<std::pair<const char*, Json>> ignored = {
      {"not an object", Json::array({"connected"})},
      {"no type", Json{{"event", "invite"}}},
      {"unknown type", Json{{"type", "ping"}}},
      {"typing without chat", sync("typing", Json{{"event", "typing"}, {"userId", "u2"}, {"chatId", ""}})},
      {"typing without user", sync("typing", Json{{"event", "typing"}, {"chatId", "d1"}})},
      {"presence without chat", sync("presence", Json{{"event", "presence"}, {"userId", "u2"}})},
      {"profile without user", sync("state", Json{{"event", "profile_updated"}, {"displayName", "X"}})},
  };
  for (const auto& [why, frame] : ignored) EXPECT_FALSE(decodeFrame(frame)) << why;

  // Cut-off text is not valid JSON; the decoder must answer with an empty result rather than
  // throw.
  EXPECT_FALSE(decodeFrame(QStringLiteral("{\"type\":")));
  // The padding alone is maxFrameChars long and the text around it adds 29 characters, so the
  // frame is just over the bound. It is otherwise well-formed and of a known type, which leaves
  // its length as the reason to drop it.
  const QString huge = QStringLiteral("{\"type\":\"connected\",\"pad\":\"") +
                       QString(maxFrameChars, QLatin1Char('x')) + QStringLiteral("\"}");
  EXPECT_FALSE(decodeFrame(huge));
}

// A member that is present with the wrong type drops the whole frame, while an absent optional one
// gets a default. Without this difference a number in place of a name would be passed on as if no
// name had been sent.
TEST(RealtimeEventTest, FramesWithFieldsOfTheWrongTypeAreDropped) {
  const Json invite{{"type", "call"},     {"event", "invite"},          {"callId", "c1"}, {"chatId", "d1"},
                    {"fromUserId", "u2"}, {"fromDisplayName", "Борис"}, {"video", true}};
  // The frame is taken by value, so the shared invite stays intact between rows. Writing through
  // the key replaces a member, or adds it when absent, as with sdp and candidate below.
  const auto changed = [](Json frame, const char* key, Json value) {
    frame[key] = std::move(value);
    return frame;
  };
  // The payload starts with valid chat, message and user ids, so a row for new_message or typing
  // has one bad member and no missing one. With the key "event" the name passed first is itself
  // overwritten: "x" becomes the number 1.
  const auto inPayload = [](const char* event, const char* key, Json value) {
    Json payload{{"event", event}, {"chatId", "d1"}, {"messageId", "m1"}, {"userId", "u2"}};
    payload[key] = std::move(value);
    return sync("state", std::move(payload));
  };
  // The base must decode as it stands; otherwise the rows made from it could be dropped for some
  // other reason and prove nothing.
  ASSERT_TRUE(decodeFrame(invite));
  // Wrong types are not converted: a chat id of 12345 does not become the text "12345", and a
  // last-seen value of 0 is not read as absent.
  const std::vector<std::pair<const char*, Json>> dropped = {
      {"an invite whose call id is an object", changed(invite, "callId", Json{{"id", "c1"}})},
      {"an invite whose chat id is a list", changed(invite, "chatId", Json::array({"d1"}))},
      {"an invite whose caller's name is a number", changed(invite, "fromDisplayName", 123)},
      {"an invite whose caller is a number", changed(invite, "fromUserId", 7)},
      {"an invite whose video flag is an object", changed(invite, "video", Json::object())},
      {"a call event that is a number", changed(invite, "event", 1)},
      {"a description that is an object",
       changed(Json{{"type", "call"}, {"event", "sdp"}, {"callId", "c1"}}, "sdp", Json::object())},
      {"a candidate that is a text",
       changed(Json{{"type", "call"}, {"event", "ice"}, {"callId", "c1"}}, "candidate", "a=candidate")},
      {"a frame type that is a list", Json{{"type", Json::array({"call"})}, {"event", "invite"}}},
      {"a security event that is a number", Json{{"type", "security"}, {"event", 5}, {"deviceId", "d"}}},
      {"a revoked device that is a list",
       Json{{"type", "security"}, {"event", "device_revoked"}, {"deviceId", Json::array({"d"})}}},
      {"a sync kind that is a number",
       Json{{"type", "sync"}, {"kind", 1}, {"payload", {{"event", "client_sync"}}}}},
      {"a new message whose chat id is a number", inPayload("new_message", "chatId", 12345)},
      {"a new message whose id is an object", inPayload("new_message", "messageId", Json::object())},
      {"typing whose user is a number", inPayload("typing", "userId", 2)},
      {"typing whose flag is a list", inPayload("typing", "isTyping", Json::array())},
      {"presence whose last seen is a number", inPayload("presence", "lastSeenAt", 0)},
      {"a rotation whose key is a list",
       inPayload("crypto.peer_identity_rotated", "identityKeyPublic", Json::array())},
      {"a profile whose name is a number", inPayload("profile_updated", "displayName", 42)},
      {"a group change whose member is an object", inPayload("group_member_left", "userId", Json::object())},
      {"an event name that is a number", inPayload("x", "event", 1)},
  };
  for (const auto& [why, frame] : dropped) {
    EXPECT_FALSE(decodeFrame(frame)) << why;
    // The text form must not be more lenient, since the JSON types survive being written out and
    // parsed again.
    EXPECT_FALSE(decodeFrame(dumpJsonText(frame))) << why << " as text";
  }
  // Null stands for a missing member, as before.
  EXPECT_TRUE(decodeFrame(changed(invite, "fromDisplayName", nullptr)));
}

// A bad timeoutMs is brought into range instead of dropping the event: a number above 60000
// becomes 60000, and a negative or unreadable one becomes the default 3000.
TEST(RealtimeEventTest, OutsideNumbersAreBounded) {
  // Decodes a typing event with the given timeout. A dropped frame gives -1, which none of the
  // checks expects, so it cannot pass for the default.
  const auto timeout = [](Json value) {
    const std::optional<Event> event = decodeFrame(
        sync("typing", Json{{"event", "typing"}, {"userId", "u"}, {"chatId", "c"}, {"timeoutMs", value}}));
    return event ? std::get<Typing>(*event).timeoutMs : -1;
  };
  // The number in this text does not fit in 64 bits, so it counts as unreadable and gives the
  // default, not the upper limit.
  EXPECT_EQ(timeout("99999999999999999999999"), 3000);
  EXPECT_EQ(timeout(std::int64_t(9'000'000'000)), 60000);
  EXPECT_EQ(timeout(-5), 3000);
  EXPECT_EQ(timeout("later"), 3000);
  // Digits sent as text are accepted for this member, unlike the ids above, where a wrong type
  // drops the frame.
  EXPECT_EQ(timeout("2500"), 2500);
  // Only the JSON value true counts as online.
  const std::optional<Event> presence = decodeFrame(
      sync("presence", Json{{"event", "presence"}, {"userId", "u"}, {"chatId", "c"}, {"isOnline", "true"}}));
  // The text "true" is the wrong type for this flag, yet the event survives; the flag alone falls
  // back to false.
  ASSERT_TRUE(presence);
  EXPECT_FALSE(std::get<Presence>(*presence).isOnline);
}

}  // namespace
}  // namespace lumex::realtime
