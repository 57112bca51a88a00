/*
 * Checks Ed25519 signatures that tie a message's ciphertext to its associated data. The fixture
 * makes an unsigned box and a key pair; cases sign through attachToBox or sign, then check with
 * verifyBox, which takes the key as base64 text, or verify, which takes raw key bytes. The two
 * treat bad keys differently: verifyBox throws on undecodable key text, while verify returns false
 * for a key of the wrong length.
 */
#include "core/crypto/message_signature.h"

#include <gtest/gtest.h>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_envelope.h"
#include "core/crypto/crypto_errors.h"

namespace lumex {
namespace {

class MessageSignatures : public ::testing::Test {
 protected:
  MessageSignatures() {
    box.c = b64Encode(QByteArray("ciphertext bytes"));
    box.n = b64Encode(QByteArray(12, 'n'));
    box.m = b64Encode(QByteArray(16, 'm'));
    box.mc = 2;
    box.sd = "d1";
  }
  QString aad(const QString& messageId) const { return CryptoAad::forDirect("c1", "u2", "d1", messageId); }

  MessageSignature signatures;
  // Must stand before signerKey, whose initializer reads the public key from it.
  Ed25519KeyPair signer = Ed25519KeyPair::generate();
  QString signerKey = b64Encode(signer.publicKey());
  E2eeCipherBox box;
};

TEST_F(MessageSignatures, BindCiphertextAndAssociatedDataOnly) {
  const auto signedBox = signatures.attachToBox(aad("m1"), box, signerKey, false, signer);
  EXPECT_TRUE(signatures.verifyBox(aad("m1"), signedBox, signerKey));
  EXPECT_FALSE(signatures.verifyBox(aad("m2"), signedBox, signerKey));
  EXPECT_FALSE(signatures.verifyBox(aad("m1"), signedBox, b64Encode(Ed25519KeyPair::generate().publicKey())));

  auto moved = signedBox;
  moved.n = b64Encode(QByteArray(12, 'x'));
  moved.m = b64Encode(QByteArray(16, 'x'));
  moved.mc = 9;
  moved.sd = "other";
  // Nonce, tag, counter and sender device are outside the signature, so changing them leaves it
  // valid.
  EXPECT_TRUE(signatures.verifyBox(aad("m1"), moved, signerKey));

  auto altered = signedBox;
  QByteArray c = b64Decode(altered.c);
  // Flips one bit of the decoded bytes and encodes them again, so the text stays valid base64 and
  // the signature check itself has to fail.
  c[3] = static_cast<char>(c[3] ^ 1);
  altered.c = b64Encode(c);
  EXPECT_FALSE(signatures.verifyBox(aad("m1"), altered, signerKey));
}

TEST_F(MessageSignatures, MissingSignatureIsFalseWithoutWork) {
  // A malformed key would throw if it were decoded; an unsigned box never gets that far.
  EXPECT_FALSE(signatures.verifyBox(aad("m1"), box, "not a key"));
  // An empty signature counts as a missing one.
  box.sig = "";
  EXPECT_FALSE(signatures.verifyBox(aad("m1"), box, "not a key"));
  box.sig = signatures.sign(aad("m1"), box.c, signer);
  EXPECT_THROW(signatures.verifyBox(aad("m1"), box, "not a key"), FormatError);
}

TEST_F(MessageSignatures, VerifyIsFalseForMalformedInputs) {
  const QString signature = signatures.sign(aad("m1"), box.c, signer);
  // An Ed25519 signature has 64 bytes, which base64 turns into 22 groups of 4 characters.
  ASSERT_EQ(signature.size(), 88);
  // Each call below changes one argument of this valid one, so a false result has a single cause.
  ASSERT_TRUE(signatures.verify(aad("m1"), box.c, signer.publicKey(), signature));
  EXPECT_FALSE(signatures.verify(aad("m1"), box.c, signer.publicKey(), "%%%"));
  EXPECT_FALSE(
      signatures.verify(aad("m1"), box.c, signer.publicKey(), b64Encode(b64Decode(signature).left(63))));
  EXPECT_FALSE(signatures.verify(aad("m1"), box.c, signer.publicKey().left(31), signature));
  EXPECT_FALSE(signatures.verify(aad("m1"), "***", signer.publicKey(), signature));
}

TEST_F(MessageSignatures, SigningKeyTravelsOnlyWhenIncluded) {
  box.ek = b64Encode(QByteArray(32, 'e'));
  EXPECT_EQ(signatures.attachToBox(aad("m1"), box, signerKey, true, signer).isk, signerKey);
  box.ek.reset();
  const auto later = signatures.attachToBox(aad("m1"), box, signerKey, false, signer);
  EXPECT_FALSE(later.isk);
  EXPECT_TRUE(later.hasSenderSignature());
}

TEST_F(MessageSignatures, DigestOfEmptyCiphertextIsTheAssociatedDataHash) {
  EXPECT_EQ(MessageSignature::digest(QByteArray(), aad("m1")), sha256Digest(aad("m1").toUtf8()));
  box.c = "";
  const auto signedBox = signatures.attachToBox(aad("m1"), box, signerKey, false, signer);
  // Verifies against the digest directly, which shows that the signature covers the hash and not
  // the raw data.
  EXPECT_TRUE(Ed25519KeyPair::verify(signer.publicKey(), sha256Digest(aad("m1").toUtf8()),
                                     b64Decode(*signedBox.sig)));
}

}  // namespace
}  // namespace lumex
