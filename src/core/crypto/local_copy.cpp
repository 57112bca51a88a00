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

template <typename Char>
bool isJsonBlank(Char ch) {
  return ch == Char(' ') || ch == Char('\t') || ch == Char('\n') || ch == Char('\r');
}

// Whether a character may stand in a string taken apart here: no escape and
// no control character; in text no lone half of a surrogate pair, in bytes
// ASCII only (anything else is left to the reader of text).
template <typename Char>
bool isPlainStringChar(Char ch) {
  if (ch == Char('\\') || ch < Char(0x20)) return false;
  if constexpr (sizeof(Char) == 1) {
    return static_cast<unsigned char>(ch) < 0x80;
  } else {
    return ch < 0xD800 || ch > 0xDFFF;
  }
}

// A flat JSON object whose names and values are strings without escapes:
// each member through `take`. False for anything else (it may still be
// JSON, of a shape the general reader handles). Char is char16_t for text
// or char for bytes.
template <typename Char, typename View, typename Take>
bool scanFlatObject(const Char* p, const Char* end, Take take) {
  auto skipBlanks = [&] {
    while (p < end && isJsonBlank(*p)) ++p;
  };
  // A string's characters up to its closing quote; none with an escape or a
  // control character in it.
  auto string = [&](View* out) {
    if (p == end || *p != Char('"')) return false;
    const Char* from = ++p;
    while (p < end && *p != Char('"')) {
      if (!isPlainStringChar(*p)) return false;
      ++p;
    }
    if (p == end) return false;
    *out = View(from, p - from);
    ++p;
    return true;
  };
  skipBlanks();
  if (p == end || *p != Char('{')) return false;
  ++p;
  skipBlanks();
  if (p < end && *p == Char('}')) {
    ++p;
  } else {
    for (;;) {
      View name;
      View value;
      if (!string(&name)) return false;
      skipBlanks();
      if (p == end || *p != Char(':')) return false;
      ++p;
      skipBlanks();
      if (!string(&value) || !take(name, value)) return false;
      skipBlanks();
      if (p == end) return false;
      if (*p == Char('}')) {
        ++p;
        break;
      }
      if (*p != Char(',')) return false;
      ++p;
      skipBlanks();
    }
  }
  skipBlanks();
  return p == end;
}

bool scanFlatObject(QStringView text, auto take) {
  const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
  return scanFlatObject<char16_t, QStringView>(p, p + text.size(), take);
}

bool scanFlatObject(QByteArrayView bytes, auto take) {
  return scanFlatObject<char, QByteArrayView>(bytes.data(), bytes.data() + bytes.size(), take);
}

// The parts of a copy in the store's own shape, through `decode`, which
// answers false for a part it does not decode to the same bytes as the
// general reader. None for any other shape; false for a copy without all
// three parts.
template <typename View, typename Decode>
std::optional<bool> flatParts(View stored, Decode decode) {
  std::optional<View> n;
  std::optional<View> c;
  std::optional<View> m;
  auto take = [&](View name, View value) {
    std::optional<View>* slot = nullptr;
    auto is = [&name](char16_t letter) { return name.size() == 1 && name.front() == letter; };
    if (is(u'n')) slot = &n;
    if (is(u'c')) slot = &c;
    if (is(u'm')) slot = &m;
    if (!slot) return true;
    // A repeated name: which one counts is the general reader's to say.
    if (*slot) return false;
    *slot = value;
    return true;
  };
  if (!scanFlatObject(stored, take)) return std::nullopt;
  if (!n || !c || !m) return false;
  // Text base64 decoding would trim or reject goes to the general reader.
  if (!decode(*n, *c, *m)) return std::nullopt;
  return true;
}

}  // namespace

std::optional<bool> LocalCopyOpener::openFlat(QStringView messageId, QStringView stored) {
  auto decode = [this](QStringView n, QStringView c, QStringView m) {
    return b64DecodeExactInto(n, _nonce) && b64DecodeExactInto(c, _ciphertext) && b64DecodeExactInto(m, _tag);
  };
  const std::optional<bool> parts = flatParts(stored, decode);
  if (!parts || !*parts) return parts;
  return _cipher->open(_nonce, _ciphertext, _tag, associatedData(messageId), _plaintext);
}

std::optional<bool> LocalCopyOpener::openStoredUtf8(QByteArrayView messageId, QByteArrayView stored) {
  if (!_cipher) return false;
  auto decode = [this](QByteArrayView n, QByteArrayView c, QByteArrayView m) {
    return b64DecodeExactInto(n, _nonce) && b64DecodeExactInto(c, _ciphertext) && b64DecodeExactInto(m, _tag);
  };
  try {
    const std::optional<bool> parts = flatParts(stored, decode);
    if (!parts || !*parts) return parts;
    _aad.resize(_aadPrefix);
    _aad.append(messageId);
    return _cipher->open(_nonce, _ciphertext, _tag, _aad, _plaintext);
  } catch (const std::exception&) {
    // The cipher library failing.
    return false;
  }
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
