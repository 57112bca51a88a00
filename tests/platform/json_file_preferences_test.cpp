#include "platform/json_file_preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <csignal>

#include "platform/atomic_file.h"
#include "support/run_task.h"

using namespace lumex;

namespace {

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
    JsonFilePreferences prefs(path);
    EXPECT_TRUE(prefs.keys().isEmpty());
    prefs.setBool("permissions_onboarding_done_u/1", true);
    prefs.setString("account.u1.account.display_name", "Анна");
    prefs.setStringList("chat_meta.u1.muted_chats", {"c1", "", "c/3"});
    prefs.setStringList("empty", {});
    prefs.setString("gone", "x");
    prefs.remove("gone");
  }
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  JsonFilePreferences reopened(path);
  EXPECT_EQ(reopened.getBool("permissions_onboarding_done_u/1"), true);
  EXPECT_EQ(reopened.getString("account.u1.account.display_name"), QString("Анна"));
  EXPECT_EQ(reopened.getStringList("chat_meta.u1.muted_chats"), (QStringList{"c1", "", "c/3"}));
  EXPECT_EQ(reopened.getStringList("empty"), QStringList());
  EXPECT_FALSE(reopened.contains("gone"));
  // A value read as another type is absent, not converted.
  EXPECT_EQ(reopened.getString("permissions_onboarding_done_u/1"), std::nullopt);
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
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Rewrites the file as fast as it can until killed.
    JsonFilePreferences prefs(path);
    for (int round = 1;; ++round) {
      prefs.setString("big", QString(200'000, QLatin1Char('0' + round % 10)));
      if (round == 3) QFile(marker).open(QIODevice::WriteOnly);
    }
  }
  ASSERT_TRUE(lumex::test::waitUntil([&] { return QFile::exists(marker); }));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  JsonFilePreferences reopened(path);
  const auto value = reopened.getString("big");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->size(), 200'000);
  EXPECT_EQ(value->count(value->front()), 200'000);
  EXPECT_FALSE(QFile::exists(path + ".damaged"));
  // A temporary file the killed writer left behind does not stop the next write.
  reopened.setString("after", "ok");
  EXPECT_EQ(JsonFilePreferences(path).getString("after"), QString("ok"));
}

TEST(JsonFilePreferences, DamagedFileIsKeptAsideNotOverwritten) {
  QTemporaryDir root;
  const QString path = root.path() + "/prefs.json";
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

TEST(JsonFilePreferences, FailedSaveUndoesTheChange) {
  QTemporaryDir root;
  JsonFilePreferences prefs(root.path() + "/missing-folder/prefs.json");
  EXPECT_THROW(prefs.setBool("a", true), FileWriteError);
  EXPECT_FALSE(prefs.contains("a"));
}
