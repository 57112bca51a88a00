// The call session's text rules: SDP line-ending forms, the retry test for
// negotiation errors, candidate maps from the peer and ICE server lists.

#include <gtest/gtest.h>

#include "features/calls/webrtc/ice_servers.h"
#include "features/calls/webrtc/sdp_text.h"

namespace lumex::test {
namespace {

// Blank text, the word "null" and text that does not begin with v=0 give no variants. Otherwise
// the text is trimmed and given a final line ending, then tried as it stands, with LF only and
// with CRLF only, and a form equal to an earlier one is left out.
TEST(SdpTextTest, LineEndingVariantsTryEachFormOnce) {
  struct Case {
    const char* name;
    const char* sdp;
    QStringList variants;
  };
  // The order of the variants is part of the check. The LF-only text equals its own LF form, so
  // two remain: LF, then CRLF. The mixed text matches neither form and keeps all three, its own
  // first, closed with CRLF because it already holds one. A lone CR counts as a line break in the
  // rewritten forms but stays in the first.
  const QList<Case> cases{
      {"empty", "", {}},
      {"blank", " \r\n\t", {}},
      {"null", " null\n", {}},
      {"not sdp", "o=- 1 1 IN IP4 0.0.0.0\nv=0", {}},
      {"lf only", "v=0\no=a\ns=-", {"v=0\no=a\ns=-\n", "v=0\r\no=a\r\ns=-\r\n"}},
      {"lf with final lf", "\n v=0\no=a\n\n", {"v=0\no=a\n", "v=0\r\no=a\r\n"}},
      {"crlf only", "v=0\r\no=a\r\n", {"v=0\r\no=a\r\n", "v=0\no=a\n"}},
      {"mixed", "v=0\r\no=a\ns=-", {"v=0\r\no=a\ns=-\r\n", "v=0\no=a\ns=-\n", "v=0\r\no=a\r\ns=-\r\n"}},
      {"lone cr", "v=0\ro=a", {"v=0\ro=a\n", "v=0\no=a\n", "v=0\r\no=a\r\n"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sdpLineEndingVariants(QString::fromUtf8(c.sdp)), c.variants) << c.name;
}

// The match is case-sensitive: setLocalDescription counts and setlocaldescription does not. The
// Russian wording for a failed negotiation counts as well, while a microphone refusal or an empty
// text does not, so neither leads to a retry.
TEST(SdpTextTest, NegotiationErrorsAreThoseASecondAttemptMayCure) {
  struct Case {
    const char* text;
    bool negotiation;
  };
  const QList<Case> cases{
      {"setLocalDescription: Not in the correct state", true},
      {"setRemoteDescription: bad", true},
      {"m-lines order changed", true},
      {"WEBRTC_SET_LOCAL_DESCRIPTION_ERROR", true},
      {"SessionDescription is NULL", true},
      {"Ошибка согласования звонка", true},
      {"Нет доступа к микрофону", false},
      {"setlocaldescription", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isSdpNegotiationError(QString::fromUtf8(c.text)), c.negotiation) << c.text;
}

// The video section has no a=mid line on purpose, and one ufrag stands before the first m= line,
// to show how the two readers differ.
TEST(SdpTextTest, IceUfragsAndMidsArePerSection) {
  const QString sdp = QStringLiteral(
      "v=0\r\na=ice-ufrag:S\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio0\r\na=ice-ufrag:A\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=ice-ufrag:V\r\n");
  // Ufrags are gathered in text order, the session-level S included, so the list can be longer
  // than the number of m= sections.
  EXPECT_EQ(sdpIceUfrags(sdp), (QStringList{"S", "A", "V"}));
  // Mids hold one item per m= section, with an empty text where the line is absent. This keeps a
  // position in the list equal to the section's index.
  EXPECT_EQ(sdpMids(sdp), (QStringList{"audio0", ""}));
  EXPECT_TRUE(sdpMids(QStringLiteral("v=0\n")).isEmpty());
}

// A field that is absent, null or unreadable leaves its optional unset instead of failing the
// read. This keeps "no index" apart from index 0, and "no mid" apart from the mid "0".
TEST(SdpTextTest, CandidateMapsAreReadLeniently) {
  struct Case {
    const char* name;
    Json map;
    QString candidate;
    std::optional<QString> mid;
    std::optional<qint64> index;
  };
  // Types are converted where that is possible: the text "2" gives index 2 and the number 0 gives
  // mid "0", while "x" gives no index. The candidate is not optional, so null or a value that is
  // no map leaves it empty.
  const QList<Case> cases{
      {"full", Json{{"candidate", "candidate:1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 1}}, "candidate:1", "0",
       1},
      {"index as text", Json{{"candidate", "candidate:1"}, {"sdpMLineIndex", "2"}}, "candidate:1",
       std::nullopt, 2},
      {"index not a number", Json{{"candidate", "c"}, {"sdpMLineIndex", "x"}}, "c", std::nullopt,
       std::nullopt},
      {"nulls", Json{{"candidate", nullptr}, {"sdpMid", nullptr}, {"sdpMLineIndex", nullptr}}, "",
       std::nullopt, std::nullopt},
      {"numeric mid", Json{{"candidate", "c"}, {"sdpMid", 0}}, "c", "0", std::nullopt},
      {"missing", Json::object(), "", std::nullopt, std::nullopt},
      {"not a map", Json("candidate:1"), "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const IceCandidateInput input = readIceCandidate(c.map);
    EXPECT_EQ(input.candidate, c.candidate) << c.name;
    EXPECT_EQ(input.sdpMid, c.mid) << c.name;
    EXPECT_EQ(input.sdpMLineIndex, c.index) << c.name;
  }
}

TEST(IceServersTest, DefaultListIsThreePublicStunServers) {
  const Json servers = defaultStunIceServers();
  ASSERT_EQ(servers.size(), 3u);
  QStringList ports;
  for (const Json& entry : servers) {
    // A single key means an entry holds only its urls, with no username or credential.
    ASSERT_EQ(entry.size(), 1u);
    const QString url = textForm(entry, "urls");
    EXPECT_TRUE(url.startsWith(QStringLiteral("stun:"))) << url.toStdString();
    // The port is what follows the last colon, so a URL ending in :3478 adds "3478".
    ports.append(url.section(QLatin1Char(':'), -1));
  }
  EXPECT_EQ(ports, (QStringList{"19302", "19302", "3478"}));
}

// An entry survives only with usable urls, and unknown keys such as x are removed. One bad entry
// does not spoil the list; only input that is no list gives an empty result.
TEST(IceServersTest, NormalisingKeepsUsableEntriesAndKnownKeys) {
  struct Case {
    const char* name;
    Json input;
    Json expected;
  };
  // A number is treated differently by place: 5 inside a urls list becomes "5", but 3 as the whole
  // urls value drops the entry. Likewise an empty urls text drops the entry, while a list left
  // empty after filtering keeps it.
  const QList<Case> cases{
      {"not a list", Json{{"urls", "stun:a"}}, Json::array()},
      {"string urls",
       Json::array({Json{{"urls", "turn:a:3478"}, {"username", "u"}, {"credential", "p"}, {"x", 1}}}),
       Json::array({Json{{"urls", "turn:a:3478"}, {"username", "u"}, {"credential", "p"}}})},
      {"list urls lose empty items", Json::array({Json{{"urls", Json::array({"stun:a", "", 5})}}}),
       Json::array({Json{{"urls", Json::array({"stun:a", "5"})}}})},
      {"list that ends empty stays", Json::array({Json{{"urls", Json::array({""})}}}),
       Json::array({Json{{"urls", Json::array()}}})},
      {"bad urls drop the entry",
       Json::array({Json{{"username", "u"}}, Json{{"urls", ""}}, Json{{"urls", 3}}, Json{{"urls", nullptr}},
                    Json(2)}),
       Json::array()},
      {"empty username dropped",
       Json::array({Json{{"urls", "turn:a"}, {"username", ""}, {"credential", 12}}}),
       Json::array({Json{{"urls", "turn:a"}, {"credential", "12"}}})},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeIceServers(c.input), c.expected) << c.name;
}

// One public URL is enough to make the list not local, and at least one URL must be named, so an
// empty urls list is not local either.
TEST(IceServersTest, AListOfOnlyThisMachinesAddressesIsLocal) {
  struct Case {
    const char* name;
    Json servers;
    bool local;
  };
  const QList<Case> cases{
      {"the test server's loopback STUN", Json::array({Json{{"urls", Json::array({"stun:127.0.0.1:3478"})}}}),
       true},
      {"loopback names and forms",
       Json::array({Json{{"urls", "stun:localhost:3478"}},
                    Json{{"urls", Json::array({"turn:user:secret@127.0.0.2:3478?transport=udp",
                                               "stun:[::1]:3478"})}}}),
       true},
      {"one public server",
       Json::array({Json{{"urls", "stun:127.0.0.1:3478"}}, Json{{"urls", "stun:stun.l.google.com:19302"}}}),
       false},
      {"the public defaults", defaultStunIceServers(), false},
      {"look-alikes", Json::array({Json{{"urls", "stun:127.0.0.1.example.org:3478"}}}), false},
      {"nothing named", Json::array({Json{{"urls", Json::array()}}}), false},
      {"not a list", Json{{"urls", "stun:127.0.0.1"}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(iceServersAreLocal(c.servers), c.local) << c.name;
}

}  // namespace
}  // namespace lumex::test
