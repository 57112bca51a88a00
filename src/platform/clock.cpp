/*
 * Implements time and timers twice behind one interface: over QTimer for the running program, and
 * over an ordered map that moves only when told. A timer lives as long as its handle, so callers
 * must keep the handle until the callback has run. Coroutine sleeps are built on the same timers
 * and therefore work with both clocks.
 */
#include "platform/clock.h"

#include <qcoro/qcorofuture.h>

#include <QTimer>

namespace lumex {

qint64 Clock::nowMillis() const {
  // Plain division would round toward zero before the epoch: -1 microsecond gives -((1 + 999) /
  // 1000) = -1 millisecond, not 0, and -1000 also gives -1.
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
    // The awaiter sits in the sleeping coroutine's frame, so destroying that frame drops the
    // handle and the timer cannot resume a dead coroutine.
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
  bool restart(std::chrono::milliseconds delay) override {
    // A fired timer is on its way to deletion.
    if (!_timer || !_timer->isActive()) return false;
    _timer->start(delay);
    return true;
  }

 private:
  // Becomes null once the fired timer is deleted, so a handle kept longer does not touch freed
  // memory.
  QPointer<QTimer> _timer;
};

}  // namespace

std::unique_ptr<TimerHandle> SystemClock::startTimer(std::chrono::milliseconds delay, QObject* context,
                                                     std::function<void()> callback) {
  auto* timer = new QTimer();
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QPointer<QObject> guard(context);
  // A null guard alone cannot tell a timer started without a context, which must fire, from one
  // whose context has been destroyed, which must not.
  const bool hasContext = context != nullptr;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, guard, hasContext, cb = std::move(callback)]() {
    // Deletion is deferred because the timer is still emitting; it is scheduled first so that it
    // also happens when the context is gone.
    timer->deleteLater();
    if (hasContext && !guard) return;
    cb();
  });
  timer->start(delay);
  return std::make_unique<QtTimerHandle>(timer);
}

class ManualTimerHandle : public TimerHandle {
 public:
  using Key = std::pair<qint64, quint64>;
  ManualTimerHandle(std::weak_ptr<ManualClock::State> state, Key key) : _state(std::move(state)), _key(key) {}
  // Sequence numbers keep keys unique, so this erases its own timer or, once that has fired,
  // nothing.
  ~ManualTimerHandle() override {
    if (auto state = _state.lock()) state->timers.erase(_key);
  }
  bool restart(std::chrono::milliseconds delay) override {
    auto state = _state.lock();
    if (!state) return false;
    auto pending = state->timers.find(_key);
    if (pending == state->timers.end()) return false;
    // Moving the map node keeps the callback in place without copying it. The fresh sequence
    // number puts the timer behind others that already have the same deadline.
    auto node = state->timers.extract(pending);
    _key = Key(state->nowMicros + delay.count() * 1000, state->sequence++);
    node.key() = _key;
    state->timers.insert(std::move(node));
    return true;
  }

 private:
  std::weak_ptr<ManualClock::State> _state;
  Key _key;
};

std::unique_ptr<TimerHandle> ManualClock::startTimer(std::chrono::milliseconds delay, QObject* context,
                                                     std::function<void()> callback) {
  // The deadline is in microseconds: at 5000, a delay of 2 ms gives 7000. Equal deadlines fire in
  // the order they were set.
  const auto key = std::make_pair(_state->nowMicros + delay.count() * 1000, _state->sequence++);
  _state->timers.emplace(key, Pending{QPointer<QObject>(context), context != nullptr, std::move(callback)});
  return std::make_unique<ManualTimerHandle>(_state, key);
}

void ManualClock::advance(std::chrono::milliseconds by) {
  const qint64 target = _state->nowMicros + by.count() * 1000;
  // Held: a callback may drop the last handle, and the clock stays.
  const std::shared_ptr<State> state = _state;
  while (!state->timers.empty() && state->timers.begin()->first.first <= target) {
    // Taken out before its callback runs, so a restart from inside answers false. Timers the
    // callback starts are seen by the loop and fire in this same call if due by the target.
    auto node = state->timers.extract(state->timers.begin());
    // Time steps to each deadline, so a callback reads the moment it was due; max keeps it from
    // going back when setNowMicros has already passed that deadline.
    state->nowMicros = std::max(state->nowMicros, node.key().first);
    Pending pending = std::move(node.mapped());
    if (pending.hasContext && !pending.context) continue;
    pending.callback();
  }
  state->nowMicros = target;
}

std::optional<std::chrono::milliseconds> ManualClock::nextTimerIn() const {
  if (_state->timers.empty()) return std::nullopt;
  // Cut to whole milliseconds: a deadline 1500 microseconds away gives 1.
  return std::chrono::milliseconds((_state->timers.begin()->first.first - _state->nowMicros) / 1000);
}

}  // namespace lumex
