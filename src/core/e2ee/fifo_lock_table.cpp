/*
 * Each key's table entry holds the completion of its newest task, so a new task waits only on the
 * one directly before it and the queue forms a chain.
 */
#include "core/e2ee/fifo_lock_table.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace lumex {

void FifoLockTable::Completion::complete() {
  _done = true;
  auto waiters = std::exchange(_waiters, {});
  for (auto handle : waiters) {
    if (auto* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app, [handle] { handle.resume(); }, Qt::QueuedConnection);
    } else {
      handle.resume();
    }
  }
}

std::pair<std::shared_ptr<FifoLockTable::Completion>, std::shared_ptr<FifoLockTable::Completion>>
FifoLockTable::_enqueue(const QString& key) {
  auto previous = _table.value(key);
  auto mine = std::make_shared<Completion>();
  _table.insert(key, mine);
  if (previous && previous->isDone()) previous.reset();
  return {std::move(previous), std::move(mine)};
}

void FifoLockTable::_finish(const QString& key, const std::shared_ptr<Completion>& mine) {
  mine->complete();
  auto it = _table.find(key);
  // A later task may have put its own completion here, so only the newest task's finish removes
  // the key.
  if (it != _table.end() && it.value() == mine) _table.erase(it);
}

}  // namespace lumex
