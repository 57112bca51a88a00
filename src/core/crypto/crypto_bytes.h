#pragma once
// Byte helpers every part of end-to-end encryption passes keys and texts
// through, plus the hash, key-derivation and random primitives.
//
// Byte values travel in JSON and secure storage as standard padded base64;
// texts enter primitives as UTF-8.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumex {

// A 32-byte secret from key derivation or key agreement. The bytes are wiped
// when the object goes; they leave it only through secretKeyBytes (or view()
// for a primitive that takes the key directly).
class SecretKey {
 public:
  static constexpr std::size_t size = 32;

  SecretKey() = default;
  explicit SecretKey(const std::array<unsigned char, size>& bytes) : _bytes(bytes) {}
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey();

  QByteArrayView view() const { return QByteArrayView(_bytes.data(), static_cast<qsizetype>(size)); }
  unsigned char* data() { return _bytes.data(); }

 private:
  std::array<unsigned char, size> _bytes{};
};

// The raw bytes of a secret key, as a fresh array owned by the caller.
QByteArray secretKeyBytes(const SecretKey& key);

// HKDF over HMAC-SHA256 (RFC 5869) with an empty salt and 32 bytes of output.
// Empty input key material is allowed and still gives 32 bytes.
SecretKey hkdfSha256(QByteArrayView info, QByteArrayView inputKeyMaterial);

// SHA-256 of the bytes (32 bytes).
QByteArray sha256Digest(QByteArrayView data);

// Fresh bytes from the library's secure generator; throws CryptoError when
// the generator cannot deliver.
QByteArray secureRandomBytes(qsizetype count);
// The same into a buffer of `count` bytes.
void secureRandomFill(unsigned char* out, qsizetype count);
// Fresh bytes for a nonce, which must never repeat but is no secret: taken
// from a block drawn ahead from the same generator, each byte handed out once
// (and never in a forked child as well as in its parent). Not for keys.
void randomNonceInto(unsigned char* out, qsizetype count);
// A uniform secure-random integer in [0, bound); bound must be positive.
std::uint32_t secureRandomBelow(std::uint32_t bound);

QByteArray utf8Bytes(QStringView text);

// Standard base64 with padding.
QString b64Encode(QByteArrayView bytes);
std::string b64EncodeStd(QByteArrayView bytes);

// Trims leading and trailing white space and decodes the rest as standard
// padded base64; anything else throws FormatError.
QByteArray b64Decode(QStringView text);
QByteArray b64Decode(std::string_view text);
// Standard base64 without surrounding blanks into `out`, reusing its
// capacity; false (and `out` unspecified) for anything b64Decode would not
// decode to the same bytes.
bool b64DecodeExactInto(QStringView text, QByteArray& out);
// The same for text given as bytes (ASCII).
bool b64DecodeExactInto(QByteArrayView text, QByteArray& out);

// Compares secrets (keys, tags, digests) without leaking where they differ.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

// Overwrites the bytes of an array that held a secret (detaches it first so
// no shared copy is touched).
void wipeBytes(QByteArray& bytes);

}  // namespace lumex
