// The thread's one audio player with files that GStreamer writes for the
// test: files loaded one after another, each after the one before played to
// its end, as a listener goes down a thread's voice notes and audio files.
#include "ui/thread/chat_audio_player.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>

#include "support/test_media.h"
#include "tests/support/run_task.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// A voice note and an audio file of `ms` each, in a folder of their own.
struct TwoFiles {
  explicit TwoFiles(int ms) {
    voice = TestMedia::opusVoiceNote(folder.filePath("voice.ogg"), ms, &error);
    if (!voice.isEmpty()) song = TestMedia::aacNote(folder.filePath("song.m4a"), ms, &error);
  }
  bool written() const { return !song.isEmpty(); }

  QTemporaryDir folder;
  QString error;
  QString voice;
  QString song;
};

}  // namespace

TEST(ChatAudioPlayer, EveryFileLoadedAfterAnEndedOnePlaysBeforeItEnds) {
  const TwoFiles files(300);
  ASSERT_TRUE(files.written()) << files.error.toStdString();
  const QString& voice = files.voice;
  const QString& song = files.song;

  ChatAudioPlayer player;
  qint64 furthest = 0;
  int ends = 0;
  bool failed = false;
  QObject::connect(&player, &ChatAudioPlayer::positionChanged,
                   [&](qint64 position) { furthest = std::max(furthest, position); });
  QObject::connect(&player, &ChatAudioPlayer::completed, [&] { ++ends; });
  QObject::connect(&player, &ChatAudioPlayer::failed, [&] { failed = true; });
  // Now and then the backend reports a file's end the moment it is ready,
  // before any of it played; a few files in turn give it the chance.
  for (int round = 0; round < 8; ++round) {
    const QString& path = round % 2 == 0 ? voice : song;
    furthest = 0;
    ends = 0;
    player.stop();
    player.load(path);
    player.play();
    ASSERT_TRUE(waitUntil([&] { return ends > 0 || failed; }, std::chrono::seconds(20))) << "file " << round;
    ASSERT_FALSE(failed) << "file " << round;
    EXPECT_EQ(ends, 1) << "file " << round;
    EXPECT_GT(furthest, 0) << "file " << round << " (" << path.toStdString() << ") ended before it played";
    EXPECT_FALSE(player.isPlaying()) << "file " << round;
  }
}

// How fast the file's position went over the wall clock between its first
// and its last reported position: about the rate it played at.
TEST(ChatAudioPlayer, EveryFileLoadedPlaysAtTheChosenSpeed) {
  const TwoFiles files(4000);
  ASSERT_TRUE(files.written()) << files.error.toStdString();
  const QString& voice = files.voice;
  const QString& song = files.song;

  ChatAudioPlayer player;
  QElapsedTimer clock;
  qint64 firstPosition = -1;
  qint64 firstAt = 0;
  qint64 lastPosition = 0;
  qint64 lastAt = 0;
  int ends = 0;
  bool failed = false;
  QObject::connect(&player, &ChatAudioPlayer::positionChanged, [&](qint64 position) {
    if (position <= 0) return;
    if (firstPosition < 0) {
      firstPosition = position;
      firstAt = clock.elapsed();
    }
    lastPosition = position;
    lastAt = clock.elapsed();
  });
  QObject::connect(&player, &ChatAudioPlayer::completed, [&] { ++ends; });
  QObject::connect(&player, &ChatAudioPlayer::failed, [&] { failed = true; });

  struct Take {
    const QString& path;
    double speed;
    bool setBeforeLoading;
  };
  // A speed chosen for an earlier file, or for this one once loaded; and
  // back to the normal speed.
  const Take takes[] = {{voice, 2.0, false}, {song, 2.0, true}, {voice, 2.0, true}, {song, 1.0, false}};
  int round = 0;
  for (const Take& take : takes) {
    firstPosition = -1;
    ends = 0;
    player.stop();
    if (take.setBeforeLoading) player.setSpeed(take.speed);
    player.load(take.path);
    if (!take.setBeforeLoading) player.setSpeed(take.speed);
    clock.start();
    player.play();
    ASSERT_TRUE(waitUntil([&] { return ends > 0 || failed; }, std::chrono::seconds(30))) << "file " << round;
    ASSERT_FALSE(failed) << "file " << round;
    ASSERT_GT(lastAt, firstAt) << "file " << round;
    const double rate = double(lastPosition - firstPosition) / double(lastAt - firstAt);
    // Wide of both 1 and 2: a late report on a busy machine moves it a little.
    if (take.speed == 2.0) {
      EXPECT_GT(rate, 1.4) << "file " << round << " played " << lastPosition - firstPosition << " ms in "
                           << lastAt - firstAt << " ms";
    } else {
      EXPECT_LT(rate, 1.4) << "file " << round << " played " << lastPosition - firstPosition << " ms in "
                           << lastAt - firstAt << " ms";
    }
    ++round;
  }
}
