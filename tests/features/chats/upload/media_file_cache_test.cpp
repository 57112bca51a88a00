#include "features/chats/media/media_file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "core/errors/state_error.h"
#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/media_image_decoder.h"
#include "features/chats/media/media_upload_service.h"
#include "features/chats/media/memory_media.h"
#include "support/child_process.h"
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
  const auto own = runTask(_cache->resolveToLocalPath("fileId:f1"));  // no download
  ASSERT_TRUE(own);
  EXPECT_EQ(own->path, path);
  EXPECT_EQ(own->hold, nullptr);  // the user's own file is never the cache's to delete
  EXPECT_EQ(runTask(_cache->resolveInMemory("fileId:f1")), (MediaCopy{path, nullptr}));
  EXPECT_EQ(runTask(_cache->resolveToLocalPath(_dir.filePath("none"))), std::nullopt);
  QFile::remove(path);
  EXPECT_EQ(_cache->localPathForFileId("f1"), std::nullopt);
}

TEST_F(MediaFileCacheTest, EncryptedReferenceIsDownloadedAndDecryptedIntoThePrivateFolder) {
  const MediaUploadResult uploaded =
      runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("p.png", "secret picture")));
  const auto local = runTask(_cache->resolveToLocalPath(uploaded.ref));
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->path.startsWith(_cache->decryptedFolder() + "/"));
  EXPECT_TRUE(local->path.endsWith(".png"));
  EXPECT_EQ(read(local->path), "secret picture");

  // A hostile preferred name cannot leave the folder.
  const auto named = runTask(_cache->ensureCachedFromRef(
      AttachmentRef{uploaded.fileId, std::nullopt, std::nullopt, QString("../../escape.txt")}.encode()));
  ASSERT_TRUE(named);
  EXPECT_TRUE(named->path.startsWith(_cache->decryptedFolder() + "/"));
  EXPECT_FALSE(named->path.contains(".."));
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
  const MediaUploadResult uploaded = runTask(_uploads->uploadChatFile(
      "g1", true, "document", writeFile("doc.pdf", "pdf bytes"), QString("a/b.pdf")));
  aliasServerFile(_server, uploaded.fileId, "x1");
  aliasServerFile(_server, uploaded.fileId, "../x");
  auto ref = *AttachmentRef::parse(uploaded.ref);

  ref.fileId = "x1";
  const auto local = runTask(_cache->ensureCachedFromRef(ref.encode()));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->path, _cache->decryptedFolder() + "/x1_b.pdf");
  EXPECT_EQ(read(local->path), "pdf bytes");
  const QByteArray cached = read(_cache->cacheFolder() + "/x1_b.pdf.enc");
  EXPECT_EQ(cached.size(), QByteArray("pdf bytes").size() + MediaCacheCrypto::overhead);
  EXPECT_EQ(_cache->cacheCrypto().decrypt(cached), "pdf bytes");
  EXPECT_EQ(_storage.read(MediaCacheCrypto::keyName).value_or(QString()).size(), 44);
  EXPECT_EQ(QFileInfo(_cache->decryptedFolder()).permissions() & 0x0077, 0);  // no group or other bits

  ref.fileId = "../x";
  ref.fileName = "../../../etc/passwd";
  const auto hostile = runTask(_cache->ensureCachedFromRef(ref.encode()));
  ASSERT_TRUE(hostile);
  EXPECT_EQ(hostile->path, _cache->decryptedFolder() + "/_x_passwd");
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
      {QString(500, 'i'), QString(500, 'n') + ".pdf", "",
       QString(96, 'i') + "_" + QString(116, 'n') + ".pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MediaFileCache::cacheName(c.id, c.name, c.mime), c.expected) << c.id.left(10).toStdString();
  }
}

TEST_F(MediaFileCacheTest, AReferenceWithoutAKeyIsCachedAsDownloaded) {
  const MediaUploadResult plain =
      runTask(_uploads->uploadChatFile("g1", false, "image", writeFile("p.jpg", "jpeg!")));
  ASSERT_FALSE(plain.ref.contains("k:"));
  const auto local = runTask(_cache->resolveToLocalPath(plain.ref));
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->path.endsWith(".jpg"));
  EXPECT_EQ(read(local->path), "jpeg!");
}

