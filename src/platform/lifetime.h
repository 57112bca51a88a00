#pragma once

// One way to tell, after a co_await, whether the object that started the
// coroutine is still there to resume in.
//
//   const auto alive = _lifetime.guard();
//   auto reply = co_await _api.get(path);
//   if (!alive) co_return;
//
// A guard ends when its Lifetime is destroyed or renewed: an object that is
// rebound to another account calls renew(), so work begun for the previous
// account stops at its next await as if its owner had gone.
// `scripts/check-coroutines` holds classes that own a Lifetime to that form:
// every co_await in their methods is followed by the guard's test or a
// return.
//
// A guard is tested on the thread that owns the Lifetime (the one that
// destroys or renews it); testing elsewhere only says it was alive a moment
// ago.

#include <memory>

namespace lumex {

class Lifetime {
 public:
  class Guard {
   public:
    Guard() = default;
    [[nodiscard]] bool alive() const noexcept { return !_token.expired(); }
    explicit operator bool() const noexcept { return alive(); }

   private:
    friend class Lifetime;
    explicit Guard(std::weak_ptr<const char> token) : _token(std::move(token)) {}
    std::weak_ptr<const char> _token;
  };

  Lifetime() : _token(std::make_shared<const char>('\0')) {}
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;
  ~Lifetime() = default;

  [[nodiscard]] Guard guard() const { return Guard(_token); }

  // Ends every guard taken so far; later guards belong to the new lifetime.
  void renew() { _token = std::make_shared<const char>('\0'); }

  // Ends every guard for good (before the owner's own teardown starts).
  void end() { _token.reset(); }

 private:
  std::shared_ptr<const char> _token;
};

}  // namespace lumex
