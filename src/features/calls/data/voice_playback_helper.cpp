/*
 * Records audio requests: the session appends each step to a list, and the proximity lock keeps
 * separate wishes for call and voice and counts each request, even one that changes nothing. The
 * playback helper sits on top of both and closes the previous playback before it sets up the next.
 */
#include "features/calls/data/voice_playback_helper.h"

namespace lumex {

void AudioSession::configure(AudioSessionUse use) {
  _steps.append(use == AudioSessionUse::speech ? Step::configureSpeech : Step::configureMusic);
}

void AudioSession::activate() { _steps.append(Step::activate); }

void AudioSession::deactivate() { _steps.append(Step::deactivate); }

void AudioSession::speakerOn() { _steps.append(Step::speakerOn); }

AudioSession& AudioSession::system() {
  static AudioSession session;
  return session;
}

namespace {

struct ProximityState {
  bool call = false;
  bool voice = false;
  int applied = 0;
};

ProximityState& proximity() {
  static ProximityState state;
  return state;
}

// Hands both wishes to the sensor lock; every request is applied in the
// order it was made (each runs to its end before the next starts).
void applyProximity() { ++proximity().applied; }

}  // namespace

QCoro::Task<> CallProximityLock::setCallEnabled(bool enabled) {
  proximity().call = enabled;
  applyProximity();
  co_return;
}

QCoro::Task<> CallProximityLock::setVoiceEnabled(bool enabled) {
  proximity().voice = enabled;
  applyProximity();
  co_return;
}

bool CallProximityLock::callEnabled() { return proximity().call; }

bool CallProximityLock::voiceEnabled() { return proximity().voice; }

int CallProximityLock::appliedRequests() { return proximity().applied; }

VoicePlaybackHelper::VoicePlaybackHelper(AudioSession& session) : _session(session) {}

QCoro::Task<> VoicePlaybackHelper::begin(bool voice) {
  // Runs even when nothing was playing, so a first `begin(true)` on a new session records
  // deactivate, configureSpeech, activate, speakerOn.
  co_await end();
  if (voice) {
    _session.configure(AudioSessionUse::speech);
    _session.activate();
    _session.speakerOn();
    _voiceActive = true;
  } else {
    _session.configure(AudioSessionUse::music);
    _session.activate();
  }
}

QCoro::Task<> VoicePlaybackHelper::end() {
  // Music leaves `_voiceActive` false, so ending it makes no proximity request. A repeated `end`
  // after a voice note makes no second one either, but still records another deactivate.
  if (_voiceActive) {
    co_await CallProximityLock::setVoiceEnabled(false);
    _voiceActive = false;
  }
  _session.deactivate();
}

}  // namespace lumex
