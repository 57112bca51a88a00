#include "core/crypto/stored_crypto_payload.h"

#include <algorithm>
#include <string_view>

#include "core/crypto/flat_json_object.h"
#include "core/crypto/payload_json.h"

namespace lumex {

namespace {

// A payload in the shape this app writes, a flat object of strings, read
// without a tree: the payload, or none when a member is missing. No answer
// for any other shape (a value that is not a string, a repeated member,
// leading blanks): the general reader decides those.
std::optional<std::optional<StoredCryptoPayload>> readFlat(QStringView text) {
  StoredCryptoPayload payload;
  unsigned seen = 0;
  auto take = [&](const flatjson::Member<char16_t>& member) {
    QString* slot = nullptr;
    unsigned bit = 0;
    if (flatjson::named(member.name, "alg")) {
      slot = &payload.algorithm;
      bit = 1;
    } else if (flatjson::named(member.name, "kid")) {
      slot = &payload.keyId;
      bit = 2;
    } else if (flatjson::named(member.name, "iv")) {
      slot = &payload.iv;
      bit = 4;
    } else if (flatjson::named(member.name, "ct")) {
      slot = &payload.ciphertext;
      bit = 8;
    } else {
      return true;
    }
    if (!member.isString || (seen & bit)) return false;
    seen |= bit;
    *slot = flatjson::text(member);
    return true;
  };
  if (!flatjson::read(flatjson::view(text), take)) return std::nullopt;
  if (seen != 15) return std::optional<StoredCryptoPayload>();
  return std::optional<StoredCryptoPayload>(std::move(payload));
}

// The characters between a string's quotes as the general JSON writer
// gives them: the quote, the backslash and control characters escaped
// (\b \t \n \f \r by letter, the others as \u00xx), everything else as it is.
// Those escaped by a letter, and their letters.
constexpr std::u16string_view byLetter = u"\"\\\b\t\n\f\r";
constexpr std::u16string_view letters = u"\"\\btnfr";

// Each character's length in that form.
qsizetype escapedLength(char16_t ch) {
  if (ch >= 0x20 && ch != u'"' && ch != u'\\') return 1;
  return byLetter.find(ch) != std::u16string_view::npos ? 2 : 6;
}

// Writes the value's escaped form at `out`; the end of what it wrote.
QChar* writeEscaped(QChar* out, const QString& value) {
  static constexpr char hex[] = "0123456789abcdef";
  for (const QChar c : value) {
    const char16_t ch = c.unicode();
    if (ch >= 0x20 && ch != u'"' && ch != u'\\') {
      *out++ = c;
      continue;
    }
    *out++ = u'\\';
    const size_t letter = byLetter.find(ch);
    if (letter != std::u16string_view::npos) {
      *out++ = letters[letter];
    } else {
      for (const char16_t part : {u'u', u'0', u'0', char16_t(hex[ch >> 4]), char16_t(hex[ch & 0xF])})
        *out++ = part;
    }
  }
  return out;
}

}  // namespace

std::optional<StoredCryptoPayload> StoredCryptoPayload::tryParse(QStringView text) {
  if (auto flat = readFlat(text)) return std::move(*flat);
  return tryParseParsed(text);
}

std::optional<StoredCryptoPayload> StoredCryptoPayload::tryParseParsed(QStringView text) {
  const auto object = parsePayloadObject(text);
  if (!object) return std::nullopt;
  auto alg = optionalText(*object, "alg");
  auto kid = optionalText(*object, "kid");
  auto iv = optionalText(*object, "iv");
  auto ct = optionalText(*object, "ct");
  if (!alg || !kid || !iv || !ct) return std::nullopt;
  return StoredCryptoPayload{*alg, *kid, *iv, *ct};
}

StoredCryptoPayload StoredCryptoPayload::fromRemoteMessage(const Json& message) {
  StoredCryptoPayload payload;
  payload.algorithm = textOr(message, "algorithm", QStringLiteral("local-aes-gcm-v1"));
  payload.keyId = optionalText(message, "keyId").value_or(textOr(message, "key_id", QStringLiteral("local")));
  payload.iv = textOr(message, "iv", QStringLiteral("local"));
  payload.ciphertext = textOr(message, "ciphertext", QString());
  return payload;
}

QString StoredCryptoPayload::encode() const {
  // Every message merged passes here: written as the general writer writes
  // it, without building a tree, measured first and then written in place.
  // Text with halves of surrogate pairs goes through the general writer
  // (which replaces a lone one).
  static constexpr std::u16string_view names[] = {u"{\"alg\":\"", u"\",\"kid\":\"", u"\",\"iv\":\"",
                                                  u"\",\"ct\":\""};
  static constexpr std::u16string_view end = u"\"}";
  const QString* const values[] = {&algorithm, &keyId, &iv, &ciphertext};
  qsizetype length = qsizetype(end.size());
  bool direct = true;
  for (int i = 0; i < 4 && direct; ++i) {
    length += qsizetype(names[i].size());
    for (const QChar ch : *values[i]) {
      if (ch.isSurrogate()) direct = false;
      length += escapedLength(ch.unicode());
    }
  }
  if (direct) {
    QString text(length, Qt::Uninitialized);
    QChar* out = text.data();
    for (int i = 0; i < 4; ++i) {
      out = std::copy(names[i].begin(), names[i].end(), out);
      out = writeEscaped(out, *values[i]);
    }
    std::copy(end.begin(), end.end(), out);
    return text;
  }
  Json object = Json::object();
  object["alg"] = toJson(algorithm);
  object["kid"] = toJson(keyId);
  object["iv"] = toJson(iv);
  object["ct"] = toJson(ciphertext);
  return dumpJsonText(object);
}

}  // namespace lumex
