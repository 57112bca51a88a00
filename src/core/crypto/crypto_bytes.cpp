#include "core/crypto/crypto_bytes.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <limits>
#if __has_include(<pthread.h>)
#include <pthread.h>
#endif

#include "core/crypto/base64_decode_into.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/openssl_handles.h"

namespace lumex {

SecretKey::~SecretKey() { OPENSSL_cleanse(_bytes.data(), _bytes.size()); }

QByteArray secretKeyBytes(const SecretKey& key) { return key.view().toByteArray(); }

namespace {

// HMAC-SHA256 kept per thread: the MAC and its digest are set up once, and a
// derivation only keys and feeds the context (setting HKDF up through its
// own context fetches the HMAC and the digest again on every call, which
// costs more than the two hashes on 32-byte inputs).
class HmacSha256 {
 public:
  // `salt` keys the extracting context once: every extraction starts again
  // from its keyed state.
  explicit HmacSha256(QByteArrayView salt) : _extract(context()), _expand(context()) {
    openssl::check(EVP_MAC_init(_extract.get(), reinterpret_cast<const unsigned char*>(salt.data()),
                                static_cast<size_t>(salt.size()), nullptr),
                   "HMAC init");
  }

  // HKDF-Extract with the salt, then one block of HKDF-Expand:
  // T(1) = HMAC(PRK, info || 0x01).
  void derive(QByteArrayView info, QByteArrayView inputKeyMaterial, unsigned char* out) {
    SecretKey pseudoRandomKey;
    openssl::check(EVP_MAC_init(_extract.get(), nullptr, 0, nullptr), "HMAC init");
    feed(_extract.get(), inputKeyMaterial);
    finish(_extract.get(), pseudoRandomKey.data());
    openssl::check(EVP_MAC_init(_expand.get(), pseudoRandomKey.data(), SecretKey::size, nullptr),
                   "HMAC init");
    static const char firstBlock = 1;
    feed(_expand.get(), info);
    feed(_expand.get(), QByteArrayView(&firstBlock, 1));
    finish(_expand.get(), out);
    // Nothing of this derivation stays in the thread's contexts: the
    // extracting one goes back to its salt-keyed start (its digest state
    // would give the pseudo-random key again), the expanding one drops the
    // pseudo-random key for a key of zeros.
    static const unsigned char publicKey[SecretKey::size] = {};
    openssl::check(EVP_MAC_init(_extract.get(), nullptr, 0, nullptr), "HMAC init");
    openssl::check(EVP_MAC_init(_expand.get(), publicKey, SecretKey::size, nullptr), "HMAC init");
  }

 private:
  static openssl::MacCtx context() {
    openssl::Mac mac(openssl::checkPtr(EVP_MAC_fetch(nullptr, "HMAC", nullptr), "fetch HMAC"));
    openssl::MacCtx ctx(openssl::checkPtr(EVP_MAC_CTX_new(mac.get()), "HMAC context"));
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    openssl::check(EVP_MAC_CTX_set_params(ctx.get(), params), "HMAC digest");
    return ctx;
  }
  static void feed(EVP_MAC_CTX* ctx, QByteArrayView part) {
    if (part.isEmpty()) return;
    openssl::check(EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(part.data()),
                                  static_cast<size_t>(part.size())),
                   "HMAC update");
  }
  static void finish(EVP_MAC_CTX* ctx, unsigned char* out) {
    size_t length = 0;
    openssl::check(EVP_MAC_final(ctx, out, &length, SecretKey::size), "HMAC final");
    if (length != SecretKey::size) openssl::fail("HMAC length");
  }

  openssl::MacCtx _extract;
  openssl::MacCtx _expand;
};

}  // namespace

SecretKey hkdfSha256(QByteArrayView info, QByteArrayView inputKeyMaterial) {
  // The default salt: a hash length of zero bytes.
  static const char zeroSalt[SecretKey::size] = {};
  thread_local HmacSha256 hmac(QByteArrayView(zeroSalt, SecretKey::size));
  SecretKey out;
  hmac.derive(info, inputKeyMaterial, out.data());
  return out;
}

QByteArray sha256Digest(QByteArrayView data) {
  QByteArray digest(32, Qt::Uninitialized);
  unsigned int length = 0;
  openssl::check(
      EVP_Digest(data.data(), static_cast<size_t>(data.size()),
                 reinterpret_cast<unsigned char*>(digest.data()), &length, openssl::sha256(), nullptr),
      "SHA-256");
  if (length != 32) openssl::fail("SHA-256 length");
  return digest;
}

