#include "platform/pool_hand_over.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

namespace lumex::detail {

namespace {

QEvent::Type poolJobDoneType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class PoolJobDone final : public QEvent {
 public:
  explicit PoolJobDone(std::coroutine_handle<> waiter) : QEvent(poolJobDoneType()), waiter(waiter) {}
  std::coroutine_handle<> waiter;
};

}  // namespace

class PoolJobReceiver final : public QObject {
 protected:
  bool event(QEvent* event) override {
    if (event->type() != poolJobDoneType()) return QObject::event(event);
    // A coroutine's errors stay in its task; resuming it throws nothing.
    static_cast<PoolJobDone*>(event)->waiter.resume();
    return true;
  }
};

PoolJobReceiver* poolJobReceiverHere() {
  const QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return nullptr;
  // Made on the UI thread, so it lives there; kept for the process's life:
  // a worker may still post to it while the pools are joined at exit.
  static PoolJobReceiver* const receiver = new PoolJobReceiver;
  return receiver;
}

void postPoolJobResume(PoolJobReceiver* receiver, std::coroutine_handle<> waiter) {
  QCoreApplication::postEvent(receiver, new PoolJobDone(waiter));
}

}  // namespace lumex::detail
