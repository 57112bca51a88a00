/*
 * Decides what people see when something fails, and whether the failure was a lost connection. For
 * display, the text loses its error prefixes and is kept only if it passes the checks in
 * isUserReadable; otherwise the caller's fallback is used. Connection failures are recognised by
 * Qt's error code or by phrases in the text, and both tests draw on the one list of codes in
 * connectionErrors.
 */
#include "core/ui/user_facing_error.h"

#include <QMetaEnum>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <array>

#include "core/api/api_exception.h"

namespace lumex {

namespace {

// The index must be 0 to 5, as it is not checked. The patterns are compiled once, on the first
// call.
const QRegularExpression& prefixPattern(int index) {
  using RE = QRegularExpression;
  // The order matters, because stripErrorPrefix tries each pattern once from first to last. The
  // general Exception/Error pattern is last and picks up names the specific ones leave.
  static const std::array<RE, 6> patterns = {
      RE(QStringLiteral("^Invalid argument\\(s\\):\\s*"), RE::UseUnicodePropertiesOption),
      RE(QStringLiteral("^bad state:\\s*"), RE::CaseInsensitiveOption | RE::UseUnicodePropertiesOption),
      RE(QStringLiteral("^StateError:\\s*"), RE::UseUnicodePropertiesOption),
      RE(QStringLiteral("^ApiException\\([0-9]+\\):\\s*"), RE::UseUnicodePropertiesOption),
      RE(QStringLiteral("^E2eeEncryptionException:\\s*"), RE::UseUnicodePropertiesOption),
      RE(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*(?:Exception|Error):\\s*"), RE::UseUnicodePropertiesOption),
  };
  return patterns[static_cast<size_t>(index)];
}

QString stripErrorPrefix(const QString& text) {
  QString rest = text.trimmed();
  for (int i = 0; i < 6; ++i) {
    const auto match = prefixPattern(i).match(rest);
    // Every pattern is anchored at the start, so the match can be cut from position 0. "Bad state:
    // ApiException(429): text" loses both prefixes, whereas "ApiException(429): Bad state: text"
    // keeps "Bad state:", whose turn has already passed.
    if (match.hasMatch()) rest.remove(0, match.capturedLength());
  }
  return rest.trimmed();
}

bool hasCyrillicLetter(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    const char16_t u = c.unicode();
    // Ё and ё lie outside the А..я range in Unicode and need their own tests.
    return (u >= u'А' && u <= u'я') || u == u'Ё' || u == u'ё';
  });
}

// Fragments that only technical texts carry. Two follow this build: the
// compile-time option mechanism (CMake) and the source files' extension.
const QStringList& technicalFragments() {
  // Entries must be lower case, since they are looked up in lowered text. They match inside longer
  // words as well.
  static const QStringList fragments = {
      QStringLiteral("exception"),   QStringLiteral("stack"),
      QStringLiteral("bad state"),   QStringLiteral("sdp"),
      QStringLiteral("webrtc"),      QStringLiteral("e2ee"),
      QStringLiteral("cmake"),       QStringLiteral("api_base"),
      QStringLiteral("http://"),     QStringLiteral("https://"),
      QStringLiteral("socket"),      QStringLiteral("handshake"),
      QStringLiteral("null"),        QStringLiteral("undefined"),
      QStringLiteral("sql"),         QStringLiteral("ciphertext"),
      QStringLiteral("prekey"),      QStringLiteral("apiexception"),
      QStringLiteral("stateerror"),  QStringLiteral("platformexception"),
      QStringLiteral(".cpp"),        QStringLiteral("package:"),
      QStringLiteral("statuscode"),  QStringLiteral("error_code"),
      QStringLiteral("ice-restart"), QStringLiteral("localhost"),
  };
  return fragments;
}

bool isUserReadable(const QString& text) {
  // The limit counts UTF-16 units: 280 still passes, 281 does not.
  if (text.size() > 280) return false;
  if (!hasCyrillicLetter(text)) return false;
  const QString lower = text.toLower();
  for (const QString& fragment : technicalFragments())
    if (lower.contains(fragment)) return false;
  // ASCII word boundaries: a code glued to Cyrillic text still counts.
  static const QRegularExpression snakeCase(QStringLiteral("\\b[a-z]+_[a-z0-9_]+\\b"));
  // Exactly three digits, as in an HTTP status: "(404)" rejects the text, "(42)" does not.
  static const QRegularExpression statusInParentheses(QStringLiteral("\\([0-9]{3}\\)"));
  return !snakeCase.match(text).hasMatch() && !statusInParentheses.match(text).hasMatch();
}

// A code added here is recognised both as a number and, through networkFailurePhrases, by its name
// in a text.
constexpr std::array connectionErrors = {
    QNetworkReply::ConnectionRefusedError,
    QNetworkReply::RemoteHostClosedError,
    QNetworkReply::HostNotFoundError,
    QNetworkReply::TimeoutError,
    QNetworkReply::TemporaryNetworkFailureError,
    QNetworkReply::NetworkSessionFailedError,
    QNetworkReply::UnknownNetworkError,
    QNetworkReply::ProxyConnectionRefusedError,
    QNetworkReply::ProxyConnectionClosedError,
    QNetworkReply::ProxyNotFoundError,
    QNetworkReply::ProxyTimeoutError,
    QNetworkReply::UnknownProxyError,
};

// The list is assembled once. Its phrases must be lower case, because looksLikeNetworkFailure
// lowers the text before searching.
const QStringList& networkFailurePhrases() {
  static const QStringList phrases = [] {
    QStringList list = {
        // Socket errors in their usual text form.
        QStringLiteral("socketexception"),
        QStringLiteral("failed host lookup"),
        QStringLiteral("network is unreachable"),
        QStringLiteral("connection refused"),
        QStringLiteral("connection timed out"),
        QStringLiteral("no address associated with hostname"),
        // Qt's texts for the same failures.
        QStringLiteral("network unreachable"),
        QStringLiteral("host not found"),
        QStringLiteral("socket operation timed out"),
        QStringLiteral("remote host closed the connection"),
        QStringLiteral("temporary network failure"),
        QStringLiteral("network access is disabled"),
        QStringLiteral("network session error"),
    };
    // The names of the codes themselves ("ConnectionRefusedError"), for
    // errors whose text carries the code rather than the phrase.
    const QMetaEnum names = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    // ConnectionRefusedError, for example, is added as "connectionrefusederror".
    for (const auto code : connectionErrors) list << QString::fromLatin1(names.valueToKey(code)).toLower();
    return list;
  }();
  return phrases;
}

}  // namespace

