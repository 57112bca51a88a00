#pragma once
// Errors shared by every area: a state error carrying a code or a ready text,
// and the error of an operation this platform does not offer.

#include <QString>
#include <stdexcept>

namespace lumex {

// An operation found the app in a state it cannot work in. `message()` is the
// code or text itself; `what()` is the text form "Bad state: " + message that
// the user-facing error mapper strips again.
class StateError : public std::runtime_error {
 public:
  explicit StateError(const QString& message);
  const QString& message() const { return _message; }

 private:
  QString _message;
};

// An operation this platform does not support; `what()` reads
// "Unsupported operation: " + message.
class UnsupportedOperationError : public std::runtime_error {
 public:
  explicit UnsupportedOperationError(const QString& message);
  const QString& message() const { return _message; }

 private:
  QString _message;
};

}  // namespace lumex
