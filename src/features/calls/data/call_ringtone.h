#pragma once
// The ringback sound while a call rings, the same for calls placed and
// received: ":/assets/sounds/ringback.wav" looped at volume 0.9 through Qt
// Multimedia. Every start and stop raises a generation counter; a start that
// finds it changed after a wait discards its own player, so an overtaken
// start never leaves one playing. Nothing is reported: a sound that cannot
// play just stays silent.

#include <qcoro/qcorotask.h>

#include <QString>

class QSoundEffect;

namespace lumex {

class CallRingtone {
 public:
  // `speaker`: the call's video flag; a phone would route ringing by it.
  static QCoro::Task<> startOutgoing(bool speaker);
  static QCoro::Task<> startIncoming();
  // Stops ringing, then hands the audio session back.
  static QCoro::Task<> stop();
  // Stops ringing and leaves the audio session alone.
  static QCoro::Task<> stopPlayersOnly();

  static int generation();
  // The player that rings now, or null.
  static QSoundEffect* outgoingPlayer();
  static QString assetUrl();
  // Tests: another sound in place of the asset.
  static void setAssetUrlForTests(const QString& url);

 private:
  static QCoro::Task<> start(bool outgoing, bool speaker);
  static QCoro::Task<> stopPlayers();
};

}  // namespace lumex
