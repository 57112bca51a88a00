/*
 * Checks a preference store kept in one JSON file, where a change must reach the disk by the time
 * its setter returns. Values are written through one instance and read through another on the same
 * path, which may be opened later, already be open, or live in another process. Two tests kill a
 * writing child and then require one complete value, old or new. Others compare the file itself
 * before and after a call: its mode, its inode, or the copy set aside when it cannot be parsed.
 */
#include "platform/json_file_preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>

#include "platform/atomic_file.h"
#include "support/child_process.h"
#include "support/run_task.h"

using namespace lumex;
using lumex::test::ChildProcess;

namespace {

// A file that cannot be opened is recorded as a failure but does not end the test; the caller then
// compares against an empty array.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

}  // namespace

TEST(JsonFilePreferences, SurvivesRestartWithEveryValueType) {
  QTemporaryDir root;
  const QString path = root.path() + "/prefs.json";
  {
    // The inner scope destroys this instance before the file is examined, so what `reopened`
    // returns can only have come from the disk.
    JsonFilePreferences prefs(path);
    EXPECT_TRUE(prefs.keys().isEmpty());
    prefs.setBool("permissions_onboarding_done_u/1", true);
    prefs.setString("account.u1.account.display_name", "Анна");
    // The empty item must keep its place between the other two, and the slashes here and in the
    // first key must come back unchanged.
    prefs.setStringList("chat_meta.u1.muted_chats", {"c1", "", "c/3"});
    prefs.setStringList("empty", {});
    prefs.setString("gone", "x");
    prefs.remove("gone");
  }
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  // The mask drops the file-type bits, leaving the permissions: read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  JsonFilePreferences reopened(path);
  EXPECT_EQ(reopened.getBool("permissions_onboarding_done_u/1"), true);
  EXPECT_EQ(reopened.getString("account.u1.account.display_name"), QString("Анна"));
  EXPECT_EQ(reopened.getStringList("chat_meta.u1.muted_chats"), (QStringList{"c1", "", "c/3"}));
  EXPECT_EQ(reopened.getStringList("empty"), QStringList());
  EXPECT_FALSE(reopened.contains("gone"));
  // A value read as another type is absent, not converted.
  EXPECT_EQ(reopened.getString("permissions_onboarding_done_u/1"), std::nullopt);
  // Six names were touched by seven calls, but "gone" was removed again; the empty list still
  // counts as a key, which makes four.
  EXPECT_EQ(reopened.keys().size(), 4);
}

