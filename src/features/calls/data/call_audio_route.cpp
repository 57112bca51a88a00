#include "features/calls/data/call_audio_route.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

#include "features/calls/data/voice_playback_helper.h"

namespace lumex {

namespace {

struct RouteState {
  int generation = 0;
  bool speakerphone = false;
  bool bluetoothSco = false;
};

RouteState& route() {
  static RouteState state;
  return state;
}

// Phone-only switches; nothing to do on a desktop.
QCoro::Task<> applyAudioMode() { co_return; }
void setBluetoothSco(bool on) { route().bluetoothSco = on; }

// A headset's SCO link may come up late: switch it on once more unless the
// loudspeaker was chosen meanwhile.
QCoro::Task<> retryBluetoothSco(int generation) {
  co_await QCoro::sleepFor(std::chrono::milliseconds(900));
  if (route().generation == generation) setBluetoothSco(true);
}

}  // namespace

QCoro::Task<> CallAudioRoute::prepareForWebRtc() {
  // The two preparation hooks of a phone (audio mode, audio focus).
  co_await applyAudioMode();
}

QCoro::Task<> CallAudioRoute::applySpeakerRoute(bool speaker) {
  co_await applyAudioMode();
  if (speaker) {
    ++route().generation;
    route().speakerphone = true;
    setBluetoothSco(false);
    co_return;
  }
  const bool headset = co_await isHeadsetConnected();
  if (headset) {
    route().speakerphone = true;
    setBluetoothSco(true);
    retryBluetoothSco(route().generation);
  } else {
    route().speakerphone = false;
    setBluetoothSco(false);
  }
}

QCoro::Task<bool> CallAudioRoute::isHeadsetConnected() { co_return false; }

QCoro::Task<> CallAudioRoute::release() {
  AudioSession::system().deactivate();
  co_return;
}

int CallAudioRoute::routeGeneration() { return route().generation; }

bool CallAudioRoute::speakerphoneOn() { return route().speakerphone; }

bool CallAudioRoute::bluetoothScoOn() { return route().bluetoothSco; }

}  // namespace lumex
