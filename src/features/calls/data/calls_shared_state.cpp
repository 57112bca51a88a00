/*
 * Setters here compare before they notify, so a signal goes out only on a change, and they store
 * the value before emitting, so a slot already reads the new state. The ringtone and proximity
 * methods emit nothing: they read the phase, the call and the speaker flag as they stand and start
 * a device hook without waiting for it. They therefore have to be called after the setters whose
 * result they should follow.
 */
#include "features/calls/data/calls_shared_state.h"

#include "features/calls/calls_log.h"
#include "platform/log.h"

namespace lumex {

CallsSharedState::CallsSharedState(KorvoApi* api, CallsServiceHooks hooks, CallDeviceHooks devices,
                                   CallRecorder* recorder, const CallsServiceTimings& timings,
                                   QObject* parent)
    : QObject(parent),
      api(api),
      hooks(std::move(hooks)),
      devices(std::move(devices)),
      recorder(recorder),
      timings(timings) {}

void CallsSharedState::setPhase(CallPhase value) {
  if (phase == value) return;
  phase = value;
  emit phaseChanged(value);
}

void CallsSharedState::setActiveCall(std::optional<ActiveCallInfo> call) {
  // Worked out before the move below, which takes the content of `call`. Two empty values count as
  // the same; a call whose id goes from empty to "c1" differs and is announced.
  const bool same =
      (!call && !activeCall) ||
      (call && activeCall && call->callId == activeCall->callId && call->chatId == activeCall->chatId &&
       call->peerName == activeCall->peerName && call->isOutgoing == activeCall->isOutgoing &&
       call->fromUserId == activeCall->fromUserId && call->video == activeCall->video);
  activeCall = std::move(call);
  if (!same) emit activeCallChanged();
}

void CallsSharedState::setStatus(std::optional<QString> message) {
  if (statusMessage == message) return;
  statusMessage = std::move(message);
  emit statusMessageChanged();
}

void CallsSharedState::setMuted(bool value) {
  if (muted == value) return;
  muted = value;
  emit mutedChanged();
}

void CallsSharedState::setVideoEnabled(bool enabled) {
  if (videoEnabled == enabled) return;
  videoEnabled = enabled;
  emit videoEnabledChanged();
}

void CallsSharedState::setSpeakerOn(bool on) {
  if (speakerOn == on) return;
  speakerOn = on;
  emit speakerOnChanged();
}

// Assigning a fresh `CallFlags` also resets a flag added to the struct later. `generation`,
// `cleaningUp` and `userHungUp` are not touched here.
void CallsSharedState::clearPerCallFlags() {
  uiOpen = false;
  flags = CallFlags();
}

void CallsSharedState::dropBadNetworkText() {
  if (statusMessage && statusMessage->contains(QStringLiteral("Плохая сеть"))) setStatus(std::nullopt);
}

void CallsSharedState::chooseRingtone() {
  switch (phase) {
    case CallPhase::outgoing:
      // The argument is true for a video call; the desktop hook takes it as its `speaker` choice.
      if (devices.ringtoneStartOutgoing)
        fireAndForget(lumexCallsLog(), "start the ringback", devices.ringtoneStartOutgoing(isVideoCall()));
      break;
    case CallPhase::incoming:
      // With chat "a" in the foreground, a call from "a" silences the players, while a call from
      // "b" rings. With no foreground chat it rings too.
      if (foregroundChatId && activeCall && *foregroundChatId == activeCall->chatId) {
        if (devices.ringtoneStopPlayersOnly)
          fireAndForget(lumexCallsLog(), "silence the ringtone", devices.ringtoneStopPlayersOnly());
      } else if (devices.ringtoneStartIncoming) {
        fireAndForget(lumexCallsLog(), "start the ringtone", devices.ringtoneStartIncoming());
      }
      break;
    case CallPhase::connecting:
    case CallPhase::active:
      if (devices.ringtoneStopPlayersOnly)
        fireAndForget(lumexCallsLog(), "silence the ringtone", devices.ringtoneStopPlayersOnly());
      break;
    case CallPhase::idle:
    case CallPhase::ended:
      if (devices.ringtoneStop) fireAndForget(lumexCallsLog(), "stop the ringtone", devices.ringtoneStop());
      break;
  }
}

QCoro::Task<> CallsSharedState::_syncProximityAsync() {
  // False is sent as well as true, so turning the speaker on during an active audio call withdraws
  // the wish.
  const bool enabled = hasActiveCall() && !isVideoCall() && !speakerOn && phase == CallPhase::active;
  if (devices.setProximityCallEnabled) co_await devices.setProximityCallEnabled(enabled);
}

void CallsSharedState::syncProximity() {
  fireAndForget(lumexCallsLog(), "follow the proximity sensor", _syncProximityAsync());
}

}  // namespace lumex
