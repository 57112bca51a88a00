#pragma once
// Reading SDP texts and ICE candidate maps that come from the peer or from
// the WebRTC stack; all of it is outside input and bounded here.

#include <QString>
#include <QStringList>
#include <optional>

#include "base/json/json.h"

namespace lumex {

// Longest SDP text and candidate line accepted from the peer. A real offer
// with audio, video and its candidates is a few kilobytes.
inline constexpr qsizetype maxSdpLength = 64 * 1024;
inline constexpr qsizetype maxCandidateLength = 2048;
// Highest m-line index a candidate may name (a call has two m-lines).
inline constexpr qint64 maxCandidateMLineIndex = 63;

// The "sdp" member of a peer's frame: none unless it is a JSON string of at
// most `maxSdpLength` bytes, which is measured before anything is copied.
std::optional<QString> peerSdpMember(const Json* value);
// A peer's "sdp" member is a text longer than `maxSdpLength` bytes.
bool peerSdpTooLong(const Json* value);

// The line-ending forms of an SDP text to try, in order, each once: as
// received (trimmed, with a final line ending), LF-only, CRLF. Empty when the
// text is not SDP at all (empty, "null", not starting with "v=0").
QStringList sdpLineEndingVariants(const QString& sdp);

// An error text that comes from negotiating SDP, which a second attempt may
// cure.
bool isSdpNegotiationError(const QString& text);

// The ICE user fragments of an SDP text, session level and per m-line, in
// order; a changed set in a new offer is an ICE restart.
QStringList sdpIceUfrags(const QString& sdp);

// The "a=mid:" of each m-line, in order (empty where one has none).
QStringList sdpMids(const QString& sdp);

// A candidate map read for adding: the line (empty: nothing to add), the
// m-line index from an integer or a numeric text, the mid as text.
struct IceCandidateInput {
  QString candidate;
  std::optional<QString> sdpMid;
  std::optional<qint64> sdpMLineIndex;
};
IceCandidateInput readIceCandidate(const Json& candidate);

}  // namespace lumex
