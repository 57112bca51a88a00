/*
 * Covers the payload that carries one message as several boxes, one per receiving device, and the
 * choice of the box to try. Boxes are kept in payload order, which matters because that order
 * settles ties and the sequence of candidates. Keys starting with "self:" belong to the sender's
 * own other devices. The choice depends on who sent the message, on this device's id and, as a
 * fall-back, on the device named by the key id.
 */
#include "core/crypto/multi_device_cipher_payload.h"

#include <gtest/gtest.h>

using namespace lumex;

namespace {

std::string joined(const QStringList& list) { return list.join(QLatin1Char('|')).toStdString(); }

// Keeps a missing box apart from an empty one and gives readable text when a comparison fails.
std::string boxText(const std::optional<QString>& box) { return box ? box->toStdString() : "<none>"; }

}  // namespace

TEST(MultiDeviceCipherPayload, EncodesBoxesAsEscapedTextsInOrder) {
  // B2 stands before B1 on purpose: a container sorted by key would swap them. The first box is
  // itself JSON and has to travel as an escaped text, not as a nested object.
  const DeviceBoxes boxes = {{"B2", R"({"v":1,"c":"x"})"}, {"B1", "b1"}, {"self:A2", "a2"}};
  const QString encoded = MultiDeviceCipherPayload::encode(boxes);
  EXPECT_EQ(encoded,
            QStringLiteral(R"({"md":1,"boxes":{"B2":"{\"v\":1,\"c\":\"x\"}","B1":"b1","self:A2":"a2"}})"));
  EXPECT_EQ(MultiDeviceCipherPayload::parseBoxes(encoded), boxes);
}

TEST(MultiDeviceCipherPayload, ParsesOnlyVersionOneWithBoxObject) {
  struct Case {
    const char* text;
    std::optional<DeviceBoxes> expected;
  };
  const DeviceBoxes one = {{"d1", "b"}};
  // The version is compared as a number, so 1.0 passes while the text "1" and true do not. An
  // empty box object is a valid payload without boxes, which differs from no payload at all.
  const Case cases[] = {
      {R"({"md":1,"boxes":{"d1":"b"}})", one},
      {" \n {\"md\":1,\"boxes\":{\"d1\":\"b\"}}", one},
      {R"({"boxes":{"d1":"b"},"md":1})", one},
      {R"({"md":1.0,"boxes":{"d1":"b"}})", one},
      {R"({"md":1,"boxes":{}})", DeviceBoxes{}},
      // Values that are not texts are read in their text form.
      {R"({"md":1,"boxes":{"d1":7,"d2":null}})", DeviceBoxes{{"d1", "7"}, {"d2", "null"}}},
      {R"({"md":2,"boxes":{"d1":"b"}})", std::nullopt},
      {R"({"md":"1","boxes":{"d1":"b"}})", std::nullopt},
      {R"({"md":true,"boxes":{"d1":"b"}})", std::nullopt},
      {R"({"boxes":{"d1":"b"}})", std::nullopt},
      {R"({"md":1,"boxes":["b"]})", std::nullopt},
      {R"({"md":1})", std::nullopt},
      {R"({"md":1,"boxes":{"d1":"b"}} trailing)", std::nullopt},
      // A bare pairwise box is not a multi-device payload.
      {R"({"v":1,"t":"msg","c":"AA==","n":"AA==","m":"AA==","mc":1})", std::nullopt},
      {"", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MultiDeviceCipherPayload::parseBoxes(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(MultiDeviceCipherPayload, PicksTheBoxThatBelongsToThisDevice) {
  const DeviceBoxes peerAndSelf = {{"DevA", "boxA"}, {"self:d2", "boxSelf"}};
  const DeviceBoxes exactAndFolded = {{"deva", "lower"}, {"DevA", "exact"}, {"DEVA", "upper"}};
  const DeviceBoxes single = {{"unrelated", "only"}};
  struct Case {
    const char* name;
    // A reference, so the box lists above must outlive the table.
    const DeviceBoxes& boxes;
    std::optional<QString> keyDevice;
    bool fromPeer;
    bool fromSelf;
    QString local;
    std::optional<QString> expected;
  };
  // For an own message the key "self:" plus the local id is tried first: "d2" finds "self:d2",
  // while "d9" finds nothing and falls to the key id's device. In the folded case "dEvA" matches
  // three keys and takes "deva", the first in the payload. A sole box is taken even when neither
  // id matches it.
  const Case cases[] = {
      {"peer message, case-insensitive fall-back", peerAndSelf, std::nullopt, true, false, "deva", "boxA"},
      {"own other device's message", peerAndSelf, "DevA", false, true, "d2", "boxSelf"},
      {"own message without a self box falls to the key id", peerAndSelf, "DevA", false, true, "d9", "boxA"},
      {"unknown sender uses the key id", peerAndSelf, "deva", false, false, "d9", "boxA"},
      {"exact key wins over a folded match", exactAndFolded, std::nullopt, true, false, "DevA", "exact"},
      {"first folded match in payload order", exactAndFolded, std::nullopt, true, false, "dEvA", "lower"},
      {"a single box is taken whatever its key", single, "nobody", true, false, "me", "only"},
      {"nothing matches among two boxes", peerAndSelf, "zz", true, false, "me", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        boxText(MultiDeviceCipherPayload::pickBoxJson(c.boxes, c.keyDevice, c.fromPeer, c.fromSelf, c.local)),
        boxText(c.expected))
        << c.name;
}

TEST(MultiDeviceCipherPayload, CandidatesPutThePickFirstAndSkipOtherSelfBoxes) {
  // Holds an empty box (B3) and one that repeats the text of B2 (B4), to show that candidates
  // leave out empty boxes and repeats.
  const DeviceBoxes fanout = {{"B1", "b1"},      {"B2", "b2"}, {"self:A2", "a2"},
                              {"self:A3", "a3"}, {"B3", ""},   {"B4", "b2"}};
  struct Case {
    const char* name;
    std::optional<QString> keyDevice;
    bool fromPeer;
    bool fromSelf;
    QString local;
    const char* expected;
  };
  // In the first case the pick is "self:A2", then come the boxes without the "self:" prefix: b1,
  // b2, with B3 dropped as empty and B4 as a repeat. "self:A3" is passed over because it is meant
  // for another device. When the sender is unknown the list is not widened beyond the key id's
  // box.
  const Case cases[] = {
      {"another own device sent it", "B1", false, true, "A2", "a2|b1|b2"},
      {"this device sent it", "B2", false, true, "A1", "b2|b1"},
      {"a peer sent it", "B1", true, false, "B2", "b2|b1"},
      {"a peer sent it, no box for this device", "B9", true, false, "B9", "b1|b2"},
      {"unknown sender: the key id's box only", "B2", false, false, "B1", "b2"},
      {"unknown sender, nothing matches", "B9", false, false, "B1", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(joined(MultiDeviceCipherPayload::candidateBoxJsons(fanout, c.keyDevice, c.fromPeer, c.fromSelf,
                                                                 c.local)),
              c.expected)
        << c.name;
  // With a single box neither a key id nor a known sender is needed.
  const DeviceBoxes single = {{"x", "only"}};
  EXPECT_EQ(joined(MultiDeviceCipherPayload::candidateBoxJsons(single, std::nullopt, false, false, "me")),
            "only");
  // The box matches by key, yet an empty text is no candidate, so the list comes out empty.
  const DeviceBoxes emptyOnly = {{"x", ""}};
  EXPECT_EQ(joined(MultiDeviceCipherPayload::candidateBoxJsons(emptyOnly, "x", true, false, "x")), "");
}
