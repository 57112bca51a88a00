#include "platform/linux_secure_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "platform/master_key.h"

using namespace lumex;

namespace {

mode_t modeOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
  return info.st_mode & 07777;
}

QByteArray contentOf(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

void overwrite(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
}

class LinuxSecureStorageTest : public ::testing::Test {
 public:
  QString folder() const { return _root.path() + "/support"; }
  QString storePath() const { return folder() + "/" + LinuxSecureStorage::storeFileName; }
  QString keyPath() const { return folder() + "/" + LinuxSecureStorage::keyFileName; }

 private:
  QTemporaryDir _root;
};

}  // namespace

TEST_F(LinuxSecureStorageTest, SurvivesRestartAndListsItsKeys) {
  {
    auto storage = LinuxSecureStorage::openWithKeyFile(folder());
    EXPECT_EQ(storage->read("auth.active_user_id"), std::nullopt);
    storage->write("auth.active_user_id", "u1");
    storage->write("auth.u1.display_name", "Анна \"А\" 😀");
    storage->write("empty", "");
    storage->write("gone", "x");
    storage->remove("gone");
    storage->remove("never-there");
  }
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(modeOf(storePath()), 0600u);
  EXPECT_EQ(modeOf(keyPath()), 0600u);
  EXPECT_FALSE(contentOf(storePath()).contains("auth.active_user_id"));

  auto reopened = LinuxSecureStorage::openWithKeyFile(folder());
  const QMap<QString, QString> expected = {
      {"auth.active_user_id", "u1"}, {"auth.u1.display_name", "Анна \"А\" 😀"}, {"empty", ""}};
  EXPECT_EQ(reopened->readAll(), expected);
  EXPECT_EQ(reopened->read("empty"), QString(""));
  EXPECT_EQ(reopened->read("gone"), std::nullopt);
  // Only the store and its key are left behind, no temporary files.
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 2);
}

TEST_F(LinuxSecureStorageTest, InstancesOverOneFileSeeEachOthersWrites) {
  auto first = LinuxSecureStorage::openWithKeyFile(folder());
  auto second = LinuxSecureStorage::openWithKeyFile(folder());
  first->write("a", "1");
  EXPECT_EQ(second->read("a"), QString("1"));
  second->write("b", "2");
  first->remove("a");
  EXPECT_EQ(second->readAll(), (QMap<QString, QString>{{"b", "2"}}));
}

TEST_F(LinuxSecureStorageTest, DamagedStoreIsReportedAsCorruptedAndNeverOverwritten) {
  struct Case {
    const char* name;
    std::function<void(LinuxSecureStorageTest&)> damage;
  };
  const Case cases[] = {
      {"flipped ciphertext byte",
       [](LinuxSecureStorageTest& t) {
         QByteArray bytes = contentOf(t.storePath());
         bytes[20] = static_cast<char>(bytes[20] ^ 0x01);
         overwrite(t.storePath(), bytes);
       }},
      {"flipped tag byte",
       [](LinuxSecureStorageTest& t) {
         QByteArray bytes = contentOf(t.storePath());
         bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x80);
         overwrite(t.storePath(), bytes);
       }},
      {"truncated",
       [](LinuxSecureStorageTest& t) { overwrite(t.storePath(), contentOf(t.storePath()).left(30)); }},
      {"empty file", [](LinuxSecureStorageTest& t) { overwrite(t.storePath(), QByteArray()); }},
      {"plain JSON", [](LinuxSecureStorageTest& t) { overwrite(t.storePath(), R"({"a":"1"})"); }},
      {"another key", [](LinuxSecureStorageTest& t) { overwrite(t.keyPath(), generateMasterKey()); }},
      {"key file lost", [](LinuxSecureStorageTest& t) { QFile::remove(t.keyPath()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(folder()).removeRecursively();
    LinuxSecureStorage::openWithKeyFile(folder())->write("auth.u1.access_token", "secret");
    c.damage(*this);
    const QByteArray damaged = contentOf(storePath());

    auto storage = LinuxSecureStorage::openWithKeyFile(folder());
    auto expectCorrupted = [](const std::function<void()>& call) {
      try {
        call();
        ADD_FAILURE() << "expected a corrupted-store error";
      } catch (const SecureStorageError& error) {
        EXPECT_TRUE(error.isCorrupted()) << error.what();
      }
    };
    expectCorrupted([&] { storage->read("auth.u1.access_token"); });
    expectCorrupted([&] { storage->readAll(); });
    expectCorrupted([&] { storage->write("auth.u1.access_token", "new"); });
    expectCorrupted([&] { storage->remove("auth.u1.access_token"); });
    EXPECT_EQ(contentOf(storePath()), damaged);
  }
}

TEST_F(LinuxSecureStorageTest, DamagedKeyFileIsAnErrorAndNotReplaced) {
  LinuxSecureStorage::openWithKeyFile(folder())->write("k", "v");
  overwrite(keyPath(), "short");
  try {
    LinuxSecureStorage::openWithKeyFile(folder());
    FAIL() << "expected an error";
  } catch (const SecureStorageError& error) {
    EXPECT_TRUE(error.isCorrupted());
  }
  EXPECT_EQ(contentOf(keyPath()), QByteArray("short"));
}

TEST(MasterKeyFile, IsCreatedOnceAndNeverReplaced) {
  QTemporaryDir root;
  const QString path = root.path() + "/key";
  EXPECT_EQ(readMasterKeyFile(path), std::nullopt);
  const QByteArray first = readOrCreateMasterKeyFile(path);
  EXPECT_EQ(first.size(), masterKeySize);
  EXPECT_EQ(readOrCreateMasterKeyFile(path), first);
  EXPECT_NE(generateMasterKey(), first);
}
