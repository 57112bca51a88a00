#include "core/crypto/local_copy.h"

#include <array>
#include <cstring>
#include <string_view>

#include "base/json/json.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/flat_json_object.h"
#include "core/crypto/strict_utf8.h"

namespace lumex {

QString LocalCopy::seal(QByteArrayView key, const QString& chatId, const QString& messageId,
                        const QString& plaintext) {
  return LocalCopySealer(key, chatId).seal(messageId, utf8Bytes(plaintext));
}

LocalCopySealer::LocalCopySealer(QByteArrayView key, const QString& chatId)
    : _cipher(std::make_unique<AesGcmSealer>(key)), _aad(utf8Bytes(QString(chatId + QLatin1Char(':')))) {
  _aadPrefix = _aad.size();
}

LocalCopySealer::~LocalCopySealer() = default;

QString LocalCopySealer::seal(const QString& messageId, QByteArrayView plaintextUtf8) {
  unsigned char nonce[AesGcm::nonceSize];
  unsigned char tag[AesGcm::tagSize];
  randomNonceInto(nonce, AesGcm::nonceSize);
  _aad.resize(_aadPrefix);
  _aad.append(utf8Bytes(messageId));
  _ciphertext.resize(plaintextUtf8.size());
  _cipher->seal(QByteArrayView(reinterpret_cast<const char*>(nonce), AesGcm::nonceSize), plaintextUtf8, _aad,
                reinterpret_cast<unsigned char*>(_ciphertext.data()), tag);
  // The compact JSON {"n","c","m"}: base64 needs no escaping.
  std::string copy;
  copy.reserve(static_cast<size_t>(_ciphertext.size() / 3 * 4 + 64));
  copy += R"({"n":")";
  copy += b64EncodeStd(QByteArrayView(reinterpret_cast<const char*>(nonce), AesGcm::nonceSize));
  copy += R"(","c":")";
  copy += b64EncodeStd(_ciphertext);
  copy += R"(","m":")";
  copy += b64EncodeStd(QByteArrayView(reinterpret_cast<const char*>(tag), AesGcm::tagSize));
  copy += R"("})";
  return QString::fromLatin1(copy.data(), static_cast<qsizetype>(copy.size()));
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

// The parts of a copy in the store's own shape, through `decode`, which
// answers false for a part it does not decode to the same bytes as the
// general reader. None for any other shape; false for a copy without all
// three parts.
template <typename Char, typename View, typename Decode>
std::optional<bool> flatParts(View stored, Decode decode) {
  using Text = std::basic_string_view<Char>;
  std::optional<Text> n;
  std::optional<Text> c;
  std::optional<Text> m;
  auto take = [&](const flatjson::Member<Char>& member) {
    // Plain strings only: anything else is the general reader's.
    if (!member.isString || member.escaped) return false;
    std::optional<Text>* slot = nullptr;
    if (flatjson::named(member.name, "n")) slot = &n;
    if (flatjson::named(member.name, "c")) slot = &c;
    if (flatjson::named(member.name, "m")) slot = &m;
    if (!slot) return true;
    // A repeated name: which one counts is the general reader's to say.
    if (*slot) return false;
    *slot = member.raw;
    return true;
  };
  const Text text(reinterpret_cast<const Char*>(stored.data()), static_cast<size_t>(stored.size()));
  // Blanks before the object are the general reader's too.
  if (!flatjson::read(text, take)) return std::nullopt;
  if (!n || !c || !m) return false;
  auto as = [](Text part) { return View(part.data(), static_cast<qsizetype>(part.size())); };
  // Text base64 decoding would trim or reject goes to the general reader.
  if (!decode(as(*n), as(*c), as(*m))) return std::nullopt;
  return true;
}

// The three parts of a copy exactly as the sealer writes it,
// {"n":"…","c":"…","m":"…"} with nothing around, found by its quotes alone;
// none for any other text. Parts that then decode as base64 are plain
// strings, which flatParts would read the same.
std::optional<std::array<QByteArrayView, 3>> sealedParts(QByteArrayView stored) {
  static constexpr std::array<std::string_view, 3> before{R"({"n":")", R"(","c":")", R"(","m":")"};
  static constexpr std::string_view end = R"("})";
  std::array<QByteArrayView, 3> parts;
  const char* const data = stored.data();
  const auto size = static_cast<size_t>(stored.size());
  size_t at = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (size - at < before[i].size() || std::memcmp(data + at, before[i].data(), before[i].size()) != 0)
      return std::nullopt;
    at += before[i].size();
    const void* quote = std::memchr(data + at, '"', size - at);
    if (!quote) return std::nullopt;
    const auto close = static_cast<size_t>(static_cast<const char*>(quote) - data);
    parts[i] = QByteArrayView(data + at, static_cast<qsizetype>(close - at));
    at = close;
  }
  if (size - at != end.size() || std::memcmp(data + at, end.data(), end.size()) != 0) return std::nullopt;
  return parts;
}

}  // namespace

std::optional<bool> LocalCopyOpener::openFlat(QStringView messageId, QStringView stored) {
  auto decode = [this](QStringView n, QStringView c, QStringView m) {
    return b64DecodeExactInto(n, _nonce) && b64DecodeExactInto(c, _ciphertext) && b64DecodeExactInto(m, _tag);
  };
  const std::optional<bool> parts = flatParts<char16_t>(stored, decode);
  if (!parts || !*parts) return parts;
  return _cipher->open(_nonce, _ciphertext, _tag, associatedData(messageId), _plaintext);
}

std::optional<bool> LocalCopyOpener::openStoredUtf8(QByteArrayView messageId, QByteArrayView stored) {
  if (!_cipher) return false;
  auto decode = [this](QByteArrayView n, QByteArrayView c, QByteArrayView m) {
    return b64DecodeExactInto(n, _nonce) && b64DecodeExactInto(c, _ciphertext) && b64DecodeExactInto(m, _tag);
  };
  try {
    // Nearly every copy is exactly as the sealer wrote it; any other text,
    // or parts that do not decode, go through the general flat reader.
    const std::optional<std::array<QByteArrayView, 3>> sealed = sealedParts(stored);
    if (!sealed || !decode((*sealed)[0], (*sealed)[1], (*sealed)[2])) {
      const std::optional<bool> parts = flatParts<char>(stored, decode);
      if (!parts || !*parts) return parts;
    }
    // Copied in place: the buffer keeps its room from one copy to the next.
    _aad.resize(_aadPrefix + messageId.size());
    if (!messageId.isEmpty()) std::memcpy(_aad.data() + _aadPrefix, messageId.data(), messageId.size());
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
