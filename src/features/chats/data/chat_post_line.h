#pragma once
// The order in which one chat's messages reach the server. A send takes its
// place in its chat's line when the user sends it and posts only once every
// earlier place of that chat has ended, so the server's times follow the
// order the user typed. Other chats post side by side, and the work before a
// post (encryption, on a line of its own) runs ahead of the earlier posts.
//
// A place ends when its post returned or failed, or when it is dropped (a
// send stopped by an error, a switch or its owner's end): a failed post never
// holds the later ones back. Places keep their line alive, so a send resumed
// after the line's owner is gone still lets the next one go.

#include <QHash>
#include <QString>
#include <algorithm>
#include <coroutine>
#include <memory>
#include <vector>

namespace lumex {

class ChatPostLine {
  class Gate;

 public:
  class Place {
   public:
    // Holds no place: never waits.
    Place() = default;
    Place(Place&& other) noexcept = default;
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { end(); }

    struct Awaiter {
      Place& place;
      bool await_ready() const noexcept;
      void await_suspend(std::coroutine_handle<> handle);
      void await_resume() noexcept;
    };
    // Resumes, on a later turn of the event loop, once every earlier place
    // of the chat has ended.
    Awaiter reached() { return Awaiter{*this}; }
    // Lets the chat's next place go.
    void end();

   private:
    friend class ChatPostLine;
    std::shared_ptr<ChatPostLine> _line;
    QString _chatId;
    std::shared_ptr<Gate> _before;
    std::shared_ptr<Gate> _mine;
    // The coroutine waiting for `_before`, while it waits.
    std::coroutine_handle<> _waiter;
  };

  // The chat's next place, behind every place taken for it so far.
  static Place take(const std::shared_ptr<ChatPostLine>& line, const QString& chatId);

  // Places of the chat waiting for an earlier one to end.
  int waitingIn(const QString& chatId) const { return _waiting.value(chatId); }

 private:
  class Gate {
   public:
    bool isOpen() const { return _open; }
    // Opens this gate and every gate that was to open with it.
    void open();
    void add(std::coroutine_handle<> handle) { _waiters.push_back(handle); }
    void remove(std::coroutine_handle<> handle) { std::erase(_waiters, handle); }
    // `next` opens when this one does.
    void openWith(std::shared_ptr<Gate> next) { _then.push_back(std::move(next)); }

   private:
    bool _open = false;
    std::vector<std::coroutine_handle<>> _waiters;
    std::vector<std::shared_ptr<Gate>> _then;
  };

  void _stopWaiting(const QString& chatId);

  // The newest place of each chat with one still open.
  QHash<QString, std::shared_ptr<Gate>> _newest;
  QHash<QString, int> _waiting;
};

}  // namespace lumex
