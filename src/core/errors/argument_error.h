#pragma once
// A value an operation cannot take, refused before anything is done with it.

#include <QString>
#include <stdexcept>

namespace lumex {

// `what()` reads "Invalid argument(s): " + message.
class ArgumentError : public std::invalid_argument {
 public:
  explicit ArgumentError(const QString& message);
  const QString& message() const { return _message; }

 private:
  QString _message;
};

}  // namespace lumex
