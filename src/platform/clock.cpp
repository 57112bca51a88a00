#include "platform/clock.h"

#include <qcoro/qcorofuture.h>

#include <QTimer>

namespace lumex {

qint64 Clock::nowMillis() const {
  const qint64 micros = nowMicros();
  // Round toward minus infinity, also before the epoch.
  return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

QDateTime Clock::nowUtc() const { return QDateTime::fromMSecsSinceEpoch(nowMillis(), Qt::UTC); }

namespace {

// Resumes the awaiting coroutine from the clock's timer callback.
class SleepAwaiter {
 public:
  SleepAwaiter(Clock& clock, std::chrono::milliseconds delay) : _clock(clock), _delay(delay) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    _timer = _clock.startTimer(_delay, nullptr, [handle]() { handle.resume(); });
  }
  void await_resume() noexcept {}

 private:
  Clock& _clock;
  std::chrono::milliseconds _delay;
  std::unique_ptr<TimerHandle> _timer;
};

}  // namespace

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay) { co_await SleepAwaiter(*this, delay); }

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

qint64 SystemClock::nowMicros() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

class QtTimerHandle : public TimerHandle {
 public:
  explicit QtTimerHandle(QTimer* timer) : _timer(timer) {}
  // The handle may be dropped from inside the timer's own callback (a sleeping
  // coroutine resumes there), so the timer is stopped now and freed later.
  ~QtTimerHandle() override {
    if (_timer) {
      _timer->stop();
      _timer->deleteLater();
    }
  }

 private:
  QPointer<QTimer> _timer;
};

}  // namespace

std::unique_ptr<TimerHandle> SystemClock::startTimer(std::chrono::milliseconds delay, QObject* context,
                                                     std::function<void()> callback) {
  auto* timer = new QTimer();
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, guard, hasContext, cb = std::move(callback)]() {
    timer->deleteLater();
    if (hasContext && !guard) return;
    cb();
  });
  timer->start(delay);
  return std::make_unique<QtTimerHandle>(timer);
}

namespace {

class ManualTimerHandle : public TimerHandle {
 public:
  using Timers = std::multimap<std::pair<qint64, quint64>, std::function<void()>>;
  ManualTimerHandle(std::weak_ptr<void> timers, std::function<void()> cancel)
      : _timers(std::move(timers)), _cancel(std::move(cancel)) {}
  ~ManualTimerHandle() override {
    if (!_timers.expired()) _cancel();
  }

 private:
  std::weak_ptr<void> _timers;
  std::function<void()> _cancel;
};

}  // namespace

std::unique_ptr<TimerHandle> ManualClock::startTimer(std::chrono::milliseconds delay, QObject* context,
                                                     std::function<void()> callback) {
  const auto key = std::make_pair(_nowMicros + delay.count() * 1000, _sequence++);
  _timers->emplace(key, Pending{QPointer<QObject>(context), context != nullptr, std::move(callback)});
  std::weak_ptr<Timers> weak = _timers;
  return std::make_unique<ManualTimerHandle>(_timers, [weak, key]() {
    if (auto timers = weak.lock()) timers->erase(key);
  });
}

void ManualClock::advance(std::chrono::milliseconds by) {
  const qint64 target = _nowMicros + by.count() * 1000;
  while (!_timers->empty() && _timers->begin()->first.first <= target) {
    auto node = _timers->extract(_timers->begin());
    _nowMicros = std::max(_nowMicros, node.key().first);
    Pending pending = std::move(node.mapped());
    if (pending.hasContext && !pending.context) continue;
    pending.callback();
  }
  _nowMicros = target;
}

std::optional<std::chrono::milliseconds> ManualClock::nextTimerIn() const {
  if (_timers->empty()) return std::nullopt;
  return std::chrono::milliseconds((_timers->begin()->first.first - _nowMicros) / 1000);
}

}  // namespace lumex
