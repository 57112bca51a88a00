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
void appendJsonEscaped(QString& out, const QString& value) {
  static constexpr std::u16string_view byLetter = u"\"\\\b\t\n\f\r";
  static constexpr std::u16string_view letters = u"\"\\btnfr";
  static constexpr char hex[] = "0123456789abcdef";
  const QChar* run = value.cbegin();
  for (const QChar* p = value.cbegin(); p != value.cend(); ++p) {
    const char16_t ch = p->unicode();
    if (ch >= 0x20 && ch != u'"' && ch != u'\\') continue;
    out.append(run, p - run);
    run = p + 1;
    const size_t letter = byLetter.find(ch);
    if (letter != std::u16string_view::npos) {
      const char16_t escaped[] = {u'\\', letters[letter]};
      out.append(reinterpret_cast<const QChar*>(escaped), 2);
    } else {
      const char16_t escaped[] = {u'\\', u'u', u'0', u'0', char16_t(hex[ch >> 4]), char16_t(hex[ch & 0xF])};
      out.append(reinterpret_cast<const QChar*>(escaped), 6);
    }
  }
  out.append(run, value.cend() - run);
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
  // it, without building a tree. Text with halves of surrogate pairs goes
  // through the general writer (which replaces a lone one).
  const QString* const values[] = {&algorithm, &keyId, &iv, &ciphertext};
  qsizetype length = 0;
  bool direct = true;
  for (const QString* value : values) {
    length += value->size();
    direct =
        direct && std::none_of(value->cbegin(), value->cend(), [](QChar ch) { return ch.isSurrogate(); });
  }
  if (direct) {
    QString text;
    text.reserve(length + length / 8 + 32);
    const char* const names[] = {"{\"alg\":\"", "\",\"kid\":\"", "\",\"iv\":\"", "\",\"ct\":\""};
    for (int i = 0; i < 4; ++i) {
      text.append(QLatin1String(names[i]));
      appendJsonEscaped(text, *values[i]);
    }
    text.append(u"\"}");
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
