#pragma once
// Failures of the end-to-end encryption layer.

#include <QString>
#include <stdexcept>
#include <string>

namespace lumex {

// A state error: its message is a code ("message_gap_too_large",
// "prekey_bundle_required", ...) and its text form reads "Bad state: <code>",
// which the general error mapper relies on.
class StateError : public std::runtime_error {
 public:
  explicit StateError(const QString& message)
      : std::runtime_error("Bad state: " + message.toStdString()), _message(message) {}
  const QString& message() const { return _message; }

 private:
  QString _message;
};

// Malformed encoded input (base64 that does not decode).
class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const std::string& message) : std::runtime_error("FormatException: " + message) {}
};

// A stored value of the wrong JSON type where a format names the type.
class TypeError : public std::runtime_error {
 public:
  explicit TypeError(const std::string& message) : std::runtime_error("TypeError: " + message) {}
};

// The cryptographic library refused an operation (bad key length, a failed
// call, no randomness).
class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(const std::string& message) : std::runtime_error("CryptoError: " + message) {}
};

// AES-GCM refused to open a box: wrong key, associated data, nonce, tag or
// altered ciphertext.
class AuthenticationError : public CryptoError {
 public:
  AuthenticationError() : CryptoError("message authentication failed") {}
};

}  // namespace lumex
