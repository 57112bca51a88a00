// A peer's SDP texts (an "sdp" frame's text read only within its bound) and
// candidate maps, and the server's ICE server list: the line-ending forms,
// ICE fragments and mids of any text, and the readers of any JSON value,
// must never crash; every form keeps the text's lines.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/json/json.h"
#include "features/calls/webrtc/ice_servers.h"
#include "features/calls/webrtc/sdp_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  const QStringList variants = lumex::sdpLineEndingVariants(text);
  if (variants.size() > 3) std::abort();
  for (const QString& variant : variants) {
    if (!variant.startsWith(QStringLiteral("v=0")) && !variant.trimmed().startsWith(QStringLiteral("v=0")))
      std::abort();
  }
  lumex::sdpIceUfrags(text);
  lumex::sdpMids(text);
  lumex::isSdpNegotiationError(text);
  if (const auto json = lumex::parseJson(bytes)) {
    // A peer's "sdp" frame: its text is taken only within the bound.
    const lumex::Json* sdp = lumex::member(*json, "sdp");
    const std::optional<QString> peerSdp = lumex::peerSdpMember(sdp);
    if (peerSdp && (peerSdp->size() > lumex::maxSdpLength || lumex::peerSdpTooLong(sdp))) std::abort();
    if (!peerSdp && sdp && sdp->is_string() && !lumex::peerSdpTooLong(sdp)) std::abort();
    if (peerSdp) lumex::sdpLineEndingVariants(*peerSdp);
    lumex::readIceCandidate(*json);
    const lumex::Json servers = lumex::normalizeIceServers(*json);
    if (!servers.is_array()) std::abort();
  }
  return 0;
}