QByteArray secureRandomBytes(qsizetype count) {
  if (count < 0 || count > std::numeric_limits<int>::max())
    throw CryptoError("random byte count out of range");
  QByteArray bytes(count, Qt::Uninitialized);
  secureRandomFill(reinterpret_cast<unsigned char*>(bytes.data()), count);
  return bytes;
}

namespace {

// Bumped in a forked child, so it never hands out nonces its parent may
// still hand out.
std::atomic<unsigned> forkGeneration{0};

// Nonces drawn a block at a time: one draw from the generator costs about
// as much as a whole block.
struct NoncePool {
  static constexpr qsizetype size = 512;
  unsigned char bytes[size];
  qsizetype used = size;
  unsigned generation = 0;
};

}  // namespace

void randomNonceInto(unsigned char* out, qsizetype count) {
  if (count < 0 || count > NoncePool::size / 8) {
    secureRandomFill(out, count);
    return;
  }
#if __has_include(<pthread.h>)
  static const bool watchingForks = [] {
    return pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); }) == 0;
  }();
  if (!watchingForks) {
    secureRandomFill(out, count);
    return;
  }
#endif
  thread_local NoncePool pool;
  const unsigned generation = forkGeneration.load();
  if (pool.generation != generation || NoncePool::size - pool.used < count) {
    secureRandomFill(pool.bytes, NoncePool::size);
    pool.used = 0;
    pool.generation = generation;
  }
  std::memcpy(out, pool.bytes + pool.used, static_cast<size_t>(count));
  // Each byte leaves the pool once.
  OPENSSL_cleanse(pool.bytes + pool.used, static_cast<size_t>(count));
  pool.used += count;
}

void secureRandomFill(unsigned char* out, qsizetype count) {
  if (count < 0 || count > std::numeric_limits<int>::max())
    throw CryptoError("random byte count out of range");
  if (count > 0) openssl::check(RAND_bytes(out, static_cast<int>(count)), "secure random");
}

std::uint32_t secureRandomBelow(std::uint32_t bound) {
  if (bound == 0) throw CryptoError("random bound must be positive");
  // Rejection sampling: drop draws from the incomplete last block so every
  // value below the bound is equally likely.
  const std::uint32_t limit =
      std::numeric_limits<std::uint32_t>::max() - (std::numeric_limits<std::uint32_t>::max() % bound);
  for (;;) {
    std::uint32_t draw = 0;
    openssl::check(RAND_bytes(reinterpret_cast<unsigned char*>(&draw), sizeof draw), "secure random");
    if (draw < limit) return draw % bound;
  }
}

QByteArray utf8Bytes(QStringView text) { return text.toUtf8(); }

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

