#pragma once
// The source of "now" and of timers, so tests can drive time without waiting.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace lumex {

// Cancels its timer when destroyed.
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Microseconds since the epoch, UTC.
  virtual qint64 nowMicros() const = 0;
  // Runs `callback` once after `delay` on the event loop, unless the handle is
  // dropped first or `context` is destroyed.
  virtual std::unique_ptr<TimerHandle> startTimer(std::chrono::milliseconds delay, QObject* context,
                                                  std::function<void()> callback) = 0;

  qint64 nowMillis() const;
  QDateTime nowUtc() const;
  // Resumes after `delay`; the awaiting coroutine keeps the timer alive.
  QCoro::Task<> sleep(std::chrono::milliseconds delay);

  // The real clock of the process.
  static Clock& system();
};

class SystemClock : public Clock {
 public:
  qint64 nowMicros() const override;
  std::unique_ptr<TimerHandle> startTimer(std::chrono::milliseconds delay, QObject* context,
                                          std::function<void()> callback) override;
};

// Time moves only when a test says so; due timers fire in order of their
// deadline from `advance`.
class ManualClock : public Clock {
 public:
  explicit ManualClock(qint64 startMicros = 1'700'000'000'000'000LL) : _nowMicros(startMicros) {}
  qint64 nowMicros() const override { return _nowMicros; }
  std::unique_ptr<TimerHandle> startTimer(std::chrono::milliseconds delay, QObject* context,
                                          std::function<void()> callback) override;

  void setNowMicros(qint64 micros) { _nowMicros = micros; }
  void advance(std::chrono::milliseconds by);
  int pendingTimers() const { return static_cast<int>(_timers->size()); }
  // Deadline of the earliest pending timer, in milliseconds from now.
  std::optional<std::chrono::milliseconds> nextTimerIn() const;

 private:
  struct Pending {
    QPointer<QObject> context;
    bool hasContext = false;
    std::function<void()> callback;
  };
  using Timers = std::multimap<std::pair<qint64, quint64>, Pending>;
  qint64 _nowMicros;
  quint64 _sequence = 0;
  std::shared_ptr<Timers> _timers = std::make_shared<Timers>();
};

}  // namespace lumex
