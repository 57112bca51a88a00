#pragma once
// What the parts of the call service share: the one call's observable state
// (phase, call, status, controls) with its setters, its session, the flags of
// the call under way, the hooks and devices it reaches, its waits and the
// token that ends its work when the service goes. Each part keeps the rest of
// its state itself.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "features/calls/data/call_device_hooks.h"
#include "features/calls/data/call_recorder.h"
#include "features/calls/data/call_session.h"
#include "features/calls/data/calls_service_hooks.h"
#include "features/calls/domain/active_call_info.h"
#include "features/calls/domain/call_phase.h"
#include "platform/cancellable_waits.h"
#include "platform/lifetime.h"

namespace lumex {

class KorvoApi;

// The flags of the call under way; all cleared together when a call starts
// and when it ends.
struct CallFlags {
  bool offerSent = false;
  // The peer answered before "ringing" brought the call id.
  bool pendingPeerAccept = false;
  bool handlingPeerAccept = false;
  bool acceptSent = false;
  bool accepting = false;
  bool sdpExchangeDone = false;
  bool systemCallReported = false;
  // Set while a hang-up the service started itself ends the call: its text stays.
  bool serviceHangUp = false;
  // This call has said that it found no camera.
  bool noCameraSaid = false;
};

class CallsSharedState : public QObject {
  Q_OBJECT

 public:
  CallsSharedState(KorvoApi* api, CallsServiceHooks hooks, CallDeviceHooks devices, CallRecorder* recorder,
                   const CallsServiceTimings& timings, QObject* parent = nullptr);

  bool hasActiveCall() const { return phase != CallPhase::idle && phase != CallPhase::ended; }
  bool isVideoCall() const { return activeCall && activeCall->video; }
  // The call's id, or empty while the server has not named it.
  QString callId() const { return activeCall ? activeCall->callId : QString(); }

  // ---- Observable setters: each notifies only on a change ----
  void setPhase(CallPhase value);
  void setActiveCall(std::optional<ActiveCallInfo> call);
  void setStatus(std::optional<QString> message);
  void setMuted(bool value);
  void setVideoEnabled(bool enabled);
  void setSpeakerOn(bool on);
  void clearPerCallFlags();
  // The bad-network note goes once the call ends or its end text comes.
  void dropBadNetworkText();

  // ---- The devices follow the call ----
  void chooseRingtone();
  void syncProximity();

  KorvoApi* const api;
  const CallsServiceHooks hooks;
  const CallDeviceHooks devices;
  const QPointer<CallRecorder> recorder;
  const CallsServiceTimings& timings;

  std::optional<ActiveCallInfo> activeCall;
  CallPhase phase = CallPhase::idle;
  std::optional<QString> statusMessage;
  bool muted = false;
  bool videoEnabled = true;
  bool speakerOn = false;
  std::optional<QString> foregroundChatId;
  std::shared_ptr<CallSession> session;
  bool uiOpen = false;
  // Raised whenever the call is superseded (ended, declined, cleaned up):
  // work begun for an older value stops.
  quint64 generation = 0;
  CallFlags flags;
  bool cleaningUp = false;
  bool userHungUp = false;

  // Every wait of the service's steps (pauses, bounded waits): cancelled
  // when the service goes, so no step outlives it.
  CancellableWaits waits;
  // Guards every continuation after a wait: the service may be gone.
  Lifetime lifetime;

 signals:
  void phaseChanged(lumex::CallPhase phase);
  void activeCallChanged();
  void statusMessageChanged();
  void mutedChanged();
  void videoEnabledChanged();
  void speakerOnChanged();
  void streamsChanged();
  void notice(const QString& text);
  void cleanupFinished();

 private:
  QCoro::Task<> _syncProximityAsync();
};

}  // namespace lumex