template <typename Out>
void encodeInto(QByteArrayView bytes, Out& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const qsizetype n = bytes.size();
  out.resize(((n + 2) / 3) * 4);
  auto* o = out.data();
  qsizetype i = 0;
  qsizetype j = 0;
  for (; i + 2 < n; i += 3) {
    const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    o[j++] = kAlphabet[(v >> 18) & 63];
    o[j++] = kAlphabet[(v >> 12) & 63];
    o[j++] = kAlphabet[(v >> 6) & 63];
    o[j++] = kAlphabet[v & 63];
  }
  if (i < n) {
    std::uint32_t v = std::uint32_t(in[i]) << 16;
    if (i + 1 < n) v |= std::uint32_t(in[i + 1]) << 8;
    o[j++] = kAlphabet[(v >> 18) & 63];
    o[j++] = kAlphabet[(v >> 12) & 63];
    o[j++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    o[j++] = '=';
  }
}

constexpr std::array<signed char, 256> makeDecodeTable() {
  std::array<signed char, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return table;
}
constexpr auto kDecode = makeDecodeTable();

// One table per place in a group of four: the digit already shifted to its
// place in the group's 24 bits. Anything but a digit sets bit 24, so one OR
// over a group tells whether all four were digits.
constexpr std::uint32_t kNotADigit = 1u << 24;
constexpr std::array<std::uint32_t, 256> makePlacedTable(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (int ch = 0; ch < 256; ++ch) {
    const int digit = kDecode[static_cast<size_t>(ch)];
    table[static_cast<size_t>(ch)] = digit < 0 ? kNotADigit : static_cast<std::uint32_t>(digit) << shift;
  }
  return table;
}
constexpr auto kPlaced0 = makePlacedTable(18);
constexpr auto kPlaced1 = makePlacedTable(12);
constexpr auto kPlaced2 = makePlacedTable(6);
constexpr auto kPlaced3 = makePlacedTable(0);

// Decodes `groups` groups of four digits into three bytes each; answers
// false at the first group holding anything else ('=' included).
template <typename T>
bool decodeDigitGroups(const T* text, qsizetype groups, unsigned char* out) {
  for (qsizetype g = 0; g < groups; ++g, text += 4, out += 3) {
    if constexpr (sizeof(T) > 1) {
      if ((static_cast<std::uint32_t>(text[0]) | static_cast<std::uint32_t>(text[1]) |
           static_cast<std::uint32_t>(text[2]) | static_cast<std::uint32_t>(text[3])) > 0xff)
        return false;
    }
    const std::uint32_t v =
        kPlaced0[static_cast<unsigned char>(text[0])] | kPlaced1[static_cast<unsigned char>(text[1])] |
        kPlaced2[static_cast<unsigned char>(text[2])] | kPlaced3[static_cast<unsigned char>(text[3])];
    if (v & kNotADigit) return false;
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
  }
  return true;
}

// Decodes characters already trimmed into `out` (resized, its capacity
// reused); T is char or char16_t.
template <typename T>
void decodeTrimmedInto(const T* text, qsizetype n, QByteArray& out) {
  if (n % 4 != 0) throw FormatError("Invalid base64 length");
  qsizetype padding = 0;
  if (n > 0 && text[n - 1] == T('=')) {
    ++padding;
    if (text[n - 2] == T('=')) ++padding;
  }
  out.resize(n / 4 * 3 - padding);
  if (n == 0) return;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // Every group but the last holds digits only.
  const qsizetype whole = n / 4 - 1;
  if (!decodeDigitGroups(text, whole, o)) throw FormatError("Invalid base64 character");
  // The last group may end in padding.
  const T* last = text + whole * 4;
  qsizetype j = whole * 3;
  std::uint32_t v = 0;
  for (qsizetype k = 0; k < 4; ++k) {
    const auto ch = static_cast<std::uint32_t>(last[k]);
    int digit = -1;
    if (ch < 256) digit = kDecode[ch];
    if (digit < 0) {
      // '=' only as the final one or two characters.
      if (!(ch == '=' && k >= 4 - padding)) throw FormatError("Invalid base64 character");
      digit = 0;
    }
    v = (v << 6) | static_cast<std::uint32_t>(digit);
  }
  o[j++] = static_cast<unsigned char>(v >> 16);
  if (padding < 2) o[j++] = static_cast<unsigned char>(v >> 8);
  if (padding < 1) o[j++] = static_cast<unsigned char>(v);
}

bool isAsciiBlank(unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

}  // namespace

QString b64Encode(QByteArrayView bytes) {
  std::string ascii;
  encodeInto(bytes, ascii);
  return QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size()));
}

std::string b64EncodeStd(QByteArrayView bytes) {
  std::string ascii;
  encodeInto(bytes, ascii);
  return ascii;
}

QByteArray b64Decode(QStringView text) {
  const QStringView trimmed = text.trimmed();
  QByteArray out;
  decodeTrimmedInto(reinterpret_cast<const char16_t*>(trimmed.utf16()), trimmed.size(), out);
  return out;
}

QByteArray b64Decode(std::string_view text) {
  QByteArray out;
  b64DecodeInto(text, out);
  return out;
}

void b64DecodeInto(std::string_view text, QByteArray& out) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isAsciiBlank(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isAsciiBlank(static_cast<unsigned char>(text[end - 1]))) --end;
  // Non-ASCII at an edge may be Unicode white space: trim it as text does.
  if (begin < end && (static_cast<unsigned char>(text[begin]) >= 0x80 ||
                      static_cast<unsigned char>(text[end - 1]) >= 0x80)) {
    out = b64Decode(QStringView(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
    return;
  }
  decodeTrimmedInto(text.data() + begin, static_cast<qsizetype>(end - begin), out);
}

bool b64DecodeExactInto(QStringView text, QByteArray& out) {
  if (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace())) return false;
  try {
    decodeTrimmedInto(reinterpret_cast<const char16_t*>(text.utf16()), text.size(), out);
    return true;
  } catch (const FormatError&) {
    return false;
  }
}

bool b64DecodeExactInto(QByteArrayView text, QByteArray& out) {
  if (!text.isEmpty() && (isAsciiBlank(static_cast<unsigned char>(text.front())) ||
                          isAsciiBlank(static_cast<unsigned char>(text.back()))))
    return false;
  try {
    decodeTrimmedInto(text.data(), text.size(), out);
    return true;
  } catch (const FormatError&) {
    return false;
  }
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b) {
  if (a.size() != b.size()) return false;
  if (a.isEmpty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0;
}

void wipeBytes(QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  bytes.detach();
  OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
  bytes.clear();
}

}  // namespace lumex
