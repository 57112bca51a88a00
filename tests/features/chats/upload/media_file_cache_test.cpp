#include "features/chats/media/media_file_cache.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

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
    _cache = std::make_unique<MediaFileCache>(*_korvo, *_api, AppDirectories::under(_dir.path()));
  }
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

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

}  // namespace
