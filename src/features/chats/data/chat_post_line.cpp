#include "features/chats/data/chat_post_line.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

namespace lumex {

void ChatPostLine::Gate::open() {
  // Gates chained on this one open with it; walked without recursion, as a
  // run of dropped places can be long.
  std::vector<Gate*> opening{this};
  while (!opening.empty()) {
    Gate* gate = opening.back();
    opening.pop_back();
    if (gate->_open) continue;
    gate->_open = true;
    // Woken from the event loop: the place that ends may be unwinding its
    // coroutine's frame right now, and a long line never nests one post in
    // the previous one's stack.
    for (auto handle : std::exchange(gate->_waiters, {})) {
      if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [handle] { handle.resume(); }, Qt::QueuedConnection);
      } else {
        handle.resume();
      }
    }
    for (const auto& next : gate->_then) opening.push_back(next.get());
  }
}

ChatPostLine::Place ChatPostLine::take(const std::shared_ptr<ChatPostLine>& line, const QString& chatId) {
  Place place;
  place._line = line;
  place._chatId = chatId;
  place._mine = std::make_shared<Gate>();
  auto previous = line->_newest.value(chatId);
  if (previous && !previous->isOpen()) place._before = std::move(previous);
  line->_newest.insert(chatId, place._mine);
  return place;
}

ChatPostLine::Place& ChatPostLine::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    end();
    _line = std::move(other._line);
    _chatId = std::move(other._chatId);
    _before = std::move(other._before);
    _mine = std::move(other._mine);
    _waiter = std::exchange(other._waiter, nullptr);
  }
  return *this;
}

void ChatPostLine::Place::end() {
  if (!_mine) return;
  const std::shared_ptr<Gate> mine = std::exchange(_mine, nullptr);
  const std::shared_ptr<ChatPostLine> line = std::exchange(_line, nullptr);
  const std::shared_ptr<Gate> before = std::exchange(_before, nullptr);
  if (_waiter) {
    // Dropped while it waited: nothing may resume it now.
    before->remove(std::exchange(_waiter, nullptr));
    line->_stopWaiting(_chatId);
  }
  if (before && !before->isOpen()) {
    // Dropped before its turn: the places behind it still wait for the
    // ones before it.
    before->openWith(mine);
    return;
  }
  const auto newest = line->_newest.find(_chatId);
  if (newest != line->_newest.end() && newest.value() == mine) line->_newest.erase(newest);
  mine->open();
}

void ChatPostLine::_stopWaiting(const QString& chatId) {
  const auto waiting = _waiting.find(chatId);
  if (waiting == _waiting.end()) return;
  if (--waiting.value() <= 0) _waiting.erase(waiting);
}

bool ChatPostLine::Place::Awaiter::await_ready() const noexcept {
  return !place._before || place._before->isOpen();
}

void ChatPostLine::Place::Awaiter::await_suspend(std::coroutine_handle<> handle) {
  place._line->_waiting[place._chatId] += 1;
  place._waiter = handle;
  place._before->add(handle);
}

void ChatPostLine::Place::Awaiter::await_resume() noexcept {
  place._before.reset();
  if (!place._waiter) return;
  place._waiter = nullptr;
  place._line->_stopWaiting(place._chatId);
}

}  // namespace lumex
