#pragma once
// The rules of the call frames' fields and the Russian texts the call
// service shows: what a failure reads as, and what an ended call says.

#include <QString>
#include <exception>
#include <optional>

#include "base/json/json.h"
#include "features/calls/domain/call_phase.h"

namespace lumex {

namespace CallTexts {
inline const QString noSignalling =
    QStringLiteral("Нет связи с сервером. Проверьте интернет и подождите несколько секунд.");
inline const QString setupFailed = QStringLiteral("Не удалось соединить звонок. Попробуйте ещё раз.");
inline const QString anotherCall = QStringLiteral("Уже идёт другой звонок");
inline const QString answerRetry =
    QStringLiteral("Не удалось ответить. Проверьте сеть и нажмите «Принять» ещё раз.");
inline const QString connectFailed = QStringLiteral("Не удалось установить соединение");
// The hang-up reason of a call whose media never connected in time.
inline const QString connectFailedReason = QStringLiteral("connect_failed");
inline const QString badNetwork = QStringLiteral("Плохая сеть, пробуем переподключиться…");
inline const QString busy = QStringLiteral("Занято");
inline const QString rejected = QStringLiteral("Звонок отклонён");
inline const QString noAnswer = QStringLiteral("Нет ответа");
inline const QString peerEnded = QStringLiteral("Собеседник завершил звонок");
inline const QString interrupted = QStringLiteral("Звонок прерван");
inline const QString defaultPeerName = QStringLiteral("Звонок");
inline const QString noCamera = QStringLiteral("Камера не найдена");
inline const QString microphoneSilent = QStringLiteral("Микрофон не передаёт звук: собеседник вас не слышит");
}  // namespace CallTexts

// The video flag of an invite: true, 1, "true" or "1".
bool callVideoFlag(const Json* value);

// A received SDP: only a JSON string of a bounded size that, trimmed and with CR/CRLF read as
// LF, is not empty, not "null" and begins with "v=0"; the trimmed text as
// received, else empty.
QString receivedSdpText(const Json* value);

// The "sdp" frame of a description, or none when its type or text breaks the
// rules (the caller then fails with the set-up text).
std::optional<Json> sdpFrame(const QString& callId, const QString& type, const QString& sdp);

// A failure's text as the call service reads it.
QString callFailureText(const std::exception& error);
// What a failure to place or answer a call reads as.
QString callErrorText(const std::exception& error);
// What a failure of the media negotiation reads as.
QString sdpErrorText(const std::exception& error);

// The text left shown when a call ends, from the reason, the phase before
// the end and the text shown until then. `none` reason: no reason given.
std::optional<QString> callEndText(const std::optional<QString>& reason, CallPhase phaseBefore,
                                   const std::optional<QString>& current);

}  // namespace lumex