// The cache file of this run is what a second request uses; the working
// copy is made from it again when it went.
TEST_F(MediaFileCacheTest, ASecondRequestUsesTheCacheFileUntilItIsGoneAndConcurrentOnesDownloadOnce) {
  const MediaUploadResult uploaded =
      runTask(_uploads->uploadChatFile("g1", true, "voice", writeFile("v.m4a", "voice")));
  const auto first = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  ASSERT_TRUE(first);
  const int downloads = requests("GET");
  const auto second = runTask(_cache->ensureCachedFromRef(" " + uploaded.ref + " "));
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->hold, first->hold);  // one copy, shared
  EXPECT_EQ(requests("GET"), downloads);

  QFile::remove(first->path);
  EXPECT_EQ(runTask(_cache->ensureCachedFromRef(uploaded.ref)), first);
  EXPECT_EQ(requests("GET"), downloads);
  EXPECT_EQ(read(first->path), "voice");

  QFile::remove(_cache->cacheFolder() + "/" + QFileInfo(first->path).fileName() + ".enc");
  EXPECT_EQ(runTask(_cache->ensureCachedFromRef(uploaded.ref)), first);
  EXPECT_EQ(requests("GET"), downloads + 1);
  EXPECT_EQ(read(first->path), "voice");

  const MediaUploadResult other =
      runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("o.png", "other")));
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
  const MediaUploadResult uploaded =
      runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("p.png", "img")));
  auto ref = *AttachmentRef::parse(uploaded.ref);
  ref.key = runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("q.png", "img")))
                .ref.section("k:", 1)
                .section('|', 0, 0);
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

TEST_F(MediaFileCacheTest, FirstUsesOfTheKeyThatOverlapAgreeOnOneKey) {
  MediaCacheCrypto& crypto = _cache->cacheCrypto();
  MediaCacheCrypto other(_storage);
  // Both draw a key on a worker; the key made meanwhile on this thread is
  // the one both answer, and the one stored.
  auto first = crypto.secretKeyOffThread();
  auto second = other.secretKeyOffThread();
  const QByteArray made = crypto.secretKey();
  EXPECT_EQ(runTask(std::move(first)), made);
  EXPECT_EQ(runTask(std::move(second)), made);
  EXPECT_EQ(_storage.read(MediaCacheCrypto::keyName), b64Encode(made));
  // Alone, a first use stores the key it answers.
  crypto.clearKey();
  const QByteArray drawn = runTask(crypto.secretKeyOffThread());
  EXPECT_EQ(drawn.size(), 32);
  EXPECT_NE(drawn, made);
  EXPECT_EQ(crypto.secretKey(), drawn);
  EXPECT_EQ(MediaCacheCrypto(_storage).secretKey(), drawn);
}

TEST_F(MediaFileCacheTest, ClearAllForgetsCopiesFoldersAndTheKey) {
  const MediaUploadResult uploaded =
      runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("p.png", "img")));
  const auto local = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  const QByteArray oldKey = _cache->cacheCrypto().secretKey();
  runTask(_cache->clearAll());
  EXPECT_FALSE(QFileInfo::exists(local->path));
  EXPECT_FALSE(QFileInfo::exists(_cache->cacheFolder()));
  EXPECT_FALSE(_storage.read(MediaCacheCrypto::keyName).has_value());
  EXPECT_EQ(runTask(_cache->ensureCachedFromRef(uploaded.ref)), local);
  EXPECT_NE(_cache->cacheCrypto().secretKey(), oldKey);
}

