#include "features/chats/media/media_file_cache.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/crypto/crypto_errors.h"
#include "core/errors/state_error.h"
#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/media_upload_service.h"
#include "support/run_task.h"
#include "testserver/server_core.h"
#include "testserver/test_server.h"
#include "upload_fixture.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

class MediaFileCacheTest : public lumex::test::MediaUploadTest {
 protected:
  void SetUp() override {
    MediaUploadTest::SetUp();
    _cache = std::make_unique<MediaFileCache>(*_korvo, *_api, _storage, AppDirectories::under(_dir.path()));
  }
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  InMemorySecureStorage _storage;
  std::unique_ptr<MediaFileCache> _cache;
};

TEST_F(MediaFileCacheTest, RegisteredFilesAreFoundByIdAndReference) {
  const QString path = writeFile("a.jpg", "a");
  _cache->registerLocalPath(" f1 ", path);
  _cache->registerLocalPath("f2", _dir.filePath("missing.jpg"));
  EXPECT_EQ(_cache->localPathForFileId("f1"), path);
  EXPECT_EQ(_cache->peekLocalPath("fileId:f1"), path);
  EXPECT_EQ(_cache->localPathForFileId("f2"), std::nullopt);
  EXPECT_EQ(_cache->localPathForFileId(""), std::nullopt);
  EXPECT_EQ(_cache->peekLocalPath(path), path);
  EXPECT_EQ(runTask(_cache->resolveToLocalPath("fileId:f1")), path);  // no download
  EXPECT_EQ(runTask(_cache->resolveToLocalPath(_dir.filePath("none"))), std::nullopt);
  QFile::remove(path);
  EXPECT_EQ(_cache->localPathForFileId("f1"), std::nullopt);
}

TEST_F(MediaFileCacheTest, EncryptedReferenceIsDownloadedAndDecryptedIntoThePrivateFolder) {
  const MediaUploadResult uploaded =
      runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("p.png", "secret picture")));
  const auto local = runTask(_cache->resolveToLocalPath(uploaded.ref));
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->startsWith(_cache->decryptedFolder() + "/"));
  EXPECT_TRUE(local->endsWith(".png"));
  EXPECT_EQ(read(*local), "secret picture");

  // A hostile preferred name cannot leave the folder.
  const auto named = runTask(_cache->ensureCachedFromRef(
      AttachmentRef{uploaded.fileId, std::nullopt, std::nullopt, QString("../../escape.txt")}.encode()));
  ASSERT_TRUE(named);
  EXPECT_TRUE(named->startsWith(_cache->decryptedFolder() + "/"));
  EXPECT_FALSE(named->contains(".."));
}

// The uploaded file's record also answers under another id (ids a peer names).
void aliasServerFile(testserver::TestServer& server, const QString& fileId, const QString& alias) {
  auto& files = server.core().store.files;
  testserver::FileRecord copy = files.at(fileId);
  copy.id = alias;
  files.emplace(alias, copy);
}

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

TEST_F(MediaFileCacheTest, CacheFilesAreEncryptedAndNamedOnlyBySafeIdAndLastNameComponent) {
  const MediaUploadResult uploaded =
      runTask(_uploads->uploadChatFile("g1", true, "document", writeFile("doc.pdf", "pdf bytes"), QString("a/b.pdf")));
  aliasServerFile(_server, uploaded.fileId, "x1");
  aliasServerFile(_server, uploaded.fileId, "../x");
  auto ref = *AttachmentRef::parse(uploaded.ref);

  ref.fileId = "x1";
  const auto local = runTask(_cache->ensureCachedFromRef(ref.encode()));
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, _cache->decryptedFolder() + "/x1_b.pdf");
  EXPECT_EQ(read(*local), "pdf bytes");
  const QByteArray cached = read(_cache->cacheFolder() + "/x1_b.pdf.enc");
  EXPECT_EQ(cached.size(), QByteArray("pdf bytes").size() + MediaCacheCrypto::overhead);
  EXPECT_EQ(_cache->cacheCrypto().decrypt(cached), "pdf bytes");
  EXPECT_EQ(_storage.read(MediaCacheCrypto::keyName).value_or(QString()).size(), 44);
  EXPECT_EQ(QFileInfo(_cache->decryptedFolder()).permissions() & 0x0077, 0);  // no group or other bits

  ref.fileId = "../x";
  ref.fileName = "../../../etc/passwd";
  const auto hostile = runTask(_cache->ensureCachedFromRef(ref.encode()));
  ASSERT_TRUE(hostile);
  EXPECT_EQ(*hostile, _cache->decryptedFolder() + "/_x_passwd");
  EXPECT_TRUE(QFileInfo::exists(_cache->cacheFolder() + "/_x_passwd.enc"));
  // Nothing else was written anywhere, and no download is left behind.
  EXPECT_EQ(filesIn(_cache->decryptedFolder()), QStringList({"_x_passwd", "x1_b.pdf"}));
}

