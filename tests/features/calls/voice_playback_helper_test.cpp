// The audio session around playing a voice note or an audio file.

#include "features/calls/data/voice_playback_helper.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/run_task.h"

namespace lumex::test {
namespace {

using Step = AudioSession::Step;

// Runs the playback helper through sequences of begin and end and compares the ordered steps its
// audio session recorded. The proximity lock is reached through static calls and its counter runs
// on from test to test, so both tests compare it with a value taken at their start. The second
// test drives that lock directly.
TEST(VoicePlaybackHelperTest, EachBeginEndsThePreviousSessionFirst) {
  struct Case {
    const char* name;
    QList<bool> begins;  // true: a voice note
    bool endAfter;
    QList<Step> steps;
    int proximityRequests;
  };
  // A begin deactivates first even when nothing was playing. In "two voice begins" the second
  // begin also ends the first note, which adds one proximity request; in "music then voice" the
  // session that ends is music, so the count stays 0.
  const QList<Case> cases{
      {"end alone", {}, true, {Step::deactivate}, 0},
      {"voice", {true}, false, {Step::deactivate, Step::configureSpeech, Step::activate, Step::speakerOn}, 0},
      {"voice then end",
       {true},
       true,
       {Step::deactivate, Step::configureSpeech, Step::activate, Step::speakerOn, Step::deactivate},
       1},
      {"two voice begins",
       {true, true},
       false,
       {Step::deactivate, Step::configureSpeech, Step::activate, Step::speakerOn, Step::deactivate,
        Step::configureSpeech, Step::activate, Step::speakerOn},
       1},
      {"music then voice",
       {false, true},
       false,
       {Step::deactivate, Step::configureMusic, Step::activate, Step::deactivate, Step::configureSpeech,
        Step::activate, Step::speakerOn},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioSession session;
    VoicePlaybackHelper helper(session);
    const int before = CallProximityLock::appliedRequests();
    for (const bool voice : c.begins) runTask(helper.begin(voice));
    if (c.endAfter) runTask(helper.end());
    EXPECT_EQ(session.steps(), c.steps);
    // Only a voice note's end withdraws the proximity wish.
    EXPECT_EQ(CallProximityLock::appliedRequests() - before, c.proximityRequests);
    EXPECT_FALSE(CallProximityLock::voiceEnabled());
    EXPECT_EQ(helper.voiceActive(), !c.begins.isEmpty() && c.begins.last() && !c.endAfter);
  }
}

TEST(VoicePlaybackHelperTest, ProximityRequestsApplyInOrder) {
  const int before = CallProximityLock::appliedRequests();
  runTask(CallProximityLock::setCallEnabled(true));
  EXPECT_TRUE(CallProximityLock::callEnabled());
  runTask(CallProximityLock::setCallEnabled(false));
  EXPECT_FALSE(CallProximityLock::callEnabled());
  // Switching off counts as a request just like switching on, so the pair adds two.
  EXPECT_EQ(CallProximityLock::appliedRequests() - before, 2);
}

}  // namespace
}  // namespace lumex::test
