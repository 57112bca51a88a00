/*
 * Checks that attachments sealed into a JSON blob, with base64 members for nonce, ciphertext and
 * tag, open again with their key and fail in known ways when damaged. Encryption makes a new key
 * for each file and returns it beside the blob, not in it. Reading has two routes: one takes the
 * whole blob in memory, the other reads from a device and hands out the file in pieces. Both are
 * held to the same files, but their error types differ in places, so each has its own damage
 * cases.
 */
#include "core/crypto/attachment_crypto.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include "base/json/json.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "core/errors/state_error.h"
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

// Dereferences the parse result unchecked, so pass it just blobs that are known to be JSON
// objects.
Json blobObject(const QByteArray& blob) { return *parseJsonObject(blob); }

}  // namespace

TEST(AttachmentCrypto, BlobLayoutAndSizeFollowTheFile) {
  for (const qsizetype size : {0, 1, 2, 3, 4, 100}) {
    const QByteArray file(size, 'x');
    const auto sealed = encrypt(file);
    // The fixed JSON text takes 28 characters and the base64 of nonce and tag 40, which makes 68.
    // The file adds 4 characters for each 3 bytes begun: 4 bytes give 8, so 76 in all.
    EXPECT_EQ(sealed.ciphertextBlob.size(), 68 + 4 * ((size + 2) / 3)) << size;
    EXPECT_TRUE(sealed.ciphertextBlob.startsWith(R"({"v":1,"n":")")) << size;
    // 32 key bytes come to 44 characters in padded base64.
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
  // A key of the right form but from another file gets as far as the tag check and fails there.
  EXPECT_THROW(decrypt(first.ciphertextBlob, second.keyB64), AuthenticationError);
  // Blanks around the key text are dropped.
  EXPECT_EQ(decrypt(second.ciphertextBlob, second.keyB64 + "\n"), file);
}

TEST(AttachmentCrypto, VersionIsNotExamined) {
  const QByteArray file("document body");
  const auto sealed = encrypt(file);
  Json v2 = blobObject(sealed.ciphertextBlob);
  // The blob still opens, so the version is neither compared nor covered by the tag.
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
  // Swaps the first character for another base64 letter. The text still decodes, to a different
  // first byte, so the failure comes from authentication and not from the format.
  c[0] = c[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
  altered["c"] = toJson(c);
  EXPECT_THROW(decrypt(dumpJsonBytes(altered), sealed.keyB64), AuthenticationError);

  for (const char* field : {"n", "c", "m"}) {
    Json missing = good;
    missing.erase(field);
    Json null = good;
    null[field] = nullptr;
    for (const Json& blob : {missing, null}) {
      // Caught by hand because the message is checked as well as the type. Absent and null members
      // must give the same error.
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
  // A number is not treated as a missing member here: it fails as a format error, whereas the
  // streamed route below answers a numeric c with StateError.
  numericNonce["n"] = 12;
  EXPECT_THROW(decrypt(dumpJsonBytes(numericNonce), sealed.keyB64), FormatError);
  EXPECT_THROW(decrypt(sealed.ciphertextBlob, "short"), FormatError);
  // This key decodes but has 16 bytes, so it passes the base64 step and is refused for its length.
  EXPECT_THROW(decrypt(sealed.ciphertextBlob, b64Encode(QByteArray(16, 'k'))), CryptoError);

  EXPECT_THROW(decrypt(QByteArray("not json"), sealed.keyB64), FormatError);
  EXPECT_THROW(decrypt(QByteArray("{\"n\":\"\xff\"}"), sealed.keyB64), FormatError);
  // Valid JSON of the wrong kind has its own error type, apart from text that does not parse.
  EXPECT_THROW(decrypt(QByteArray("[1,2]"), sealed.keyB64), TypeError);
  EXPECT_THROW(decrypt(QByteArray(), sealed.keyB64), FormatError);
}

namespace {

// The streamed reading of a blob held in a buffer, pieces joined.
QByteArray decryptStreamed(const QByteArray& blob, const QString& key) {
  // QBuffer needs a byte array it can point to, so the blob gets a local copy that outlives the
  // device.
  QByteArray data = blob;
  QBuffer device(&data);
  device.open(QIODevice::ReadOnly);
  QByteArray out;
  AttachmentCrypto::decryptStreamNow(device, key, [&out](QByteArrayView piece) { out.append(piece); });
  return out;
}

}  // namespace

TEST(AttachmentCrypto, StreamedReadingGivesTheFileAcrossPieceBoundaries) {
  // Sizes whose base64 text ends just before, at and after a piece boundary.
  const qsizetype piece = AttachmentCrypto::streamPieceSize;
  for (const qsizetype size :
       {qsizetype(0), qsizetype(1), piece / 4 * 3 - 1, piece / 4 * 3, piece / 4 * 3 + 1, 2 * piece + 5}) {
    QByteArray file(size, Qt::Uninitialized);
    // The pattern goes through all 256 byte values before it repeats.
    for (qsizetype i = 0; i < size; ++i) file[i] = static_cast<char>(i * 7);
    const auto sealed = AttachmentCrypto::encryptNow(file);
    EXPECT_EQ(decryptStreamed(sealed.ciphertextBlob, sealed.keyB64), file) << size;
  }
}

TEST(AttachmentCrypto, StreamedReadingTakesOtherWritersFormsAndRefusesBrokenBlobs) {
  const QByteArray file = QByteArray("документ ").repeated(500);
  const auto sealed = AttachmentCrypto::encryptNow(file);
  const Json object = blobObject(sealed.ciphertextBlob);
  const QByteArray n = textForm(object, "n").toUtf8();
  const QByteArray c = textForm(object, "c").toUtf8();
  const QByteArray m = textForm(object, "m").toUtf8();
  QByteArray escaped = c;
  // JSON allows a slash to be written with a backslash before it, and base64 text can contain
  // slashes, so the reader has to undo the escape before decoding.
  escaped.replace("/", "\\/");

  // Blanks, another member order, escaped slashes, extra members, and a
  // later duplicate winning are all the same blob.
  const QByteArray same[] = {
      " {\n \"m\" : \"" + m + "\", \"c\":\"" + escaped + "\" ,\"n\":\"" + n + "\",\"v\":1, \"x\":null}",
      "{\"n\":\"AAAA\",\"n\":\"" + n + "\",\"c\":\"" + c + "\",\"m\":\"" + m + "\",\"v\":true}",
  };
  EXPECT_EQ(decryptStreamed(same[0], sealed.keyB64), file);
  EXPECT_EQ(decryptStreamed(same[1], sealed.keyB64), file);

  EXPECT_THROW(decryptStreamed("{\"n\":\"" + n + "\",\"m\":\"" + m + "\"}", sealed.keyB64), StateError);
  EXPECT_THROW(decryptStreamed("{\"n\":\"" + n + "\",\"c\":1,\"m\":\"" + m + "\"}", sealed.keyB64),
               StateError);
  QByteArray altered = sealed.ciphertextBlob;
  // The marker is 5 characters long, so offset 10 is the sixth character of the ciphertext text.
  // It is swapped for another valid base64 letter, which leaves the tag check to fail.
  altered[altered.indexOf("\"c\":\"") + 10] = altered[altered.indexOf("\"c\":\"") + 10] == 'A' ? 'B' : 'A';
  EXPECT_THROW(decryptStreamed(altered, sealed.keyB64), AuthenticationError);
  // In turn: nothing at all, an array, a blob cut off before a value and one inside the
  // ciphertext, text after the end, padding in the middle of c, a nonce far too long, and a nested
  // object.
  const QByteArray broken[] = {
      "",
      "[]",
      "{\"n\":",
      "{\"c\":\"" + c,
      sealed.ciphertextBlob + "x",
      "{\"n\":\"" + n + "\",\"c\":\"AB=A" + c + "\",\"m\":\"" + m + "\"}",
      "{\"n\":\"" + QByteArray(300, 'A') + "\",\"c\":\"\",\"m\":\"\"}",
      "{\"a\":{\"b\":1}}",
  };
  for (const QByteArray& blob : broken) {
    // These fail at different stages, so any exception will do. The message shows the first 40
    // bytes because some of the blobs run to thousands.
    EXPECT_ANY_THROW(decryptStreamed(blob, sealed.keyB64)) << blob.left(40).toStdString();
  }
}
