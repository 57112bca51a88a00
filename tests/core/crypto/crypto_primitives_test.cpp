// Known-answer vectors for every primitive, and the byte helpers' edge cases.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <QSet>
#include <memory>

#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto_algorithms.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_envelope.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/ed25519_key_pair.h"
#include "core/crypto/x25519_key_pair.h"

namespace lumex {
namespace {

// fromHex skips characters that are not hex digits, so a mistyped vector shortens the bytes
// instead of failing here. toHex gives lowercase digits, which is why the vectors compared as text
// below are written in lowercase.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Each side combines its own private key with the other's public key, and both must reach the same
// secret. Checking both directions against the fixed value also catches an error that is
// symmetric, which comparing the two results with each other would miss.
TEST(X25519, Rfc7748AgreementVectors) {
  const auto alice =
      X25519KeyPair::fromPrivateKey(hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  const auto bob =
      X25519KeyPair::fromPrivateKey(hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
  EXPECT_EQ(alice.publicKey().toHex(), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(bob.publicKey().toHex(), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const QByteArray expected = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(secretKeyBytes(alice.agree(bob.publicKey())), expected);
  EXPECT_EQ(secretKeyBytes(bob.agree(alice.publicKey())), expected);
}

// X25519 clamps some bits of the private scalar when it is used, so two different private strings
// can share one public key. Comparing the private bytes as well shows that the round trip keeps
// them exactly.
TEST(X25519, PrivateBytesRebuildTheSamePair) {
  const auto pair = X25519KeyPair::generate();
  const auto rebuilt = X25519KeyPair::fromPrivateKey(pair.privateKeyBytes());
  EXPECT_EQ(rebuilt.publicKey(), pair.publicKey());
  EXPECT_EQ(rebuilt.privateKeyBytes(), pair.privateKeyBytes());
}

// The sizes tried are one byte short, empty and one byte long around the 32 that X25519 needs. The
// private key is checked when the pair is built and the peer's key when agree is called.
TEST(X25519, RefusesBadKeysInsteadOfAgreeing) {
  const auto pair = X25519KeyPair::generate();
  EXPECT_THROW(X25519KeyPair::fromPrivateKey(QByteArray(31, 'x')), CryptoError);
  EXPECT_THROW(X25519KeyPair::fromPrivateKey(QByteArray()), CryptoError);
  EXPECT_THROW(pair.agree(QByteArray(33, 'x')), CryptoError);
  // The all-zero point gives an all-zero secret, which must never become a key.
  EXPECT_THROW(pair.agree(QByteArray(32, '\0')), CryptoError);
}

// All four fields are hex text, the message included: "72" is the single byte 0x72, and an empty
// string is a message of no bytes.
struct Ed25519Vector {
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// Ed25519 signatures are deterministic, so the same seed and message must give the same 64 bytes
// and sign can be compared with a fixed value. Adjacent string literals join into one, so the
// split signatures are single hex strings.
TEST(Ed25519, Rfc8032Vectors) {
  const Ed25519Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf"
       "5f0595bbe24"
       "655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2"
       "eaeb4302aee"
       "b00d291612bb0c00"},
  };
  for (const auto& v : vectors) {
    const auto pair = Ed25519KeyPair::fromSeed(hex(v.seed));
    EXPECT_EQ(pair.publicKey().toHex(), v.publicKey);
    EXPECT_EQ(pair.seed().toHex(), v.seed);
    EXPECT_EQ(pair.sign(hex(v.message)).toHex(), v.signature);
    EXPECT_TRUE(Ed25519KeyPair::verify(pair.publicKey(), hex(v.message), hex(v.signature)));
  }
}

// verify reports every refusal tried here as false, with no exception, even when a key or
// signature has the wrong length. A caller therefore needs no separate path for malformed input.
// The ASSERT first proves the untouched triple valid; otherwise the false answers would prove
// nothing.
TEST(Ed25519, VerifyAnswersFalseForAnythingWrong) {
  const auto pair = Ed25519KeyPair::generate();
  const QByteArray message = "hello";
  const QByteArray signature = pair.sign(message);
  ASSERT_TRUE(Ed25519KeyPair::verify(pair.publicKey(), message, signature));
  QByteArray flipped = signature;
  // Flips the lowest bit of one byte in the first half of the signature. The copy was taken first,
  // so the original signature stays usable for the checks below.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_FALSE(Ed25519KeyPair::verify(pair.publicKey(), message, flipped));
  EXPECT_FALSE(Ed25519KeyPair::verify(pair.publicKey(), "hellO", signature));
  EXPECT_FALSE(Ed25519KeyPair::verify(Ed25519KeyPair::generate().publicKey(), message, signature));
  // One byte short of the 64-byte signature, then one byte short of the 32-byte key, then no key
  // at all.
  EXPECT_FALSE(Ed25519KeyPair::verify(pair.publicKey(), message, signature.left(63)));
  EXPECT_FALSE(Ed25519KeyPair::verify(pair.publicKey().left(31), message, signature));
  EXPECT_FALSE(Ed25519KeyPair::verify(QByteArray(), message, signature));
}

// HKDF with an explicit salt straight from the library, to check that our
// empty salt is the RFC's default salt of 32 zero bytes.
QByteArray referenceHkdf(const QByteArray& salt, const QByteArray& ikm, const QByteArray& info,
                         size_t length) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                        EVP_KDF_free);
  // Declared after kdf, so it is destroyed before it: locals are released in reverse order.
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  char digest[] = "SHA256";
  // The OSSL_PARAM constructors take non-const pointers and keep the pointer, not the bytes. These
  // local copies provide writable buffers and must stay alive and unchanged until EVP_KDF_derive
  // returns. The length 0 given for the digest name makes OpenSSL measure the string itself.
  QByteArray s = salt, k = ikm, i = info;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, s.data(), static_cast<size_t>(s.size())),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, k.data(), static_cast<size_t>(k.size())),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, i.data(), static_cast<size_t>(i.size())),
      OSSL_PARAM_construct_end(),
  };
  QByteArray out(static_cast<qsizetype>(length), '\0');
  // ASSERT_EQ cannot be used in a function that returns a value. A failed derivation is recorded
  // as a test failure, and the buffer is still returned to the comparison in the caller.
  EXPECT_EQ(EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), length, params), 1);
  return out;
}

