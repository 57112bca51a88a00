#pragma once
// Turns a failure's technical text into a short Russian text for people: a
// text that already reads as a message is kept, anything else gives way to
// the caller's fallback.

#include <QNetworkReply>
#include <QString>
#include <exception>

namespace lumex {

// The text form of an error, as the mappers read it.
QString errorTextForm(const std::exception& error);

// userFacingText of the error's text form.
QString userFacingError(const std::exception& error, const QString& fallback);

// Strips one leading error prefix of each kind ("Bad state:", "ApiException(429):",
// "SomethingError:" …) and keeps the rest when it reads as a message for people.
QString userFacingText(const QString& text, const QString& fallback);

// A lost connection, told from the phrases of socket errors, Qt's network
// error texts and the names of Qt's connection-level error codes.
bool looksLikeNetworkFailure(const QString& text);
// Qt's connection-level codes: the server could not be reached at all.
bool looksLikeNetworkFailure(QNetworkReply::NetworkError code);
// A transport error with such a code, or any error whose text form reads so.
bool looksLikeNetworkFailure(const std::exception& error);

}  // namespace lumex
