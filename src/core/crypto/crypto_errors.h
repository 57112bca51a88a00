#pragma once
// Failures of the end-to-end encryption layer. State errors with their codes
// are the shared StateError of core/errors.

#include <stdexcept>
#include <string>

#include "core/errors/state_error.h"

namespace lumex {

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
