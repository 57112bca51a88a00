/*
 * Checks a registry that maps file ids to local paths, and a store that writes pictures under
 * time-stamped names and reads them back. Each test has its own temporary folder, and a clock
 * moved by hand makes the names exact. The order of the store's steps matters, since the last
 * picture must collide with the one written just before it.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "features/chats/media/local_image_store.h"
#include "features/chats/media/local_path_registry.h"
#include "support/run_task.h"

using namespace lumex;
using lumex::test::runTask;

TEST(LocalPathRegistry, RegistersOnlyExistingFiles) {
  QTemporaryDir dir;
  const QString path = dir.filePath("a.jpg");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();

  LocalPathRegistry registry;
  registry.registerLocalPath("f0", dir.filePath("missing.jpg"));
  registry.registerLocalPath("  ", path);
  registry.registerLocalPath("f1", "   ");
  EXPECT_FALSE(registry.lookup("f0"));
  EXPECT_FALSE(registry.lookup(""));
  // Id and path are trimmed before they are stored, and a lookup takes either the bare id or a
  // fileId: reference.
  registry.registerLocalPath(" f1 ", " " + path + " ");
  EXPECT_EQ(registry.lookup("f1"), path);
  EXPECT_EQ(registry.lookup("fileId:f1"), path);
  registry.clear();
  EXPECT_FALSE(registry.lookup("f1"));
}

TEST(LocalImageStore, PersistsAndReadsBack) {
  QTemporaryDir dir;
  // The clock counts microseconds: divided by 1000 this gives 1700000000123, the stamp in the
  // first name.
  ManualClock clock(1'700'000'000'123'000LL);
  const QString folder = dir.filePath("nested/images");
  EXPECT_FALSE(runTask(LocalImageStore::persistBytes({}, "avatar", folder, ".png", clock)));

  const auto jpg = runTask(LocalImageStore::persistBytes("bytes", "avatar", folder, "", clock));
  ASSERT_TRUE(jpg);
  // An empty extension becomes .jpg, and the nested folder is created on the way.
  EXPECT_EQ(*jpg, folder + "/avatar_1700000000123.jpg");
  EXPECT_EQ(runTask(LocalImageStore::readBytes("  " + *jpg + " ")), QByteArray("bytes"));
  EXPECT_FALSE(runTask(LocalImageStore::readBytes(" ")));
  EXPECT_FALSE(runTask(LocalImageStore::readBytes(dir.filePath("none"))));

  clock.advance(std::chrono::milliseconds(1));
  const QString source = dir.filePath("Pic.PNG");
  QFile file(source);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("png");
  file.close();
  const auto copied = runTask(LocalImageStore::persistFromPath("profile_source", source, folder, clock));
  EXPECT_EQ(copied, folder + "/profile_source_1700000000124.png");
  EXPECT_FALSE(runTask(LocalImageStore::persistFromPath("p", dir.filePath("none"), folder, clock)));

  // A second picture within the same millisecond gets a name of its own.
  const auto again = runTask(LocalImageStore::persistFromPath("profile_source", source, folder, clock));
  // The clock still stands at 124, which is taken, so the stamp moves on to 125 and the earlier
  // file stays.
  EXPECT_EQ(again, folder + "/profile_source_1700000000125.png");
  EXPECT_EQ(runTask(LocalImageStore::readBytes(*copied)), QByteArray("png"));
  EXPECT_TRUE(LocalImageStore::ensureGalleryAccess());
}
