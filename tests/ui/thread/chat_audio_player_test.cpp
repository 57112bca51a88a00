// The thread's one audio player with files that GStreamer writes for the
// test: files loaded one after another, each after the one before played to
// its end, as a listener goes down a thread's voice notes and audio files.
#include "ui/thread/chat_audio_player.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>

#include "support/test_media.h"
#include "tests/support/run_task.h"

using namespace lumex;
using namespace lumex::test;

TEST(ChatAudioPlayer, EveryFileLoadedAfterAnEndedOnePlaysBeforeItEnds) {
  QTemporaryDir folder;
  QString error;
  const QString voice = TestMedia::opusVoiceNote(folder.filePath("voice.ogg"), 300, &error);
  ASSERT_FALSE(voice.isEmpty()) << error.toStdString();
  const QString song = TestMedia::aacNote(folder.filePath("song.m4a"), 300, &error);
  ASSERT_FALSE(song.isEmpty()) << error.toStdString();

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
