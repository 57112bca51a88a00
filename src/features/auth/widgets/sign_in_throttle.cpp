/*
 * Turns a server error with a waiting time into a timed block, and keeps its banner text current
 * until the block ends. The clock decides whether a block holds; the timer only refreshes the text
 * and clears the state afterwards. The stored code and details let each tick build the text again
 * with a shorter countdown.
 */
#include "features/auth/widgets/sign_in_throttle.h"

#include <limits>

#include "core/api/api_exception.h"
#include "core/phone/phone_number.h"
#include "core/ui/auth_error_message.h"

namespace lumex {

namespace {

constexpr auto kTickPeriod = std::chrono::milliseconds(1000);
constexpr int kTooManyRequests = 429;

// The server chooses the wait: an absurd one must not wrap the end into the
// past, which would quietly lift the block.
qint64 endAfterSeconds(qint64 nowMicros, qint64 seconds) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  // Dividing the room left, instead of multiplying the seconds, keeps the check itself from
  // overflowing; a wait of 60 adds 60000000 microseconds.
  if (seconds > (kMax - nowMicros) / 1'000'000) return kMax;
  return nowMicros + seconds * 1'000'000;
}

}  // namespace

SignInThrottle::SignInThrottle(Clock& clock, QObject* parent) : QObject(parent), _clock(clock) {}

SignInThrottle::~SignInThrottle() = default;

// The comparison is strict, so the block is over at the very microsecond it ends, even before a
// tick clears it.
bool SignInThrottle::isBlocked() const { return _blockEndMicros && *_blockEndMicros > _clock.nowMicros(); }

bool SignInThrottle::isBlockedFor(const QString& phoneText) const {
  if (!isBlocked()) return false;
  return _blockedPhone.isEmpty() || _blockedPhone == normalizePhone(phoneText);
}

std::optional<std::chrono::milliseconds> SignInThrottle::retryCountdown() const {
  if (!isBlocked()) return std::nullopt;
  return std::chrono::milliseconds((*_blockEndMicros - _clock.nowMicros()) / 1000);
}

QString SignInThrottle::applyApiError(const ApiException& error, const QString& phoneText) {
  const std::optional<qint64> wait = retryAfterSecFromBody(error.details().value_or(Json()));
  if (wait && *wait > 0) {
    _blockedCode = error.message();
    _blockedDetails = error.details();
    // The block must be set before the text is made, since the countdown is read from its end.
    startBlockTimer(endAfterSeconds(_clock.nowMicros(), *wait), normalizePhone(phoneText));
    return authErrorMessage(error, retryCountdown());
  }
  clear();
  return authErrorMessage(error);
}

QString SignInThrottle::localBlockText() const {
  Json details = Json::object();
  details["maxAttempts"] = 5;
  return authErrorMessage(ApiException(kTooManyRequests, QStringLiteral("auth_blocked"), details),
                          retryCountdown());
}

void SignInThrottle::clear() {
  // Remembered before the reset so that the signal goes out only for a real change, and listeners
  // already see the cleared state.
  const bool hadBlock = _blockEndMicros.has_value();
  _timer.reset();
  _blockEndMicros.reset();
  _blockedCode.reset();
  _blockedDetails.reset();
  _blockedPhone.clear();
  if (hadBlock) emit blockChanged();
}

void SignInThrottle::startBlockTimer(qint64 endMicros, const QString& phone) {
  _timer.reset();
  _blockEndMicros = endMicros;
  _blockedPhone = phone;
  scheduleTick();
  emit blockChanged();
}

void SignInThrottle::scheduleTick() {
  // Passing `this` as context: a tick never reaches a destroyed screen.
  _timer = _clock.startTimer(kTickPeriod, this, [this]() { tick(); });
}

void SignInThrottle::tick() {
  if (isBlocked()) {
    // Armed before the text signal, so a listener that calls `clear` also drops the new timer.
    scheduleTick();
    refreshBlockedErrorText();
    return;
  }
  clear();
  emit blockExpired();
}

void SignInThrottle::refreshBlockedErrorText() {
  // An error that came without a message keeps its first banner text, though the ticks go on.
  if (!_blockedCode) return;
  emit errorTextRefreshed(
      authErrorMessage(ApiException(kTooManyRequests, _blockedCode, _blockedDetails), retryCountdown()));
}

}  // namespace lumex