TEST_F(MediaFileCacheTest, NamesOfCacheFiles) {
  const struct {
    QString id, name, mime, expected;
  } cases[] = {
      {"x1", "a/b.pdf", "", "x1_b.pdf"},
      {"x1", "a\\b.pdf", "", "x1_b.pdf"},
      {"x1", "  ", "image/png", "x1.png"},
      {"x1", "..", "application/pdf", "x1.pdf"},
      {"x1", "dir/", "", "x1.bin"},
      {"x1", "", "video/mpeg", "x1.mp3"},
      {"x1", "", "application/octet-stream", "x1.bin"},
      {"x1", "", "IMAGE/JPEG", "x1.bin"},  // the MIME test is case-sensitive
      {"a/../b", "отчёт 1.pdf", "", "a_b_отчёт 1.pdf"},
      {"x1", "a\nb.txt", "", "x1_a_b.txt"},
      {QString(500, 'i'), QString(500, 'n') + ".pdf", "", QString(96, 'i') + "_" + QString(116, 'n') + ".pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MediaFileCache::cacheName(c.id, c.name, c.mime), c.expected) << c.id.left(10).toStdString();
  }
}

TEST_F(MediaFileCacheTest, AReferenceWithoutAKeyIsCachedAsDownloaded) {
  const MediaUploadResult plain = runTask(_uploads->uploadChatFile("g1", false, "image", writeFile("p.jpg", "jpeg!")));
  ASSERT_FALSE(plain.ref.contains("k:"));
  const auto local = runTask(_cache->resolveToLocalPath(plain.ref));
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->endsWith(".jpg"));
  EXPECT_EQ(read(*local), "jpeg!");
}

TEST_F(MediaFileCacheTest, ASecondRequestUsesTheCopyUntilItIsGoneAndConcurrentOnesDownloadOnce) {
  const MediaUploadResult uploaded = runTask(_uploads->uploadChatFile("g1", true, "voice", writeFile("v.m4a", "voice")));
  const auto first = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  const int downloads = requests("GET");
  EXPECT_EQ(runTask(_cache->ensureCachedFromRef(" " + uploaded.ref + " ")), first);
  EXPECT_EQ(requests("GET"), downloads);

  QFile::remove(*first);
  EXPECT_EQ(runTask(_cache->ensureCachedFromRef(uploaded.ref)), first);
  EXPECT_EQ(requests("GET"), downloads + 1);
  EXPECT_EQ(read(*first), "voice");

  const MediaUploadResult other = runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("o.png", "other")));
  auto one = _cache->ensureCachedFromRef(other.ref);
  auto two = _cache->ensureCachedFromRef(other.ref);
  const auto a = runTask(std::move(one));
  const auto b = runTask(std::move(two));
  EXPECT_EQ(a, b);
  EXPECT_EQ(requests("GET"), downloads + 2);
}

TEST_F(MediaFileCacheTest, FailedDownloadsAndBrokenBlobsWriteNothing) {
  EXPECT_ANY_THROW(runTask(_cache->ensureCachedFromRef("fileId:missing|f:a.pdf")));
  EXPECT_EQ(runTask(_cache->ensureCachedFromRef("not a reference")), std::nullopt);

  // The stored blob is altered: the key no longer opens it.
  const MediaUploadResult uploaded = runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("p.png", "img")));
  auto ref = *AttachmentRef::parse(uploaded.ref);
  ref.key = runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("q.png", "img"))).ref.section("k:", 1).section('|', 0, 0);
  EXPECT_ANY_THROW(runTask(_cache->ensureCachedFromRef(ref.encode())));
  EXPECT_TRUE(filesIn(_cache->decryptedFolder()).isEmpty());
  EXPECT_TRUE(filesIn(_cache->cacheFolder()).isEmpty());
  EXPECT_EQ(_cache->peekLocalPath(ref.encode()), std::nullopt);
}

TEST_F(MediaFileCacheTest, CacheBlobsBelowTwentyEightBytesAreRefused) {
  MediaCacheCrypto& crypto = _cache->cacheCrypto();
  const QByteArray empty = crypto.encrypt(QByteArray());
  ASSERT_EQ(empty.size(), 28);
  EXPECT_EQ(crypto.decrypt(empty), QByteArray());
  try {
    crypto.decrypt(empty.left(27));
    FAIL() << "no error";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("invalid_media_cache_blob"));
  }
  QByteArray altered = crypto.encrypt("abc");
  altered[13] = static_cast<char>(altered[13] ^ 1);
  EXPECT_THROW(crypto.decrypt(altered), AuthenticationError);
  // A key from storage that is not a key is replaced, never used.
  crypto.clearKey();
  _storage.write(MediaCacheCrypto::keyName, "short");
  EXPECT_EQ(crypto.secretKey().size(), 32);
  EXPECT_NE(_storage.read(MediaCacheCrypto::keyName), QString("short"));
}

TEST_F(MediaFileCacheTest, ClearAllForgetsCopiesFoldersAndTheKey) {
  const MediaUploadResult uploaded = runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("p.png", "img")));
  const auto local = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  const QByteArray oldKey = _cache->cacheCrypto().secretKey();
  runTask(_cache->clearAll());
  EXPECT_FALSE(QFileInfo::exists(*local));
  EXPECT_FALSE(QFileInfo::exists(_cache->cacheFolder()));
  EXPECT_FALSE(_storage.read(MediaCacheCrypto::keyName).has_value());
  EXPECT_EQ(runTask(_cache->ensureCachedFromRef(uploaded.ref)), local);
  EXPECT_NE(_cache->cacheCrypto().secretKey(), oldKey);
}

}  // namespace
