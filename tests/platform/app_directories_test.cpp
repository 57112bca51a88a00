/*
 * Creates the folders under a throwaway root and reads their permissions back with stat, then
 * points XDG_CACHE_HOME at another folder to see where the standard temporary folder lands.
 */
#include "platform/app_directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

using namespace lumex;

TEST(AppDirectories, FoldersAreCreatedAndPrivateOnesAreOwnerOnly) {
  QTemporaryDir root;
  const auto dirs = AppDirectories::under(root.path());
  dirs.ensureExist();
  for (const QString& path : {dirs.support, dirs.temporary}) {
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits, leaving 0700: full access for the owner, none for group
    // and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << path.toStdString();
  }
  EXPECT_TRUE(QFile::exists(dirs.documents));

  // The standard temporary folder is the user's own, in the cache folder,
  // never the shared /tmp.
  QTemporaryDir cache;
  const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
  const auto standard = AppDirectories::standard();
  qputenv("XDG_CACHE_HOME", savedCache);
  EXPECT_NE(standard.temporary, QStringLiteral("/tmp"));
  EXPECT_TRUE(standard.temporary.startsWith(cache.path() + QStringLiteral("/")))
      << standard.temporary.toStdString();
}
