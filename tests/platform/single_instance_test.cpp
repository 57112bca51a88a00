#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

namespace lumex {
namespace {

// A copy killed between creating the lock file and writing its id leaves an
// empty lock; it must not keep every later start out.
void writeEmptyLock(const QString& folder, qint64 ageMs) {
  QFile file(folder + QLatin1Char('/') + SingleInstance::lockFileName);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_TRUE(
      file.setFileTime(QDateTime::currentDateTimeUtc().addMSecs(-ageMs), QFileDevice::FileModificationTime));
  file.close();
}

TEST(SingleInstance, AnOldLockNamingNoProcessIsTakenOver) {
  QTemporaryDir dir;
  writeEmptyLock(dir.path(), 10'000);
  SingleInstance instance(dir.path());
  EXPECT_TRUE(instance.acquire());
}

TEST(SingleInstance, AFreshLockNamingNoProcessIsLeftToItsMaker) {
  QTemporaryDir dir;
  writeEmptyLock(dir.path(), 0);
  SingleInstance instance(dir.path());
  EXPECT_FALSE(instance.acquire());
}

TEST(SingleInstance, ALockHeldHereKeepsASecondInstanceOut) {
  QTemporaryDir dir;
  SingleInstance first(dir.path());
  ASSERT_TRUE(first.acquire());
  SingleInstance second(dir.path());
  EXPECT_FALSE(second.acquire());
}

}  // namespace
}  // namespace lumex