// The 42 bytes of the first case take two SHA-256 blocks, 32 + 10, so the reference is also
// checked across the chaining from one block to the next.
TEST(Hkdf, Rfc5869Vectors) {
  // Test case 1 (with salt) checks the reference; test case 3 is the
  // empty-salt, empty-info form our derivation uses, cut to one block.
  EXPECT_EQ(referenceHkdf(hex("000102030405060708090a0b0c"), QByteArray(22, '\x0b'),
                          hex("f0f1f2f3f4f5f6f7f8f9"), 42)
                .toHex(),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // hkdfSha256 takes the info first and the input key second, unlike referenceHkdf, which takes
  // salt, input key, info. Both are byte arrays, so swapping them would compile and silently
  // derive another key.
  EXPECT_EQ(secretKeyBytes(hkdfSha256(QByteArray(), QByteArray(22, '\x0b'))).toHex(),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

// HKDF uses the salt as an HMAC key, and HMAC pads a short key with zeros to its 64-byte block. No
// salt and 32 zero bytes therefore become the same padded key.
TEST(Hkdf, EmptySaltEqualsZeroSaltAndEmptyInputStillDerives) {
  const QByteArray ikm =
      QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  EXPECT_EQ(secretKeyBytes(hkdfSha256(utf8Bytes(u"chain_step"), ikm)),
            referenceHkdf(QByteArray(32, '\0'), ikm, "chain_step", 32));
  // An empty input key is accepted and still gives a full 32-byte result, equal to the reference
  // rather than an error or an empty array.
  const QByteArray fromEmpty = secretKeyBytes(hkdfSha256(utf8Bytes(u"message_key:1"), QByteArray()));
  EXPECT_EQ(fromEmpty.size(), 32);
  EXPECT_EQ(fromEmpty, referenceHkdf(QByteArray(32, '\0'), QByteArray(), "message_key:1", 32));
}

TEST(RandomNonces, NeverRepeatAcrossDrawnBlocks) {
  // Enough nonces to use up several blocks drawn ahead.
  QSet<QByteArray> seen;
  for (int i = 0; i < 300; ++i) {
    // A fresh zeroed buffer for each pass: if randomNonceInto left it unwritten, the second pass
    // would find the all-zero nonce already in the set and fail.
    QByteArray nonce(12, '\0');
    randomNonceInto(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size());
    EXPECT_FALSE(seen.contains(nonce)) << i;
    seen.insert(nonce);
  }
}

// All fields are hex text. An empty string stands for no bytes, which is valid for the plaintext,
// the aad and the ciphertext.
struct GcmVector {
  const char* key;
  const char* nonce;
  const char* plaintext;
  const char* aad;
  const char* ciphertext;
  const char* tag;
};

// With key and nonce fixed, GCM is deterministic, so seal can be compared byte for byte. The cases
// are no plaintext, where there is a tag and nothing else; one full 16-byte block; and 60 bytes
// with 20 bytes of aad, where the last block is partial (3 * 16 + 12).
TEST(AesGcm, NistVectors) {
  const GcmVector vectors[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
       "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16ae"
       "df5aa0de6"
       "57ba637b39",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61"
       "e6393ba7a"
       "0abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& v : vectors) {
    const auto sealed = AesGcm::seal(hex(v.key), hex(v.nonce), hex(v.plaintext), hex(v.aad));
    EXPECT_EQ(sealed.ciphertext.toHex(), v.ciphertext);
    EXPECT_EQ(sealed.tag.toHex(), v.tag);
    EXPECT_EQ(AesGcm::open(hex(v.key), hex(v.nonce), hex(v.ciphertext), hex(v.tag), hex(v.aad)).toHex(),
              v.plaintext);
    // The one-shot open returns the plaintext, while the opener returns a bool and writes through
    // its last argument. Both must agree with the vector.
    QByteArray opened;
    EXPECT_TRUE(
        AesGcmOpener(hex(v.key)).open(hex(v.nonce), hex(v.ciphertext), hex(v.tag), hex(v.aad), opened));
    EXPECT_EQ(opened.toHex(), v.plaintext);
  }
}

TEST(AesGcm, AnyChangedInputFailsToOpen) {
  const QByteArray key(32, '\x07'), nonce(12, '\x01'), aad = "chat:user:dev:msg";
  const auto sealed = AesGcm::seal(key, nonce, "secret text", aad);
  // Takes its argument by value, so the caller's bytes stay intact and each check below differs
  // from the valid input in one place. It writes index 0, so the array must not be empty. For the
  // key, 0x07 becomes 0x87.
  auto flip = [](QByteArray bytes) {
    bytes[0] = static_cast<char>(bytes[0] ^ 0x80);
    return bytes;
  };
  EXPECT_THROW(AesGcm::open(flip(key), nonce, sealed.ciphertext, sealed.tag, aad), AuthenticationError);
  EXPECT_THROW(AesGcm::open(key, flip(nonce), sealed.ciphertext, sealed.tag, aad), AuthenticationError);
  EXPECT_THROW(AesGcm::open(key, nonce, flip(sealed.ciphertext), sealed.tag, aad), AuthenticationError);
  EXPECT_THROW(AesGcm::open(key, nonce, sealed.ciphertext, flip(sealed.tag), aad), AuthenticationError);
  EXPECT_THROW(AesGcm::open(key, nonce, sealed.ciphertext, sealed.tag, "chat:user:dev:other"),
               AuthenticationError);
  // GCM as a standard allows shorter tags, so a 15-byte tag that matches the start of the real one
  // has to be refused by its length.
  EXPECT_THROW(AesGcm::open(key, nonce, sealed.ciphertext, sealed.tag.left(15), aad), AuthenticationError);
  // Wrong sizes fail when sealing too: 16 bytes is a valid AES-128 key but is not accepted here,
  // and the nonce must be 12 bytes.
  EXPECT_THROW(AesGcm::seal(key.left(16), nonce, "x", aad), CryptoError);
  EXPECT_THROW(AesGcm::seal(key, nonce.left(8), "x", aad), CryptoError);

  // The opener of many messages refuses the same, and opens the next
  // message after each refusal.
  AesGcmOpener opener(key);
  AesGcmOpener otherKey(flip(key));
  // Filled beforehand so that the empty check shows the opener clears the output on refusal, and a
  // caller cannot take old content for a plaintext.
  QByteArray out = "left over";
  EXPECT_FALSE(otherKey.open(nonce, sealed.ciphertext, sealed.tag, aad, out));
  EXPECT_TRUE(out.isEmpty());
  struct Changed {
    QByteArray nonce, ciphertext, tag, aad;
  };
  // Each row differs from the valid message in one field. The last two change the ciphertext
  // length instead of its content: "secret text" is 11 bytes, so left(10) drops one and the
  // appended "x" makes 12.
  const Changed changes[] = {
      {flip(nonce), sealed.ciphertext, sealed.tag, aad},
      {nonce, flip(sealed.ciphertext), sealed.tag, aad},
      {nonce, sealed.ciphertext, flip(sealed.tag), aad},
      {nonce, sealed.ciphertext, sealed.tag, "chat:user:dev:other"},
      {nonce, sealed.ciphertext, sealed.tag, ""},
      {nonce, sealed.ciphertext, sealed.tag.left(15), aad},
      {nonce.left(8), sealed.ciphertext, sealed.tag, aad},
      {nonce, sealed.ciphertext.left(10), sealed.tag, aad},
      {nonce, sealed.ciphertext + "x", sealed.tag, aad},
  };
  for (const Changed& changed : changes) {
    out = "left over";
    EXPECT_FALSE(opener.open(changed.nonce, changed.ciphertext, changed.tag, changed.aad, out));
    EXPECT_TRUE(out.isEmpty());
    // Opening the valid message after each refusal shows that nothing of the failed attempt stays
    // behind in the opener's state.
    EXPECT_TRUE(opener.open(nonce, sealed.ciphertext, sealed.tag, aad, out));
    EXPECT_EQ(out, "secret text");
  }
  EXPECT_THROW(AesGcmOpener(key.left(16)), CryptoError);
}

// One opener over messages of every size around the block and batch
// boundaries, with forged ones among them, answers as the one-shot open.
TEST(AesGcm, OpenerOfManyMessagesAnswersAsTheOneShotOpen) {
  QByteArray key(32, Qt::Uninitialized);
  // randomNonceInto fills as many bytes as it is told, so it serves here for a 32-byte key as well
  // as for nonces. The array was created uninitialized and must be filled before the opener reads
  // it.
  randomNonceInto(reinterpret_cast<unsigned char*>(key.data()), key.size());
  AesGcmOpener opener(key);
  // The sizes sit one below, at and one above 16, 32, 1024 and 3072, with some in between and one
  // large odd size. With four aad sizes each, the one opener handles 19 * 4 = 76 valid messages
  // and as many forged ones.
  const qsizetype sizes[] = {0,  1,   15,   16,   17,   31,   32,   33,   47,   60,
                             64, 200, 1023, 1024, 1025, 3071, 3072, 3073, 70001};
  int message = 0;
  for (const qsizetype size : sizes) {
    for (const qsizetype aadSize : {qsizetype(0), qsizetype(5), qsizetype(16), qsizetype(37)}) {
      QByteArray nonce(AesGcm::nonceSize, Qt::Uninitialized);
      randomNonceInto(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size());
      QByteArray plaintext(size, Qt::Uninitialized);
      // A repeatable pattern that depends on position and size, so misplaced or swapped blocks
      // show up in the comparison. For size 17, byte 1 is 131 + 17 = 148.
      for (qsizetype i = 0; i < size; ++i) plaintext[i] = static_cast<char>((i * 131 + size) & 0xFF);
      const QByteArray aad(aadSize, static_cast<char>('a' + message % 26));
      const auto sealed = AesGcm::seal(key, nonce, plaintext, aad);
      QByteArray out;
      ASSERT_TRUE(opener.open(nonce, sealed.ciphertext, sealed.tag, aad, out)) << size << " " << aadSize;
      EXPECT_EQ(out, plaintext) << size << " " << aadSize;
      EXPECT_EQ(out, AesGcm::open(key, nonce, sealed.ciphertext, sealed.tag, aad));
      // A byte changed anywhere in the ciphertext, the tag or the data bound
      // to it.
      QByteArray ciphertext = sealed.ciphertext;
      QByteArray tag = sealed.tag;
      QByteArray boundAad = aad;
      // The counter picks which part to forge. Each size takes four consecutive numbers, so it
      // meets all three cases: the second size has numbers 4 to 7, giving cases 1, 2, 0, 1. The
      // increment comes after the aad letter was chosen from the same number.
      switch (message++ % 3) {
        case 0:
          // An empty ciphertext has no byte to change, and indexing it would be out of range.
          // Messages 0 and 3 have size 0 and land here, so they fall through and change the tag
          // instead.
          if (!ciphertext.isEmpty()) {
            ciphertext[size / 2] = static_cast<char>(ciphertext[size / 2] ^ 0x01);
            break;
          }
          [[fallthrough]];
        case 1:
          tag[15] = static_cast<char>(tag[15] ^ 0x40);
          break;
        default:
          // Appending works for an empty aad too, so this case needs no check like the one for the
          // ciphertext.
          boundAad.append('!');
      }
      // out still holds the plaintext of the successful open, so finding it empty afterwards shows
      // that the refusal cleared it.
      EXPECT_FALSE(opener.open(nonce, ciphertext, tag, boundAad, out)) << size << " " << aadSize;
      EXPECT_TRUE(out.isEmpty());
    }
  }
}

TEST(Sha256, Fips180Vectors) {
  EXPECT_EQ(sha256Digest("").toHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Digest("abc").toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Both overloads trim surrounding whitespace, including Unicode spaces such as the no-break space.
// The std::string_view overload reads UTF-8, where that space is the two bytes c2 a0.
TEST(Base64, DecodesTrimmedStandardPaddedText) {
  EXPECT_EQ(b64Decode(QStringView(u"  AAEC\n")), QByteArray::fromHex("000102"));
  EXPECT_EQ(b64Decode(std::string_view("  AAEC\n")), QByteArray::fromHex("000102"));
  EXPECT_EQ(b64Decode(QStringView(u"\u00a0AAEC\u2003")), QByteArray::fromHex("000102"));
  // The literal is split because a hex escape takes every hex digit that follows: written as one
  // piece, the A's after \xa0 would be read as part of the escape.
  EXPECT_EQ(b64Decode(std::string_view("\xc2\xa0"
                                       "AAEC")),
            QByteArray::fromHex("000102"));
  EXPECT_EQ(b64Decode(QStringView(u"")), QByteArray());
  EXPECT_EQ(b64Decode(QStringView(u"//4=")), QByteArray::fromHex("fffe"));
  EXPECT_EQ(b64Decode(QStringView(u"AA==")), QByteArray(1, '\0'));
}

TEST(Base64, RefusesEverythingElse) {
  // Covers missing, misplaced and surplus padding, the URL-safe alphabet, padded text followed by
  // more text, a space inside the text and non-ASCII letters. Trimming applies to the ends alone,
  // so "AA AA" is refused.
  const char16_t* bad[] = {u"AAE",      u"AAE=A", u"A===", u"AA=A",  u"=AAA",     u"AA-_",
                           u"AA==AAAA", u"AA AA", u"AAé=", u"AAEC=", u"AB\u0100C"};
  for (const char16_t* text : bad) {
    EXPECT_THROW(b64Decode(QStringView(text)), FormatError) << QString::fromUtf16(text).toStdString();
    // The temporary std::string lives until the end of the full expression, so the view stays
    // valid during the call.
    EXPECT_THROW(b64Decode(std::string_view(QString::fromUtf16(text).toStdString())), FormatError);
  }
}

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  EXPECT_EQ(b64Encode(QByteArray()), "");
  EXPECT_EQ(b64Encode(QByteArray::fromHex("000102")), "AAEC");
  EXPECT_EQ(b64Encode(QByteArray::fromHex("fffe")), "//4=");
  EXPECT_EQ(b64Encode(QByteArray("f")), "Zg==");
  // Padded length is 4 * ceil(n / 3): 32 bytes give 4 * 11 = 44 characters, 12 give 16 and 64 give
  // 88.
  EXPECT_EQ(b64Encode(QByteArray(32, 'k')).size(), 44);
  EXPECT_EQ(b64Encode(QByteArray(12, 'k')).size(), 16);
  EXPECT_EQ(b64Encode(QByteArray(64, 'k')).size(), 88);
  // Lengths 0 to 69 pass through each remainder modulo 3 many times, and so through each padding
  // form. Qt's own encoder is the independent reference.
  for (int length = 0; length < 70; ++length) {
    const QByteArray bytes = secureRandomBytes(length);
    EXPECT_EQ(b64Encode(bytes), QString::fromLatin1(bytes.toBase64()));
    EXPECT_EQ(b64Decode(b64Encode(bytes)), bytes);
  }
}

// The name is trimmed before the comparison, but case must match exactly.
TEST(CryptoAlgorithms, OnlyTheTwoEndToEndNamesAreProduction) {
  EXPECT_TRUE(CryptoAlgorithms::isProduction(u" sender-keys-v1 "));
  EXPECT_TRUE(CryptoAlgorithms::isProduction(u"signal-ratchet-v1"));
  EXPECT_FALSE(CryptoAlgorithms::isProduction(u"Signal-Ratchet-V1"));
  EXPECT_FALSE(CryptoAlgorithms::isProduction(u"bot-plain-utf8-v1"));
  EXPECT_FALSE(CryptoAlgorithms::isProduction(u""));
}

// Both texts have four parts joined by colons. A group text has the literal "group" where a direct
// one has the user id. The aad is authenticated, so a change in order or separator makes messages
// sealed with the old form fail to open.
TEST(CryptoAad, JoinsIdsUnescaped) {
  EXPECT_EQ(CryptoAad::forGroup("g1", "d1", "m1"), "g1:group:d1:m1");
  EXPECT_EQ(CryptoAad::forDirect("c1", "u2", "d1", "m1"), "c1:u2:d1:m1");
  // No escaping: different id tuples may give one text, as peers build it.
  EXPECT_EQ(CryptoAad::forDirect("c:1", "u2", "d1", "m1"), CryptoAad::forDirect("c", "1:u2", "d1", "m1"));
}

// The bound is exclusive: 3 allows 0, 1 and 2. A bound of 0 leaves no possible answer, so it
// throws.
TEST(SecureRandom, BelowStaysInRange) {
  for (int i = 0; i < 1000; ++i) EXPECT_LT(secureRandomBelow(3), 3u);
  EXPECT_THROW(secureRandomBelow(0), CryptoError);
  EXPECT_NE(secureRandomBytes(32), secureRandomBytes(32));
}

// Different lengths give false, even when the shorter value is a prefix of the longer one.
TEST(ConstantTimeEquals, ComparesLengthAndContent) {
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  EXPECT_TRUE(constantTimeEquals("", ""));
  EXPECT_FALSE(constantTimeEquals("abc", "abd"));
  EXPECT_FALSE(constantTimeEquals("abc", "ab"));
}

}  // namespace
}  // namespace lumex
