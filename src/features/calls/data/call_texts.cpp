/*
 * Keeps the rules for what an SDP text must look like and turns failures and end reasons into the
 * Russian texts the user sees. SDP coming in and going out passes the same check, so a description
 * this side would refuse from the peer is not sent either. Failure texts are found by a cascade of
 * substring tests whose order decides the result, from the narrowest case to a general fallback.
 * The functions hold no state: the phase and the text shown so far come in as arguments.
 */
#include "features/calls/data/call_texts.h"

#include "core/api/api_exception.h"
#include "core/ui/user_facing_error.h"
#include "features/calls/webrtc/sdp_text.h"

namespace lumex {

namespace {

// CRLF and lone CR read as LF, trimmed.
QString lfForm(const QString& text) {
  QString lf = text;
  // CRLF has to go first: replacing lone CRs first would turn each "\r\n" into "\n\n", an extra
  // empty line.
  lf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  lf.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return lf.trimmed();
}

// The LF form serves the test alone. Callers pass on their own trimmed text, so "v=0\r\no=..." is
// accepted and keeps its CRLFs.
bool validSdp(const QString& trimmed) {
  const QString lf = lfForm(trimmed);
  return !lf.isEmpty() && lf != QStringLiteral("null") && lf.startsWith(QStringLiteral("v=0"));
}

bool looksLikeSetupFailure(const QString& text) {
  static const char* const markers[] = {"sdp",
                                        "m-lines",
                                        "setlocaldescription",
                                        "setremotedescription",
                                        "getlocaldescription",
                                        "webrtc_",
                                        "sessiondescription",
                                        "ice-restart",
                                        "согласования звонка"};
  // The markers are written in lower case, so the text is lowered before the search;
  // "setLocalDescription failed" matches "setlocaldescription". A new marker with a capital letter
  // would never match.
  const QString lower = text.toLower();
  for (const char* marker : markers) {
    if (lower.contains(QString::fromUtf8(marker))) return true;
  }
  return false;
}

QString mediaErrorText(const QString& text) {
  // Word stems, so that inflected forms match too: "камер" is found in "камера" and "камеру". This
  // test comes before the English names below, so a text with both gets the wording that covers
  // microphone and camera.
  if (text.contains(QStringLiteral("микрофон")) || text.contains(QStringLiteral("камер"))) {
    return userFacingText(
        text, QStringLiteral("Нет доступа к микрофону или камере. Разрешите в настройках приложения."));
  }
  if (text.contains(QStringLiteral("NotAllowedError")) || text.contains(QStringLiteral("Permission"))) {
    return QStringLiteral("Нет доступа к микрофону. Разрешите в настройках приложения.");
  }
  return userFacingText(text, QStringLiteral("Не удалось начать звонок. Проверьте разрешения и интернет."));
}

}  // namespace

bool callVideoFlag(const Json* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  // Anything but these two exact forms counts as no video, "yes" and "TRUE" included.
  const QString form = textForm(*value);
  return form == QStringLiteral("true") || form == QStringLiteral("1");
}

QString receivedSdpText(const Json* value) {
  const std::optional<QString> text = peerSdpMember(value);
  if (!text) return {};
  const QString trimmed = text->trimmed();
  return validSdp(trimmed) ? trimmed : QString();
}

std::optional<Json> sdpFrame(const QString& callId, const QString& type, const QString& sdp) {
  // The type is normalised before the test and sent in that form: " Offer " goes out as "offer".
  // Other SDP types, such as "pranswer" or "rollback", give no frame.
  const QString sdpType = type.trimmed().toLower();
  if (sdpType != QStringLiteral("offer") && sdpType != QStringLiteral("answer")) return std::nullopt;
  const QString trimmed = sdp.trimmed();
  if (!validSdp(trimmed)) return std::nullopt;
  Json frame = Json::object();
  frame["type"] = "call";
  frame["event"] = "sdp";
  frame["callId"] = toJson(callId);
  frame["sdpType"] = toJson(sdpType);
  // Trimming took away the last line's end, and SDP ends its last line too, so one is put back.
  frame["sdp"] = toJson(trimmed + QLatin1Char('\n'));
  return frame;
}

QString callFailureText(const std::exception& error) { return errorTextForm(error); }

QString callErrorText(const std::exception& error) {
  // A 401 is settled here by its message and never reaches the substring tests below. The pointer
  // form of the cast gives null for other exceptions instead of throwing.
  if (const auto* api = dynamic_cast<const ApiException*>(&error); api && api->statusCode() == 401) {
    const QString message = api->message().value_or(QString());
    if (message.contains(QStringLiteral("device_revoked")))
      return QStringLiteral("Устройство отозвано в настройках безопасности. Войдите снова.");
    if (message.contains(QStringLiteral("account_deleted")))
      return QStringLiteral("Аккаунт недоступен. Войдите с другим номером.");
    return QStringLiteral("Сессия истекла после обновления безопасности. Выйдите и войдите снова.");
  }
  const QString text = callFailureText(error);
  // Tested before the set-up markers, so a text that holds both reads as a lost server connection.
  if (text.contains(QStringLiteral("Нет связи с сервером"))) return CallTexts::noSignalling;
  if (looksLikeSetupFailure(text)) return CallTexts::setupFailed;
  return mediaErrorText(text);
}

// Unlike callErrorText, this gives a 401 or a lost server connection no wording of its own.
QString sdpErrorText(const std::exception& error) {
  const QString text = callFailureText(error);
  if (looksLikeSetupFailure(text)) return CallTexts::setupFailed;
  return mediaErrorText(text);
}

std::optional<QString> callEndText(const std::optional<QString>& reason, CallPhase phaseBefore,
                                   const std::optional<QString>& current) {
  // `phaseBefore` must be read before the clean-up changes the phase, or a call that never got
  // through could not be told from one that did.
  const bool placing = phaseBefore == CallPhase::outgoing || phaseBefore == CallPhase::connecting;
  const bool textSet = current && !current->isEmpty();
  if (!reason) {
    // An outgoing call with nothing shown reads as interrupted; if a text is already there, it
    // stays. In other phases the current text is returned as it is, even when there is none.
    if (placing && !textSet) return CallTexts::interrupted;
    return current;
  }
  const QString& r = *reason;
  if (r == QStringLiteral("reject") || r == QStringLiteral("rejected")) return CallTexts::rejected;
  if (r == QStringLiteral("busy")) return CallTexts::busy;
  if (r == QStringLiteral("timeout")) return CallTexts::noAnswer;
  if (r == QStringLiteral("sdp_error")) return CallTexts::setupFailed;
  if (r == CallTexts::connectFailedReason) return CallTexts::connectFailed;
  if (r == QStringLiteral("hangup")) {
    // The same "hangup" gives a text while the call is outgoing or connecting, but from an active
    // call it gives none, which also drops the text shown until then.
    if (placing) return CallTexts::peerEnded;
    return std::nullopt;
  }
  // The reasons above replace a text already shown; "error" and unknown reasons do not. An unknown
  // reason is put into words only when nothing is shown yet.
  if (r == QStringLiteral("error") || textSet) return current;
  return userFacingText(r, CallTexts::interrupted);
}

}  // namespace lumex