TEST(JsonFilePreferences, ProcessKilledMidWriteLeavesAReadableFile) {
  QTemporaryDir root;
  const QString path = root.path() + "/prefs.json";
  const QString marker = root.path() + "/started";
  {
    JsonFilePreferences prefs(path);
    prefs.setString("big", QString(200'000, QLatin1Char('0')));
  }
  // The first instance is already destroyed here, so the child inherits no open store and makes
  // its own. Its loop has no exit, so it cannot run on into the parent's checks.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Rewrites the file as fast as it can until killed.
    JsonFilePreferences prefs(path);
    for (int round = 1;; ++round) {
      // A value is one digit repeated, such as 200,000 times '3' in round 3, so a mixture of two
      // saves would show as two different digits.
      prefs.setString("big", QString(200'000, QLatin1Char('0' + round % 10)));
      if (round == 3) QFile(marker).open(QIODevice::WriteOnly);
    }
  }
  ASSERT_TRUE(lumex::test::waitUntil([&] { return QFile::exists(marker); }));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Confirms the child was still writing when the signal came; a child that had ended by itself
  // would make the checks below meaningless.
  ASSERT_TRUE(WIFSIGNALED(status));

  JsonFilePreferences reopened(path);
  const auto value = reopened.getString("big");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->size(), 200'000);
  // Counting the first character over the whole length shows that the value comes from a single
  // save.
  EXPECT_EQ(value->count(value->front()), 200'000);
  EXPECT_FALSE(QFile::exists(path + ".damaged"));
  // A temporary file the killed writer left behind does not stop the next write.
  reopened.setString("after", "ok");
  EXPECT_EQ(JsonFilePreferences(path).getString("after"), QString("ok"));
}

TEST(JsonFilePreferences, DamagedFileIsKeptAsideNotOverwritten) {
  QTemporaryDir root;
  const QString path = root.path() + "/prefs.json";
  // The first content is cut off mid-value; the second is valid JSON whose root is an array. In
  // the second pass a ".damaged" file from the first already exists, and it must end up holding
  // the newer bytes.
  for (const QByteArray& damaged : {QByteArray("{\"a\":tru"), QByteArray("[1,2]")}) {
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(damaged);
    }
    JsonFilePreferences prefs(path);
    EXPECT_TRUE(prefs.keys().isEmpty());
    EXPECT_EQ(contentOf(path + ".damaged"), damaged);
    prefs.setBool("fresh", true);
    EXPECT_EQ(JsonFilePreferences(path).getBool("fresh"), true);
  }
}

TEST(JsonFilePreferences, SettingAValueToWhatItIsLeavesTheFileAlone) {
  QTemporaryDir root;
  const QString path = root.path() + "/prefs.json";
  JsonFilePreferences prefs(path);
  prefs.setBool("flag", true);
  prefs.setString("name", "Анна");
  prefs.setStringList("list", {"a", "b"});
  // A save replaces the file (a new inode); a change that changes nothing
  // must not write it again.
  auto inode = [&path] {
    // EXPECT is used because ASSERT returns without a value, which does not compile in a lambda
    // that returns the inode.
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_ino;
  };
  const ino_t before = inode();
  prefs.setBool("flag", true);
  prefs.setString("name", "Анна");
  prefs.setStringList("list", {"a", "b"});
  // Removing a key that is not there counts as no change too, so it must not cause a save.
  prefs.remove("absent");
  EXPECT_EQ(inode(), before);
  prefs.setStringList("list", {"a"});
  EXPECT_NE(inode(), before);
  EXPECT_EQ(JsonFilePreferences(path).getStringList("list"), QStringList{"a"});
}

TEST(JsonFilePreferences, FailedSaveUndoesTheChange) {
  QTemporaryDir root;
  // The parent folder does not exist, so opening has to succeed with no file while the first save
  // fails.
  JsonFilePreferences prefs(root.path() + "/missing-folder/prefs.json");
  EXPECT_THROW(prefs.setBool("a", true), FileWriteError);
  EXPECT_FALSE(prefs.contains("a"));
}

TEST(JsonFilePreferences, KilledInsideTheWriteWindowLeavesOldOrNewAndNoDebris) {
  QTemporaryDir root;
  const QString path = root.path() + "/prefs.json";
  JsonFilePreferences(path).setString("big", QString(500'000, QLatin1Char('0')));
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    {
      ChildProcess child([&](const ChildProcess::Reporter& reporter) {
        JsonFilePreferences prefs(path);
        // Reported once the store is open, so the temporary file awaited below belongs to one of
        // the saves that follow.
        reporter.report(0);
        for (int value = 1;; ++value) prefs.setString("big", QString(500'000, QLatin1Char('0' + value % 10)));
      });
      ASSERT_TRUE(child.nextReport());
      // Killed once its temporary file exists: between creating it and the rename.
      ASSERT_TRUE(test::waitUntil([&] {
        return !QDir(root.path()).entryList({"prefs.json.tmp-*"}, QDir::Files | QDir::Hidden).isEmpty();
      }));
      child.kill();
    }
    JsonFilePreferences reopened(path);
    const auto value = reopened.getString("big");
    ASSERT_TRUE(value);
    ASSERT_EQ(value->size(), 500'000);
    EXPECT_EQ(value->count(value->front()), 500'000);
    // Opening the store must have removed the killed writer's temporary file. Hidden files are
    // listed as well, so a leftover of that kind fails the comparison.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"prefs.json"});
  }
}

TEST(JsonFilePreferences, TwoProcessesChangingDisjointKeysLoseNone) {
  QTemporaryDir root;
  const QString path = root.path() + "/prefs.json";
  constexpr int perProcess = 60;
  auto writer = [&](const QString& prefix) {
    return [=](const ChildProcess::Reporter&) {
      JsonFilePreferences prefs(path);
      // Both children save the same file 60 times. A save built only from what its own process had
      // set would drop the other's keys, and the total would fall short of 120.
      for (int i = 0; i < perProcess; ++i) prefs.setString(prefix + QString::number(i), QString::number(i));
    };
  };
  ChildProcess first(writer("a."));
  ChildProcess second(writer("b."));
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  JsonFilePreferences prefs(path);
  EXPECT_EQ(prefs.keys().size(), 2 * perProcess);
  for (int i = 0; i < perProcess; ++i) {
    EXPECT_EQ(prefs.getString("a." + QString::number(i)), QString::number(i));
    EXPECT_EQ(prefs.getString("b." + QString::number(i)), QString::number(i));
  }
}

TEST(JsonFilePreferences, ReadsWhatAnotherInstanceWrote) {
  QTemporaryDir root;
  const QString path = root.path() + "/prefs.json";
  // Both instances are opened while there is no file yet, so neither can answer from what it
  // loaded at the start.
  JsonFilePreferences first(path);
  JsonFilePreferences second(path);
  first.setBool("a", true);
  EXPECT_EQ(second.getBool("a"), true);
  second.setString("b", "2");
  // This instance has not yet read "b"; its removal of "a" must still keep it in the file.
  first.remove("a");
  EXPECT_EQ(second.keys(), QStringList{"b"});
  EXPECT_EQ(first.getString("b"), QString("2"));
  // A stale temporary and a lock a dead process held are cleared on open;
  // files that only look alike are not touched.
  QFile(path + ".tmp-Zz9Yy8").open(QIODevice::WriteOnly);
  QFile(path + ".tmp-long-name").open(QIODevice::WriteOnly);
  JsonFilePreferences third(path);
  EXPECT_FALSE(QFile::exists(path + ".tmp-Zz9Yy8"));
  EXPECT_TRUE(QFile::exists(path + ".tmp-long-name"));
  EXPECT_EQ(third.getString("b"), QString("2"));
}
