#include "core/crypto/local_copy.h"

#include "base/json/json.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/strict_utf8.h"

namespace lumex {

namespace {

QByteArray associatedData(const QString& chatId, const QString& messageId) {
  return utf8Bytes(QString(chatId + QLatin1Char(':') + messageId));
}

}  // namespace

QString LocalCopy::seal(QByteArrayView key, const QString& chatId, const QString& messageId,
                        const QString& plaintext) {
  const QByteArray nonce = secureRandomBytes(AesGcm::nonceSize);
  const AesGcmSealed sealed =
      AesGcm::seal(key, nonce, utf8Bytes(plaintext), associatedData(chatId, messageId));
  Json copy = Json::object();
  copy["n"] = b64EncodeStd(nonce);
  copy["c"] = b64EncodeStd(sealed.ciphertext);
  copy["m"] = b64EncodeStd(sealed.tag);
  return dumpJsonText(copy);
}

std::optional<QString> LocalCopy::open(QByteArrayView key, const QString& chatId, const QString& messageId,
                                       QStringView stored) {
  return LocalCopyOpener(key, chatId).open(messageId, stored);
}

LocalCopyOpener::LocalCopyOpener(QByteArrayView key, QString chatId) : _chatId(std::move(chatId)) {
  if (key.size() == AesGcm::keySize) _cipher = std::make_unique<AesGcmOpener>(key);
  _aad = utf8Bytes(QString(_chatId + QLatin1Char(':')));
  _aadPrefix = _aad.size();
}

LocalCopyOpener::~LocalCopyOpener() = default;

QByteArray& LocalCopyOpener::associatedData(QStringView messageId) {
  _aad.resize(_aadPrefix);
  // Message ids are ASCII; anything else takes the general conversion.
  bool ascii = true;
  for (QChar ch : messageId) ascii = ascii && ch.unicode() < 0x80;
  if (ascii) {
    for (QChar ch : messageId) _aad.append(static_cast<char>(ch.unicode()));
  } else {
    _aad.append(messageId.toUtf8());
  }
  return _aad;
}

std::optional<QString> LocalCopyOpener::open(QStringView messageId, QStringView stored) {
  const std::optional<QByteArrayView> bytes = openBytes(messageId, stored);
  if (!bytes) return std::nullopt;
  return decodeStrictUtf8(*bytes);
}

std::optional<QByteArrayView> LocalCopyOpener::openBytes(QStringView messageId, QStringView stored) {
  if (!_cipher) return std::nullopt;
  try {
    std::optional<bool> opened = openFlat(messageId, stored);
    if (!opened) opened = openParsed(messageId, stored);
    if (!*opened) return std::nullopt;
    return QByteArrayView(_plaintext);
  } catch (const std::exception&) {
    // The cipher library failing.
    return std::nullopt;
  }
}

namespace {

bool isJsonBlank(char16_t ch) { return ch == u' ' || ch == u'\t' || ch == u'\n' || ch == u'\r'; }

// A flat JSON object whose names and values are strings without escapes:
// each member through `take`. False for anything else (it may still be
// JSON, of a shape the general reader handles).
template <typename Take>
bool scanFlatObject(QStringView text, Take take) {
  const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
  const char16_t* end = p + text.size();
  auto skipBlanks = [&] {
    while (p < end && isJsonBlank(*p)) ++p;
  };
  // A string's characters up to its closing quote; none with an escape or a
  // control character in it.
  auto string = [&](QStringView* out) {
    if (p == end || *p != u'"') return false;
    const char16_t* from = ++p;
    while (p < end && *p != u'"') {
      if (*p == u'\\' || *p < 0x20 || (*p >= 0xD800 && *p <= 0xDFFF)) return false;
      ++p;
    }
    if (p == end) return false;
    *out = QStringView(from, p - from);
    ++p;
    return true;
  };
  skipBlanks();
  if (p == end || *p != u'{') return false;
  ++p;
  skipBlanks();
  if (p < end && *p == u'}') {
    ++p;
  } else {
    for (;;) {
      QStringView name;
      QStringView value;
      if (!string(&name)) return false;
      skipBlanks();
      if (p == end || *p != u':') return false;
      ++p;
      skipBlanks();
      if (!string(&value) || !take(name, value)) return false;
      skipBlanks();
      if (p == end) return false;
      if (*p == u'}') {
        ++p;
        break;
      }
      if (*p != u',') return false;
      ++p;
      skipBlanks();
    }
  }
  skipBlanks();
  return p == end;
}

}  // namespace

std::optional<bool> LocalCopyOpener::openFlat(QStringView messageId, QStringView stored) {
  std::optional<QStringView> n;
  std::optional<QStringView> c;
  std::optional<QStringView> m;
  auto take = [&](QStringView name, QStringView value) {
    std::optional<QStringView>* slot = nullptr;
    if (name == u"n") slot = &n;
    if (name == u"c") slot = &c;
    if (name == u"m") slot = &m;
    if (!slot) return true;
    // A repeated name: which one counts is the general reader's to say.
    if (*slot) return false;
    *slot = value;
    return true;
  };
  if (!scanFlatObject(stored, take)) return std::nullopt;
  if (!n || !c || !m) return false;
  // Text base64 decoding would trim or reject goes to the general reader.
  if (!b64DecodeExactInto(*n, _nonce) || !b64DecodeExactInto(*c, _ciphertext) ||
      !b64DecodeExactInto(*m, _tag))
    return std::nullopt;
  return _cipher->open(_nonce, _ciphertext, _tag, associatedData(messageId), _plaintext);
}

bool LocalCopyOpener::openParsed(QStringView messageId, QStringView stored) {
  try {
    const auto copy = parseJsonObject(stored.toUtf8());
    if (!copy) return false;
    const Json* n = member(*copy, "n");
    const Json* c = member(*copy, "c");
    const Json* m = member(*copy, "m");
    if (!n || !c || !m || !n->is_string() || !c->is_string() || !m->is_string()) return false;
    return _cipher->open(b64Decode(n->get_ref<const std::string&>()),
                         b64Decode(c->get_ref<const std::string&>()),
                         b64Decode(m->get_ref<const std::string&>()), associatedData(messageId), _plaintext);
  } catch (const std::exception&) {
    // Bad base64.
    return false;
  }
}

std::optional<QString> LocalCopy::plainText(QStringView stored) {
  if (!stored.startsWith(plainMarker)) return std::nullopt;
  return stored.mid(plainMarker.size()).toString();
}

}  // namespace lumex
