#include "core/crypto/attachment_crypto.h"

#include <gtest/gtest.h>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "core/json/json.h"
#include "tests/support/run_task.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

EncryptedAttachment encrypt(const QByteArray& bytes) {
  return runTask(AttachmentCrypto().encryptBytes(bytes));
}
QByteArray decrypt(const QByteArray& blob, const QString& key) {
  return runTask(AttachmentCrypto().decryptBytes(blob, key));
}

Json blobObject(const QByteArray& blob) { return *parseJsonObject(blob); }

}  // namespace

TEST(AttachmentCrypto, BlobLayoutAndSizeFollowTheFile) {
  for (const qsizetype size : {0, 1, 2, 3, 4, 100}) {
    const QByteArray file(size, 'x');
    const auto sealed = encrypt(file);
    EXPECT_EQ(sealed.ciphertextBlob.size(), 68 + 4 * ((size + 2) / 3)) << size;
    EXPECT_TRUE(sealed.ciphertextBlob.startsWith(R"({"v":1,"n":")")) << size;
    EXPECT_EQ(sealed.keyB64.size(), 44);
    EXPECT_EQ(decrypt(sealed.ciphertextBlob, sealed.keyB64), file) << size;
  }
  const auto empty = encrypt(QByteArray());
  EXPECT_EQ(textForm(blobObject(empty.ciphertextBlob), "c"), QString());
  EXPECT_TRUE(decrypt(empty.ciphertextBlob, empty.keyB64).isEmpty());
}

TEST(AttachmentCrypto, EveryFileGetsItsOwnKeyAndNonce) {
  const QByteArray file = QByteArray("фото").repeated(1000);
  const auto first = encrypt(file);
  const auto second = encrypt(file);
  EXPECT_NE(first.keyB64, second.keyB64);
  EXPECT_NE(textForm(blobObject(first.ciphertextBlob), "n"),
            textForm(blobObject(second.ciphertextBlob), "n"));
  EXPECT_NE(first.ciphertextBlob, second.ciphertextBlob);
  EXPECT_EQ(decrypt(first.ciphertextBlob, first.keyB64), file);
  EXPECT_THROW(decrypt(first.ciphertextBlob, second.keyB64), AuthenticationError);
  // Blanks around the key text are dropped.
  EXPECT_EQ(decrypt(second.ciphertextBlob, second.keyB64 + "\n"), file);
}

TEST(AttachmentCrypto, VersionIsNotExamined) {
  const QByteArray file("document body");
  const auto sealed = encrypt(file);
  Json v2 = blobObject(sealed.ciphertextBlob);
  v2["v"] = 2;
  EXPECT_EQ(decrypt(dumpJsonBytes(v2), sealed.keyB64), file);
  Json noVersion = blobObject(sealed.ciphertextBlob);
  noVersion.erase("v");
  EXPECT_EQ(decrypt(dumpJsonBytes(noVersion), sealed.keyB64), file);
}

TEST(AttachmentCrypto, DamagedBlobsFailWithTheirOwnErrors) {
  const auto sealed = encrypt(QByteArray("payload"));
  const Json good = blobObject(sealed.ciphertextBlob);

  Json altered = good;
  QString c = textForm(good, "c");
  c[0] = c[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
  altered["c"] = toJson(c);
  EXPECT_THROW(decrypt(dumpJsonBytes(altered), sealed.keyB64), AuthenticationError);

  for (const char* field : {"n", "c", "m"}) {
    Json missing = good;
    missing.erase(field);
    Json null = good;
    null[field] = nullptr;
    for (const Json& blob : {missing, null}) {
      try {
        decrypt(dumpJsonBytes(blob), sealed.keyB64);
        ADD_FAILURE() << "a blob without " << field << " opened";
      } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("invalid_attachment_blob")) << field;
      }
    }
  }

  Json badBase64 = good;
  badBase64["n"] = "*not base64*";
  EXPECT_THROW(decrypt(dumpJsonBytes(badBase64), sealed.keyB64), FormatError);
  Json numericNonce = good;
  numericNonce["n"] = 12;
  EXPECT_THROW(decrypt(dumpJsonBytes(numericNonce), sealed.keyB64), FormatError);
  EXPECT_THROW(decrypt(sealed.ciphertextBlob, "short"), FormatError);
  EXPECT_THROW(decrypt(sealed.ciphertextBlob, b64Encode(QByteArray(16, 'k'))), CryptoError);

  EXPECT_THROW(decrypt(QByteArray("not json"), sealed.keyB64), FormatError);
  EXPECT_THROW(decrypt(QByteArray("{\"n\":\"\xff\"}"), sealed.keyB64), FormatError);
  EXPECT_THROW(decrypt(QByteArray("[1,2]"), sealed.keyB64), TypeError);
  EXPECT_THROW(decrypt(QByteArray(), sealed.keyB64), FormatError);
}