QString errorTextForm(const std::exception& error) { return QString::fromUtf8(error.what()); }

QString userFacingError(const std::exception& error, const QString& fallback) {
  return userFacingText(errorTextForm(error), fallback);
}

QString userFacingText(const QString& text, const QString& fallback) {
  const QString stripped = stripErrorPrefix(text);
  // The stripped form is returned, not the original. The fallback is passed on without any check,
  // so the caller must supply a presentable one.
  if (!stripped.isEmpty() && isUserReadable(stripped)) return stripped;
  return fallback;
}

bool looksLikeNetworkFailure(const QString& text) {
  const QString lower = text.toLower();
  // Qt names the host inside its text: "Host api.example.org not found".
  static const QRegularExpression hostNotFound(QStringLiteral("\\bhost \\S+ not found"));
  // The host stands between the words here, so no fixed phrase could match it.
  if (hostNotFound.match(lower).hasMatch()) return true;
  const QStringList& phrases = networkFailurePhrases();
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](const QString& phrase) { return lower.contains(phrase); });
}

bool looksLikeNetworkFailure(QNetworkReply::NetworkError code) {
  return std::find(connectionErrors.begin(), connectionErrors.end(), code) != connectionErrors.end();
}

bool looksLikeNetworkFailure(const std::exception& error) {
  // The pointer form of dynamic_cast gives null for other error types instead of throwing. A
  // transport error whose code is not in the list still has its text examined below.
  if (const auto* transport = dynamic_cast<const ApiTransportError*>(&error)) {
    if (looksLikeNetworkFailure(static_cast<QNetworkReply::NetworkError>(transport->networkError())))
      return true;
  }
  return looksLikeNetworkFailure(errorTextForm(error));
}

}  // namespace lumex
