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
  // Sets a timer that has not fired yet to fire `delay` from now instead,
  // with the same callback; false once it fired (then start another). Much
  // cheaper than dropping the handle for a new timer.
  virtual bool restart(std::chrono::milliseconds delay) = 0;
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
  explicit ManualClock(qint64 startMicros = 1'700'000'000'000'000LL) { _state->nowMicros = startMicros; }
  qint64 nowMicros() const override { return _state->nowMicros; }
  std::unique_ptr<TimerHandle> startTimer(std::chrono::milliseconds delay, QObject* context,
                                          std::function<void()> callback) override;

  void setNowMicros(qint64 micros) { _state->nowMicros = micros; }
  void advance(std::chrono::milliseconds by);
  int pendingTimers() const { return static_cast<int>(_state->timers.size()); }
  // Deadline of the earliest pending timer, in milliseconds from now.
  std::optional<std::chrono::milliseconds> nextTimerIn() const;

 private:
  struct Pending {
    QPointer<QObject> context;
    bool hasContext = false;
    std::function<void()> callback;
  };
  using Timers = std::multimap<std::pair<qint64, quint64>, Pending>;
  struct State {
    qint64 nowMicros = 0;
    quint64 sequence = 0;
    Timers timers;
  };
  friend class ManualTimerHandle;
  std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace lumex
