#pragma once
// The short chime of a new message while the app is in front: the
// two-note ":/assets/sounds/message.wav" played once through Qt
// Multimedia, as the call screen plays its ringback. A chime still playing
// gives way to the next one. Nothing is reported: a desktop without sound
// output stays silent.

#include <qcoro/qcorotask.h>

#include <QString>

namespace lumex {

class MessageNotificationSound {
 public:
  enum class Outcome { none, played, failed };

  // Plays the chime once; finishes when it has been played (or failed to
  // load or start), after at most a few seconds.
  static QCoro::Task<> play();
  // How the last play ended.
  static Outcome lastOutcome();
  static QString assetUrl();
  // Tests: another sound in place of the asset.
  static void setAssetUrlForTests(const QString& url);
};

}  // namespace lumex
