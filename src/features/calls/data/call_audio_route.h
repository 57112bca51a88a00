#pragma once
// Where call audio goes: the loudspeaker, or the earpiece or a headset. A
// desktop plays calls through its one output; the choice is kept (and the
// WebRTC side's speakerphone switch with it) so the call screen shows it, and
// the phone-only steps (audio mode, Bluetooth SCO, headset detection) are
// hooks that do nothing here.

#include <qcoro/qcorotask.h>

namespace lumex {

class CallAudioRoute {
 public:
  // Before a call's peer connection is made.
  static QCoro::Task<> prepareForWebRtc();
  // Loudspeaker (true) or earpiece/headset (false).
  static QCoro::Task<> applySpeakerRoute(bool speaker);
  // A wired or Bluetooth headset is connected; a desktop cannot tell.
  static QCoro::Task<bool> isHeadsetConnected();
  // Hands the audio session back at the end of a call; never fails.
  static QCoro::Task<> release();

  // Whether choosing between loudspeaker and earpiece changes where call
  // audio goes: never on a desktop, whose calls play through its one output,
  // so the call screen offers no such choice.
  static constexpr bool speakerChoiceAudible = false;

  // The state the hooks were left in (tests and the call screen).
  static int routeGeneration();
  static bool speakerphoneOn();
  static bool bluetoothScoOn();
};

}  // namespace lumex