// Working copies are plain: an account's live in a 0700 folder of its own
// while it is bound, and go when another account is bound, when it signs out
// and when the run ends.
TEST_F(MediaFileCacheTest, WorkingCopiesAreAnAccountsOwnAndGoWithItsBinding) {
  const MediaUploadResult uploaded =
      runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("p.png", "img")));
  _cache->bindToUser(QStringLiteral("anna"));
  const auto annas = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  ASSERT_TRUE(annas);
  EXPECT_EQ(QFileInfo(annas->path).absolutePath(), _cache->decryptedFolderFor(QStringLiteral("anna")));
  for (const QString& folder : {_cache->decryptedRoot(), _cache->decryptedFolder()})
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0) << folder.toStdString();  // owner only

  // Another account never finds the first one's copy: its own is made anew.
  _cache->bindToUser(QStringLiteral("vera"));
  EXPECT_FALSE(QFileInfo::exists(annas->path));
  EXPECT_FALSE(QFileInfo::exists(_cache->decryptedFolderFor(QStringLiteral("anna"))));
  const auto veras = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  ASSERT_TRUE(veras);
  EXPECT_EQ(QFileInfo(veras->path).absolutePath(), _cache->decryptedFolderFor(QStringLiteral("vera")));
  EXPECT_EQ(read(veras->path), "img");

  // Signing out another account leaves the bound one's copies; its own goes.
  _cache->forgetUser(QStringLiteral("anna"));
  EXPECT_TRUE(QFileInfo::exists(veras->path));
  _cache->forgetUser(QStringLiteral("vera"));
  EXPECT_FALSE(QFileInfo::exists(veras->path));
  EXPECT_EQ(_cache->decryptedFolder(), _cache->decryptedFolderFor(std::nullopt));

  // No account id names a place outside the folder.
  for (const QString& hostile : {QStringLiteral(".."), QStringLiteral("../../x"), QStringLiteral("/")}) {
    const QString folder = _cache->decryptedFolderFor(hostile);
    EXPECT_EQ(QFileInfo(folder).absolutePath(), _cache->decryptedRoot()) << folder.toStdString();
    EXPECT_FALSE(QFileInfo(folder).fileName().contains(QStringLiteral(".."))) << folder.toStdString();
  }

  // The end of the run takes what is left.
  _cache->bindToUser(QStringLiteral("anna"));
  const auto last = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  ASSERT_TRUE(last);
  _cache.reset();
  EXPECT_FALSE(QFileInfo::exists(last->path));
}

// A working copy lives while someone holds it; one handed to another
// application stays while its account is bound.
TEST_F(MediaFileCacheTest, AWorkingCopyLastsWhileItIsHeldOrHandedOver) {
  const MediaUploadResult uploaded =
      runTask(_uploads->uploadChatFile("g1", true, "document", writeFile("d.pdf", "document")));
  _cache->bindToUser(QStringLiteral("anna"));
  auto first = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  auto second = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  ASSERT_TRUE(first && second);
  const QString path = first->path;
  EXPECT_EQ(_cache->liveWorkingCopies(), 1);
  first.reset();
  EXPECT_EQ(read(path), "document");  // the second holder still reads it
  second.reset();
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_EQ(_cache->liveWorkingCopies(), 0);
  // The encrypted file stays for the next reader, without a download.
  const int downloads = requests("GET");
  auto third = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  ASSERT_TRUE(third);
  EXPECT_EQ(read(third->path), "document");
  EXPECT_EQ(requests("GET"), downloads);

  // Handed to the desktop: it outlives its holders until the account goes.
  MediaFileCache::keepHandedOver(third->path);
  MediaFileCache::keepHandedOver(_dir.filePath("d.pdf"));  // not a working copy: left alone
  third.reset();
  EXPECT_EQ(read(path), "document");
  _cache->bindToUser(QStringLiteral("vera"));
  EXPECT_FALSE(QFileInfo::exists(path));

  // A holder from before a rebinding never deletes a later copy of the name.
  _cache->bindToUser(QStringLiteral("anna"));
  auto old = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  ASSERT_TRUE(old);
  _cache->bindToUser(QStringLiteral("vera"));
  _cache->bindToUser(QStringLiteral("anna"));
  auto fresh = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->path, old->path);
  old.reset();
  EXPECT_EQ(read(fresh->path), "document");

  // Held or handed over, nothing stays past the end of the run.
  MediaFileCache::keepHandedOver(fresh->path);
  _cache.reset();
  EXPECT_FALSE(QFileInfo::exists(fresh->path));
  fresh.reset();  // a release after the end deletes nothing and breaks nothing
}

