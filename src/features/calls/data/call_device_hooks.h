#pragma once
// The sound and device steps of a call as the call service reaches them: the
// ringback, the audio route and the proximity lock. The registry binds them to
// the call audio classes; an unbound step does nothing.

#include <qcoro/qcorotask.h>

#include <functional>

namespace lumex {

struct CallDeviceHooks {
  // The ringback of a call placed here (speaker flag: the call is a video call).
  std::function<QCoro::Task<>(bool speaker)> ringtoneStartOutgoing;
  std::function<QCoro::Task<>()> ringtoneStartIncoming;
  // Stops all ringing, then hands the audio session back.
  std::function<QCoro::Task<>()> ringtoneStop;
  // Stops all ringing and leaves the audio session alone.
  std::function<QCoro::Task<>()> ringtoneStopPlayersOnly;
  std::function<QCoro::Task<>(bool speaker)> applySpeakerRoute;
  std::function<QCoro::Task<>()> releaseAudioRoute;
  // A wired or Bluetooth headset is connected.
  std::function<QCoro::Task<bool>()> headsetConnected;
  std::function<QCoro::Task<>(bool enabled)> setProximityCallEnabled;
};

}  // namespace lumex
