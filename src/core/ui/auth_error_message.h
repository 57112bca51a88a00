#pragma once
// Texts for failed sign-in steps, chosen by the server's error code and the
// numbers in its error body, and the countdown until a blocked step may retry.

#include <QString>
#include <chrono>
#include <optional>

#include "base/json/json.h"

namespace lumex {

class ApiException;

// `code` is the server's error code (the API error's message), `body` the
// decoded error body (null when there is none). For "auth_blocked" and
// "rate_limited" a countdown adds the line with the time left.
QString authErrorMessage(const QString& code, const Json& body,
                         std::optional<std::chrono::milliseconds> retryCountdown = std::nullopt);

// The same for a server answer: its message is the code, its details the body.
QString authErrorMessage(const ApiException& error,
                         std::optional<std::chrono::milliseconds> retryCountdown = std::nullopt);

// "сейчас", "59 сек", "2 мин 5 сек", "1 ч", "1 ч 1 мин" (seconds dropped once
// there are hours).
QString formatAuthRetryCountdown(std::chrono::milliseconds duration);

// The body's "retryAfterSec" in whole seconds: integers as they are, other
// numbers rounded, decimal texts parsed; nullopt otherwise.
std::optional<qint64> retryAfterSecFromBody(const Json& body);

}  // namespace lumex
