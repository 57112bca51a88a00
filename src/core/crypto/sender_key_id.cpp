/*
 * Builds and takes apart the colon-separated key id, and turns message counters into base64 text
 * and back. Parsing a key id works from the right, because the chat id at the left may itself
 * contain colons. A malformed key id gives none, whereas a malformed counter throws.
 */
#include "core/crypto/sender_key_id.h"

#include <QStringList>

#include "base/json/json.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/strict_utf8.h"
#include "core/errors/state_error.h"

namespace lumex {

namespace {

const QString prefix = QStringLiteral("sk:");

std::optional<qint64> nonNegative(const QString& text) {
  const auto value = parseWholeNumber(text);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

// Bad base64, malformed UTF-8 and a text that is no number of at least 0 all give none, which lets
// the caller try the plain decimal form next.
std::optional<qint64> counterFromBase64(QStringView text) {
  QByteArray bytes;
  try {
    bytes = b64Decode(text);
  } catch (const FormatError&) {
    return std::nullopt;
  }
  const auto decoded = decodeStrictUtf8(bytes);
  return decoded ? nonNegative(*decoded) : std::nullopt;
}

}  // namespace

// User and device ids must hold no ":", as nothing is escaped: chat "a", user "u:1", device "d"
// and id 3 would parse back as chat "a:u" and user "1".
QString SenderKeyId::format(const QString& chatId, const QString& userId, const QString& deviceId,
                            qint64 distributionId) {
  return prefix + chatId + u':' + userId + u':' + deviceId + u':' + QString::number(distributionId);
}

QString SenderKeyId::format(const SenderKeyIdParts& parts) {
  return format(parts.chatId, parts.userId, parts.deviceId, parts.distributionId);
}

std::optional<SenderKeyIdParts> SenderKeyId::parse(QStringView text) {
  const QStringView trimmed = text.trimmed();
  if (!trimmed.startsWith(prefix) || trimmed.size() > maxLength) return std::nullopt;
  // For "sk:a:b:u1:d1:3" the parts are a, b, u1, d1 and 3: the last three are taken from the end,
  // and the remaining two are joined again as chat id "a:b".
  const QStringList parts = trimmed.mid(prefix.size()).toString().split(u':');
  if (parts.size() < 4) return std::nullopt;
  const auto distributionId = parseWholeNumber(parts.last());
  if (!distributionId || *distributionId < 1) return std::nullopt;
  SenderKeyIdParts result;
  result.distributionId = *distributionId;
  result.deviceId = parts.at(parts.size() - 2);
  result.userId = parts.at(parts.size() - 3);
  result.chatId = parts.mid(0, parts.size() - 3).join(u':');
  if (result.chatId.isEmpty() || result.userId.isEmpty() || result.deviceId.isEmpty()) return std::nullopt;
  return result;
}

// Counter 12 becomes "MTI=". Pass at least 0: a negative counter would be encoded too, but parsing
// refuses it.
QString encodeSenderKeyMessageCounter(qint64 counter) { return b64Encode(QByteArray::number(counter)); }

qint64 parseSenderKeyMessageCounter(QStringView text) {
  const QStringView trimmed = text.trimmed();
  if (!trimmed.isEmpty()) {
    // Trying base64 first can't misread plain decimal text: digits stand for 52 to 61 in base64,
    // so the first decoded byte is at least 0xD0 and no ASCII digit. "1234" decodes to D7 6D F8,
    // which is malformed UTF-8, and so falls through to the decimal reading.
    if (const auto counter = counterFromBase64(trimmed)) return *counter;
    if (const auto counter = nonNegative(trimmed.toString())) return *counter;
  }
  throw StateError(QStringLiteral("invalid_sender_key_iv"));
}

}  // namespace lumex
