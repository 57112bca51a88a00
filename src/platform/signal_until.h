#pragma once
// Waits until a condition holds, checked now and after each emission of one
// signal of a QObject. The coroutine is resumed once, from the event loop,
// also when the sender is destroyed (the caller checks what it needs then).
//
// Awaiting the signal itself in a loop is not the same: that awaiter queues
// one resume per emission, and a second emission in the same turn reaches
// the awaiter after its coroutine has finished and its frame is gone.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <functional>
#include <memory>

namespace lumex {

template <typename Sender, typename Signal>
struct SignalUntil {
  QPointer<Sender> sender;
  Signal signal;
  std::function<bool()> holds;

  bool await_ready() const { return !sender || holds(); }

  void await_suspend(std::coroutine_handle<> handle) const {
    struct Wait {
      QMetaObject::Connection emitted;
      QMetaObject::Connection destroyed;
      bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    const auto finish = [wait, handle] {
      if (wait->done) return;
      wait->done = true;
      QObject::disconnect(wait->emitted);
      QObject::disconnect(wait->destroyed);
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    };
    const std::function<bool()> check = holds;
    wait->emitted = QObject::connect(sender.data(), signal, sender.data(), [check, finish] {
      if (check()) finish();
    });
    wait->destroyed =
        QObject::connect(sender.data(), &QObject::destroyed, QCoreApplication::instance(), finish);
  }

  void await_resume() const {}
};

}  // namespace lumex
