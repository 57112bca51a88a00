/*
 * Turns SDP text and ICE candidate JSON into plain values that the call session can compare or try
 * in turn. Nothing here keeps state between calls. SDP that cannot be used comes back as an empty
 * list or as no value.
 */
#include "features/calls/webrtc/sdp_text.h"

namespace lumex {

bool peerSdpTooLong(const Json* value) {
  return value && value->is_string() && qsizetype(value->get_ref<const std::string&>().size()) > maxSdpLength;
}

std::optional<QString> peerSdpMember(const Json* value) {
  if (!value || !value->is_string() || peerSdpTooLong(value)) return std::nullopt;
  return stringValue(*value);
}

QStringList sdpLineEndingVariants(const QString& sdp) {
  QString asReceived = sdp.trimmed();
  QString lf = asReceived;
  lf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // Has to follow the CRLF step, or each CRLF would become two line feeds.
  lf.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  lf = lf.trimmed();
  if (lf.isEmpty() || lf == QStringLiteral("null") || !lf.startsWith(QStringLiteral("v=0"))) return {};
  lf.append(QLatin1Char('\n'));
  QString crlf = lf;
  crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  asReceived.append(asReceived.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n")
                                                                : QStringLiteral("\n"));
  QStringList variants;
  // A text with CRLF throughout gives two variants, as received and LF, because the rebuilt CRLF
  // form equals the first. Mixed or bare CR endings give three.
  for (const QString& text : {asReceived, lf, crlf}) {
    if (!text.isEmpty() && !variants.contains(text)) variants.append(text);
  }
  return variants;
}

bool isSdpNegotiationError(const QString& text) {
  // Matched as case-sensitive substrings, so the "setLocalDescription: " prefix that the session
  // puts before a refusal is enough to make it count.
  static const char* const markers[] = {"m-lines",
                                        "setLocalDescription",
                                        "setRemoteDescription",
                                        "getLocalDescription",
                                        "WEBRTC_SET_LOCAL_DESCRIPTION_ERROR",
                                        "WEBRTC_SET_REMOTE_DESCRIPTION_ERROR",
                                        "SessionDescription is NULL",
                                        "Ошибка согласования звонка"};
  for (const char* marker : markers) {
    if (text.contains(QString::fromUtf8(marker))) return true;
  }
  return false;
}

namespace {

// Values of one attribute, per m-line (index 0 is the session level).
QStringList attributePerSection(const QString& sdp, const QString& attribute, bool withSession) {
  QStringList values;
  if (withSession) values.append(QString());
  const QString prefix = QStringLiteral("a=") + attribute + QLatin1Char(':');
  for (QStringView line : QStringView(sdp).split(QLatin1Char('\n'))) {
    // Trimming also removes the CR that splitting at LF leaves on CRLF lines.
    line = line.trimmed();
    if (line.startsWith(QStringLiteral("m=")))
      values.append(QString());
    else if (line.startsWith(prefix) && !values.isEmpty() && values.last().isEmpty())
      values.last() = line.mid(prefix.size()).trimmed().toString();
  }
  return values;
}

}  // namespace

QStringList sdpIceUfrags(const QString& sdp) {
  return attributePerSection(sdp, QStringLiteral("ice-ufrag"), true);
}

QStringList sdpMids(const QString& sdp) { return attributePerSection(sdp, QStringLiteral("mid"), false); }

IceCandidateInput readIceCandidate(const Json& candidate) {
  IceCandidateInput input;
  if (const Json* line = member(candidate, "candidate"); line && !line->is_null())
    input.candidate = textForm(*line);
  if (const Json* mid = member(candidate, "sdpMid"); mid && !mid->is_null()) input.sdpMid = textForm(*mid);
  if (const Json* index = member(candidate, "sdpMLineIndex"); index && !index->is_null())
    input.sdpMLineIndex = tolerantInteger(*index);
  return input;
}

}  // namespace lumex
