#pragma once
// Blocks new sign-in code requests for one number after the server asked us
// to wait, and keeps the error banner's countdown current once a second.
// It lives only as long as the sign-in screen: nothing is stored.

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "platform/clock.h"

namespace lumex {

class ApiException;

class SignInThrottle : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool blocked READ isBlocked NOTIFY blockChanged)

 public:
  explicit SignInThrottle(Clock& clock, QObject* parent = nullptr);
  ~SignInThrottle() override;

  // A block end is set and lies in the future.
  bool isBlocked() const;
  // Blocked, and the block was not tied to a number or is for the number in
  // the field (compared in the normal form).
  Q_INVOKABLE bool isBlockedFor(const QString& phoneText) const;
  // Time left until the block ends; nullopt when not blocked.
  std::optional<std::chrono::milliseconds> retryCountdown() const;
  const QString& blockedPhone() const { return _blockedPhone; }

  // Starts or replaces the block when the error carries a positive waiting
  // time, clears it otherwise; returns the text for the error banner.
  QString applyApiError(const ApiException& error, const QString& phoneText);
  // The banner text when a code request is stopped here before it is sent.
  QString localBlockText() const;
  void clear();

 signals:
  void blockChanged();
  // Once a second while blocked: the banner's new text.
  void errorTextRefreshed(const QString& text);
  // The block ran out: the banner is to be emptied.
  void blockExpired();

 private:
  void startBlockTimer(qint64 endMicros, const QString& phone);
  void scheduleTick();
  void tick();
  void refreshBlockedErrorText();

  Clock& _clock;
  std::optional<qint64> _blockEndMicros;
  std::optional<QString> _blockedCode;
  std::optional<Json> _blockedDetails;
  QString _blockedPhone;
  std::unique_ptr<TimerHandle> _timer;
};

}  // namespace lumex
