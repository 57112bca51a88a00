#pragma once
// Errors of a server request: the server's answer (`ApiException`), no answer
// in time, the transport itself, and answers that cannot be read.

#include <QString>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/json/json.h"

namespace lumex {

// A request the server answered with a failure (or with a body that is not
// JSON). Its text form is "ApiException(<status>): <message>".
class ApiException : public std::exception {
 public:
  ApiException(int statusCode, std::optional<QString> message, std::optional<Json> details = std::nullopt);

  int statusCode() const { return _statusCode; }
  const std::optional<QString>& message() const { return _message; }
  const std::optional<Json>& details() const { return _details; }

  QString toString() const;
  const char* what() const noexcept override { return _what.c_str(); }

 private:
  int _statusCode;
  std::optional<QString> _message;
  std::optional<Json> _details;
  std::string _what;
};

// A request left unanswered within its time-out. The text is ready for the user.
class RequestTimeoutError : public std::runtime_error {
 public:
  explicit RequestTimeoutError(qint64 seconds);
  qint64 seconds() const { return _seconds; }
  QString message() const { return QString::fromStdString(what()); }

 private:
  qint64 _seconds;
};

// The transport failed (no connection, name resolution, TLS): no answer at all.
// The text keeps the wording the network-failure check looks for.
class ApiTransportError : public std::runtime_error {
 public:
  ApiTransportError(int networkError, const QString& description);
  int networkError() const { return _networkError; }

 private:
  int _networkError;
};

// A request dropped because its client went away (the app or account is
// closing): no answer, and nothing to retry.
class RequestCancelledError : public std::runtime_error {
 public:
  RequestCancelledError();
};

// An answer whose body is longer than the caller's cap; the transfer stopped
// as soon as the announced length or the bytes received passed it.
class ResponseTooLargeError : public std::runtime_error {
 public:
  explicit ResponseTooLargeError(qint64 maxBytes);
  qint64 maxBytes() const { return _maxBytes; }

 private:
  qint64 _maxBytes;
};

// An answer whose body is not valid text in its declared charset.
class ApiDecodingError : public std::runtime_error {
 public:
  explicit ApiDecodingError(const QString& description);
};

// An answer member that is present with the wrong JSON type where a reader
// requires one.
class ApiTypeError : public std::runtime_error {
 public:
  explicit ApiTypeError(const QString& description);
};

}  // namespace lumex
