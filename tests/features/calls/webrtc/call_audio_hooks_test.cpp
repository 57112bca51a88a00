// The ringback player's generation rule, the asset it plays, and the
// desktop's audio route and screen-wake hooks.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSoundEffect>

#include "features/calls/data/call_audio_route.h"
#include "features/calls/data/call_ringtone.h"
#include "features/calls/data/call_screen_wake.h"
#include "features/calls/data/voice_playback_helper.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

using Step = AudioSession::Step;

std::optional<Step> lastStep() {
  const QList<Step>& steps = AudioSession::system().steps();
  if (steps.isEmpty()) return std::nullopt;
  return steps.last();
}

// Lets discarded players go.
void settle() {
  waitUntil([] { return false; }, std::chrono::milliseconds(50));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(CallRingtoneTest, RingsTheBuiltInToneLoopedUntilStopped) {
  runTask(CallRingtone::startIncoming());
  QPointer<QSoundEffect> player = CallRingtone::outgoingPlayer();
  ASSERT_TRUE(player);
  EXPECT_EQ(player->source(), QUrl(QStringLiteral("qrc:/assets/sounds/ringback.wav")));
  EXPECT_EQ(player->status(), QSoundEffect::Ready);
  EXPECT_EQ(player->loopCount(), int(QSoundEffect::Infinite));

  // Only the players stop; the audio session stays as it is.
  const qsizetype steps = AudioSession::system().steps().size();
  runTask(CallRingtone::stopPlayersOnly());
  EXPECT_EQ(CallRingtone::outgoingPlayer(), nullptr);
  EXPECT_EQ(AudioSession::system().steps().size(), steps);
  settle();
  EXPECT_FALSE(player);

  runTask(CallRingtone::startOutgoing(true));
  runTask(CallRingtone::stop());
  EXPECT_EQ(CallRingtone::outgoingPlayer(), nullptr);
  EXPECT_EQ(lastStep(), Step::deactivate);
}

TEST(CallRingtoneTest, AnOvertakenStartLeavesNoPlayer) {
  // A stop right after a start, before the sound has loaded.
  auto started = CallRingtone::startOutgoing(false);
  QPointer<QSoundEffect> first = CallRingtone::outgoingPlayer();
  runTask(CallRingtone::stop());
  runTask(std::move(started));
  EXPECT_EQ(CallRingtone::outgoingPlayer(), nullptr);
  settle();
  EXPECT_FALSE(first);

  // Two starts: the second stops the first player before making its own.
  auto one = CallRingtone::startIncoming();
  QPointer<QSoundEffect> overtaken = CallRingtone::outgoingPlayer();
  auto two = CallRingtone::startIncoming();
  runTask(std::move(one));
  runTask(std::move(two));
  settle();
  EXPECT_FALSE(overtaken);
  ASSERT_NE(CallRingtone::outgoingPlayer(), nullptr);
  EXPECT_EQ(CallRingtone::outgoingPlayer()->status(), QSoundEffect::Ready);
  runTask(CallRingtone::stop());
}

TEST(CallRingtoneTest, ASoundThatDoesNotLoadStaysSilent) {
  const QString asset = CallRingtone::assetUrl();
  CallRingtone::setAssetUrlForTests(QStringLiteral("qrc:/no/such/sound.wav"));
  runTask(CallRingtone::startIncoming());
  EXPECT_EQ(CallRingtone::outgoingPlayer(), nullptr);
  CallRingtone::setAssetUrlForTests(asset);
}

TEST(CallAudioRouteTest, TheDesktopRouteIsTheSpeakerphoneSwitch) {
  const int generation = CallAudioRoute::routeGeneration();
  runTask(CallAudioRoute::applySpeakerRoute(true));
  EXPECT_TRUE(CallAudioRoute::speakerphoneOn());
  EXPECT_EQ(CallAudioRoute::routeGeneration(), generation + 1);
  // No headset can be seen: the earpiece route switches the speakerphone
  // off and schedules no Bluetooth retry.
  EXPECT_FALSE(runTask(CallAudioRoute::isHeadsetConnected()));
  runTask(CallAudioRoute::applySpeakerRoute(false));
  EXPECT_FALSE(CallAudioRoute::speakerphoneOn());
  EXPECT_FALSE(CallAudioRoute::bluetoothScoOn());
  EXPECT_EQ(CallAudioRoute::routeGeneration(), generation + 1);

  runTask(CallAudioRoute::release());
  EXPECT_EQ(lastStep(), Step::deactivate);

  runTask(CallScreenWake::setKeepOn(true));
  EXPECT_TRUE(CallScreenWake::keepOn());
  runTask(CallScreenWake::setKeepOn(false));
  EXPECT_FALSE(CallScreenWake::keepOn());
}

}  // namespace
}  // namespace lumex::test
