/*
 * Builds the exceptions a failed request ends in, fixing each one's message text at construction,
 * with the status, error code, limit or wait also stored as a number beside the text where there
 * is one.
 */
#include "core/api/api_exception.h"

#include <QNetworkReply>

namespace lumex {

ApiException::ApiException(int statusCode, std::optional<QString> message, std::optional<Json> details)
    : _statusCode(statusCode), _message(std::move(message)), _details(std::move(details)) {
  // Runs in the body because toString() reads the status and message members, which must be
  // initialised first.
  _what = toString().toStdString();
}

// The message is substituted last, so a "%1" inside server text stays literal; status 404 without
// a message gives "ApiException(404): null".
QString ApiException::toString() const {
  return QStringLiteral("ApiException(%1): %2")
      .arg(_statusCode)
      .arg(_message ? *_message : QStringLiteral("null"));
}

RequestTimeoutError::RequestTimeoutError(qint64 seconds)
    : std::runtime_error(
          QStringLiteral("Запрос к серверу превысил время ожидания (%1 с)").arg(seconds).toStdString()),
      _seconds(seconds) {}

namespace {

// A free function because the text is needed for the runtime_error base, before any member exists.
std::string transportText(int networkError, const QString& description) {
  // TLS failures read as a handshake problem; every other transport failure as
  // a socket problem, so the user-facing mappers recognise it.
  const QString kind = networkError == QNetworkReply::SslHandshakeFailedError
                           ? QStringLiteral("HandshakeException")
                           : QStringLiteral("SocketException");
  return (kind + QStringLiteral(": ") + description).toStdString();
}

}  // namespace

ApiTransportError::ApiTransportError(int networkError, const QString& description)
    : std::runtime_error(transportText(networkError, description)), _networkError(networkError) {}

RequestCancelledError::RequestCancelledError() : std::runtime_error("the request was cancelled") {}

ResponseTooLargeError::ResponseTooLargeError(qint64 maxBytes)
    : std::runtime_error("answer larger than " + std::to_string(maxBytes) + " bytes"), _maxBytes(maxBytes) {}

// The "FormatException: " prefix keeps unreadable bodies distinguishable by text from the
// "TypeError: " ones below.
ApiDecodingError::ApiDecodingError(const QString& description)
    : std::runtime_error((QStringLiteral("FormatException: ") + description).toStdString()) {}

ApiTypeError::ApiTypeError(const QString& description)
    : std::runtime_error((QStringLiteral("TypeError: ") + description).toStdString()) {}

}  // namespace lumex