// A picture is read in memory: no plain file is written for it, and its
// bytes are there only while the copy is held.
TEST_F(MediaFileCacheTest, PicturesAreReadInMemoryWithoutAPlainFile) {
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QByteArray png;
  {
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
  }
  const MediaUploadResult uploaded =
      runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("p.png", png)));
  _cache->bindToUser(QStringLiteral("anna"));
  // Not cached in this run yet: nothing without the network.
  EXPECT_EQ(_cache->peekInMemory(uploaded.ref), std::nullopt);
  auto copy = runTask(_cache->resolveInMemory(uploaded.ref));
  ASSERT_TRUE(copy);
  EXPECT_TRUE(MemoryMedia::isMemoryPath(copy->path));
  EXPECT_TRUE(copy->path.endsWith(".png"));
  EXPECT_FALSE(QFileInfo::exists(copy->path));
  EXPECT_EQ(MemoryMedia::read(copy->path), png);
  EXPECT_EQ(MemoryMedia::sizeAnywhere(copy->path), png.size());
  EXPECT_EQ(MediaImageDecoder::decode(copy->path, QSize(40, 30), 1024).size(), QSize(40, 30));
  EXPECT_TRUE(MediaImageDecoder::readable(copy->path));
  QStringList plain;
  QDirIterator it(_cache->decryptedRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) plain << it.next();
  EXPECT_TRUE(plain.isEmpty()) << plain.join(' ').toStdString();
  EXPECT_EQ(filesIn(_cache->cacheFolder()).size(), 1);
  EXPECT_NE(read(_cache->cacheFolder() + "/" + filesIn(_cache->cacheFolder()).constFirst()), png);

  // Found again without the network once cached; the user's own file as it is.
  const int downloads = requests("GET");
  auto peeked = _cache->peekInMemory(uploaded.ref);
  ASSERT_TRUE(peeked);
  EXPECT_EQ(MemoryMedia::read(peeked->path), png);
  EXPECT_EQ(requests("GET"), downloads);
  const QString own = writeFile("own.png", png);
  EXPECT_EQ(_cache->peekInMemory(own), (MediaCopy{own, nullptr}));

  const QString path = copy->path;
  copy.reset();
  EXPECT_FALSE(MemoryMedia::exists(path));
  EXPECT_EQ(MemoryMedia::read(path), std::nullopt);
  EXPECT_TRUE(MediaImageDecoder::decode(path, QSize(40, 30), 1024).isNull());
  // A cache file gone (the cache was cleared) reads as nothing.
  runTask(_cache->clearAll());
  EXPECT_EQ(MemoryMedia::read(peeked->path), std::nullopt);
}

// A download that finishes after its account was switched away leaves no
// copy behind and gives none.
TEST_F(MediaFileCacheTest, ADownloadThatOutlivesItsAccountsBindingLeavesNothing) {
  const MediaUploadResult uploaded =
      runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("p.png", "img")));
  _cache->bindToUser(QStringLiteral("anna"));
  auto download = _cache->ensureCachedFromRef(uploaded.ref);
  _cache->bindToUser(QStringLiteral("vera"));
  EXPECT_THROW(runTask(std::move(download)), StateError);
  QStringList left;
  QDirIterator it(_cache->decryptedRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) left << it.next();
  EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

// Whatever an earlier run left in the working-copy folders (it crashed, or
// an older version kept copies there for good) is gone at the next start;
// the encrypted cache files stay.
TEST_F(MediaFileCacheTest, WorkingCopiesAndDownloadsAnEarlierRunLeftAreRemovedAtTheNextStart) {
  const MediaUploadResult uploaded =
      runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("p.png", "img")));
  _cache->bindToUser(QStringLiteral("anna"));
  const auto local = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  ASSERT_TRUE(local);
  const QString encrypted = _cache->cacheFolder() + "/" + QFileInfo(local->path).fileName() + ".enc";
  ASSERT_TRUE(QFileInfo::exists(encrypted));
  // What a run killed in the middle of downloads leaves behind, and copies
  // of an older version straight in the root.
  const QString root = _cache->decryptedRoot();
  const QStringList leftovers = {_cache->decryptedFolder() + "/x1_b.pdf.download",
                                 _cache->decryptedFolderFor(QStringLiteral("vera")) + "/.hidden.download",
                                 root + "/photo.jpg", root + "/x2.bin.download"};
  for (const QString& path : leftovers) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(4096, 'p'));
  }
  QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // A crash: nothing ran at the end.
  const QString crashed = _dir.filePath("crashed");
  ASSERT_TRUE(QDir().rename(root, crashed));
  _cache.reset();
  ASSERT_TRUE(QDir().rename(crashed, root));

  _cache = std::make_unique<MediaFileCache>(*_korvo, *_api, _storage, AppDirectories::under(_dir.path()));
  EXPECT_FALSE(QFileInfo::exists(root));
  EXPECT_TRUE(QFileInfo::exists(encrypted));
  _cache->bindToUser(QStringLiteral("anna"));
  const auto again = runTask(_cache->ensureCachedFromRef(uploaded.ref));
  ASSERT_TRUE(again);
  EXPECT_EQ(read(again->path), "img");
}

// ---- A full disk ----

namespace {

bool writeProcFile(const char* path, const QByteArray& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, text.constData(), static_cast<size_t>(text.size()));
  ::close(fd);
  return written == text.size();
}

// Runs this test again in a child process that has a mount namespace of its
// own with a 256 KiB file system mounted at `folder`, and "LUMEX_SMALL_DISK"
// naming it. The child's exit code; 77 when no mount namespace can be had.
int runOnASmallDisk(const QString& folder, const QString& testName) {
  // Everything the child needs is made before the fork.
  const QByteArray mountPoint = QFile::encodeName(folder);
  const QByteArray uidMap = "0 " + QByteArray::number(::getuid()) + " 1";
  const QByteArray gidMap = "0 " + QByteArray::number(::getgid()) + " 1";
  const QByteArray filter = "--gtest_filter=" + testName.toUtf8();
  const QByteArray marker = "LUMEX_SMALL_DISK=" + mountPoint;
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
  environment.push_back(const_cast<char*>(marker.constData()));
  environment.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* arguments[] = {self, const_cast<char*>(filter.constData()), nullptr};
  test::ChildProcess child([&](const test::ChildProcess::Reporter&) {
    if (::unshare(CLONE_NEWNS) != 0) {
      // Without the right to mount here: as the owner of a user namespace.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
      writeProcFile("/proc/self/setgroups", "deny");
      if (!writeProcFile("/proc/self/uid_map", uidMap) || !writeProcFile("/proc/self/gid_map", gidMap))
        ::_exit(77);
    }
    // The small file system stays inside the child.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0)
      ::_exit(77);
    ::execve(self, arguments, environment.data());
    ::_exit(78);
  });
  return child.wait();
}

}  // namespace

TEST_F(MediaFileCacheTest, AFullDiskIsToldAsSuchAndLeavesNothingBehind) {
  const QString smallDisk = qEnvironmentVariable("LUMEX_SMALL_DISK");
  if (smallDisk.isEmpty()) {
    const QTemporaryDir mountPoint;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const int status =
        runOnASmallDisk(mountPoint.path(), QString("%1.%2").arg(test->test_suite_name(), test->name()));
    if (status == 77) GTEST_SKIP() << "no mount namespace for a small file system here";
    EXPECT_EQ(status, 0) << "the test failed on the small file system (its output is above)";
    return;
  }

  // Here the documents and temporary folders lie on a 256 KiB file system.
  _cache = std::make_unique<MediaFileCache>(*_korvo, *_api, _storage, AppDirectories::under(smallDisk));
  const struct {
    const char* name;
    qsizetype size;
  } cases[] = {
      // The download itself does not fit.
      {"download", 400 * 1024},
      // The download fits; its cache file beside it does not.
      {"cache file", 150 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MediaUploadResult uploaded = runTask(
        _uploads->uploadChatFile("g1", true, "document", writeFile("big.pdf", QByteArray(c.size, 'b'))));
    try {
      runTask(_cache->ensureCachedFromRef(uploaded.ref));
      ADD_FAILURE() << "no error";
    } catch (const StateError& error) {
      EXPECT_EQ(error.message(), MediaFileCache::diskFullText);
    }
    // Neither the download nor a part of a copy is left filling the disk.
    EXPECT_TRUE(filesIn(_cache->decryptedFolder()).isEmpty())
        << filesIn(_cache->decryptedFolder()).join(' ').toStdString();
    EXPECT_TRUE(filesIn(_cache->cacheFolder()).isEmpty())
        << filesIn(_cache->cacheFolder()).join(' ').toStdString();
    EXPECT_EQ(_cache->peekLocalPath(uploaded.ref), std::nullopt);
  }
  // A file that fits is cached as usual.
  const MediaUploadResult small =
      runTask(_uploads->uploadChatFile("g1", true, "image", writeFile("s.png", "small")));
  const auto local = runTask(_cache->ensureCachedFromRef(small.ref));
  ASSERT_TRUE(local);
  EXPECT_EQ(read(local->path), "small");
}

}  // namespace
