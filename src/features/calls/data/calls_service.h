#pragma once
// The one call the app can have at a time: its phase, its call, its session,
// its timers and all of its signalling over the realtime socket's "call"
// frames, backed by the server's hang-up, reject and TURN endpoints. The
// registry makes one for the process, routes frames in and binds the hooks
// through which it reaches the rest of the app; the call screen observes it
// and calls its operations.
//   calls_service.cpp              state, frames in, set-up, answer, decline
//   calls_service_negotiation.cpp  session, offer/answer/ICE, connection watch
//   calls_service_end.cpp          hang-up, remote end, clean-up, controls

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/containers/ordered_map.h"
#include "base/json/json.h"
#include "features/calls/data/call_device_hooks.h"
#include "features/calls/data/call_recorder.h"
#include "features/calls/data/call_session.h"
#include "features/calls/domain/active_call_info.h"
#include "features/calls/domain/call_phase.h"
#include "platform/cancellable_waits.h"
#include "platform/lifetime.h"

namespace lumex {

class KorvoApi;

// The registry routines the service reaches; bound when it is made.
struct CallsServiceHooks {
  std::function<void(ActiveCallInfo, CallPhase)> openCallUi;
  std::function<QCoro::Task<bool>()> ensureSignalingForCalls;
  std::function<QCoro::Task<>(QString chatId)> onCallLogUpdated;
  std::function<QCoro::Task<bool>(QString userId)> isIncomingCallAllowed;
  std::function<QCoro::Task<>(QString callId)> endNativeIncomingCall;
  std::function<QCoro::Task<>(QString callId)> onNativeCallConnected;
  std::function<QCoro::Task<>(QString callId)> dismissStaleIncomingCall;
  std::function<QCoro::Task<>(Json missedCall)> onMissedIncomingCall;
  // Hands one frame to the realtime client's queue.
  std::function<void(Json frame)> send;
};

// The call's deadlines and pauses; tests shorten some.
struct CallsServiceTimings {
  std::chrono::milliseconds connectDeadline{60000};
  std::chrono::milliseconds reconnectingDeadline{45000};
  std::chrono::milliseconds exchangeDeadline{45000};
  std::chrono::milliseconds iceWatchdog{22000};
  std::chrono::milliseconds iceLostConnecting{12000};
  std::chrono::milliseconds iceLostActive{25000};
  std::chrono::milliseconds restartFailedDeadline{12000};
  std::chrono::milliseconds iceRestartGrace{450};
  std::chrono::milliseconds turnLimit{1600};
  std::chrono::milliseconds quickSendLimit{2000};
  std::chrono::milliseconds disposeLimit{900};
  std::chrono::milliseconds busyPause{900};
  std::chrono::milliseconds endedToIdle{120};
};

class CallsService : public QObject {
  Q_OBJECT

 public:
  static constexpr int maxLocallyEndedIds = 24;
  static constexpr int maxPendingInboundIce = 64;

  CallsService(KorvoApi* api, CallsServiceHooks hooks, CallSessionFactory sessionFactory,
               CallDeviceHooks devices = {}, CallRecorder* recorder = nullptr, QObject* parent = nullptr);
  ~CallsService() override;

  CallsServiceTimings timings;

  // ---- Observable state ----
  CallPhase phase() const { return _phase; }
  const std::optional<ActiveCallInfo>& activeCall() const { return _activeCall; }
  const std::optional<QString>& statusMessage() const { return _statusMessage; }
  bool muted() const { return _muted; }
  bool videoEnabled() const { return _videoEnabled; }
  bool speakerOn() const { return _speakerOn; }
  bool hasActiveCall() const { return _phase != CallPhase::idle && _phase != CallPhase::ended; }
  bool isVideoCall() const { return _activeCall && _activeCall->video; }
  bool isMuted() const;
  CallSession* session() const { return _session.get(); }
  CallRecorder* recorder() const { return _recorder; }
  const std::optional<QString>& foregroundChatId() const { return _foregroundChatId; }
  bool uiOpen() const { return _uiOpen; }
  bool wasLocallyEnded(const QString& callId) const { return _locallyEndedCallIds.contains(callId); }

  // ---- Operations ----
  QCoro::Task<> handleCallEvent(Json frame);
  // Fails with a Russian text, also put in the status message.
  QCoro::Task<> startOutgoingCall(QString chatId, QString peerName, bool video);
  QCoro::Task<> acceptIncoming();
  void rejectIncoming(bool busy = false);
  QCoro::Task<> rejectIncomingAsync(bool busy = false);
  void hangUp();
  QCoro::Task<> hangUpAsync();
  QCoro::Task<> userHangUpAsync();
  QCoro::Task<> presentIncomingFromPush(Json data, bool showNow);
  QCoro::Task<> acceptFromNative(Json data);
  QCoro::Task<> rejectFromNative(Json data);
  void syncForegroundChat(std::optional<QString> chatId);
  void onWsReconnected();
  void markUiOpen() { _uiOpen = true; }
  void markUiClosed() { _uiOpen = false; }

  // ---- In-call controls ----
  QCoro::Task<> toggleMute();
  QCoro::Task<> toggleSpeaker();
  QCoro::Task<> toggleVideo();
  QCoro::Task<> switchCamera();
  QCoro::Task<> toggleRecording();
  QCoro::Task<> ensureVideoCallScreenAwake();

 signals:
  void phaseChanged(lumex::CallPhase phase);
  void activeCallChanged();
  void statusMessageChanged();
  void mutedChanged();
  void videoEnabledChanged();
  void speakerOnChanged();
  // The session or one of its media streams changed.
  void streamsChanged();
  // A short text for the user beside the call's own status: a video call
  // found no camera ("Камера не найдена"), said once per call and again when
  // the user asks for the camera.
  void notice(const QString& text);
  // A call's clean-up has run to its end.
  void cleanupFinished();

 private:
  // ---- Observable setters: each notifies only on a change ----
  void _setPhase(CallPhase phase);
  void _setActiveCall(std::optional<ActiveCallInfo> call);
  void _setStatus(std::optional<QString> message);
  void _setMuted(bool muted);
  void _setVideoEnabled(bool enabled);
  void _setSpeakerOn(bool on);
  void _clearPerCallFlags();

  // ---- Set-up ----
  QCoro::Task<> _handleInvite(Json frame, bool deferUi);
  void _handleRinging(const Json& frame);
  void _chooseRingtone();
  void _syncProximity();
  QCoro::Task<> _syncProximityAsync();
  QCoro::Task<> _acceptSteps();
  QCoro::Task<> _rejectSignalling(QString callId, bool busy);
  QCoro::Task<bool> _ensureSignaling();
  QCoro::Task<> _afterCleanup();
  // Quick send: the frame goes only when signalling is up within the limit.
  QCoro::Task<> _quickSend(Json frame);
  void _send(const Json& frame);
  static Json _frame(const char* event);

  // ---- Negotiation ----
  QCoro::Task<QList<Json>> _iceServersForCall();
  QCoro::Task<> _createSession(QList<Json> iceServers, bool video);
  void _onOwnCandidate(Json candidate);
  void _sendPendingOutboundIce();
  void _onRemoteCandidate(const Json& frame);
  QCoro::Task<> _applyPendingInboundIce();
  void _enterConnecting();
  QCoro::Task<> _handlePeerAccept(Json frame);
  QCoro::Task<> _peerAcceptSteps(quint64 generation);
  QCoro::Task<> _handleRemoteSdp(Json frame);
  QCoro::Task<> _applyRemoteSdp(Json frame);
  QCoro::Task<> _handleParkedRemoteSdp();
  QCoro::Task<> _handleDeferredRemoteAnswer();
  void _sdpFailureEnd();
  // Disposes a session of this call that is no longer wanted.
  void _dropSession(const std::shared_ptr<CallSession>& session);
  void _markSdpExchangeDone();
  void _armConnectDeadline(std::chrono::milliseconds after);
  void _onConnectDeadline();
  void _onIceWatchdog();
  void _onMicrophoneLost(QString text);
  QCoro::Task<> _restartIce();
  QCoro::Task<> _restartIceAfterGrace();
  void _onIceConnectionState(CallConnectionState state);
  void _onConnectionState(CallConnectionState state);
  void _becomeActive();
  QCoro::Task<> _handleReconnected(Json frame);
  QCoro::Task<> _handlePeerReconnect(Json frame);
  // Sends an "sdp" frame of the description; throws the set-up text when it
  // breaks the rules.
  void _sendSdp(const QString& callId, const CallSessionDescription& description);
  bool _mountedCall(quint64 generation) const;

  // ---- End ----
  QCoro::Task<> _handleRemoteEnd(Json frame);
  QCoro::Task<> _handleBusy(Json frame);
  QCoro::Task<> _handleErrorFrame(Json frame);
  QCoro::Task<> _hangUpAsync(bool byService);
  QCoro::Task<> _cleanup(std::optional<QString> reason);
  QCoro::Task<> _cleanupSteps(std::optional<QString> reason);
  void _chooseEndText(const std::optional<QString>& reason, CallPhase phaseBefore);
  QCoro::Task<> _disposeSession();
  void _startSessionDisposal();
  void _addLocallyEnded(const QString& callId);
  void _dropBadNetworkText();
  QCoro::Task<> _applyDefaultAudioRoute();

  KorvoApi* _api;
  CallsServiceHooks _hooks;
  CallSessionFactory _sessionFactory;
  CallDeviceHooks _devices;
  QPointer<CallRecorder> _recorder;

  std::optional<ActiveCallInfo> _activeCall;
  CallPhase _phase = CallPhase::idle;
  std::optional<QString> _statusMessage;
  bool _muted = false;
  bool _videoEnabled = true;
  bool _speakerOn = false;
  std::optional<QString> _foregroundChatId;
  std::shared_ptr<CallSession> _session;
  // Counts the sessions made: events of an older one are dropped.
  quint64 _sessionSerial = 0;
  bool _uiOpen = false;
  bool _offerSent = false;
  bool _pendingPeerAccept = false;
  bool _handlingPeerAccept = false;
  bool _acceptSent = false;
  bool _accepting = false;
  bool _cleaningUp = false;
  bool _cleanupRequested = false;
  std::optional<QString> _pendingCleanupReason;
  quint64 _generation = 0;
  bool _sdpExchangeDone = false;
  QTimer _connectTimer;
  bool _userHungUp = false;
  // Set while a hang-up the service started itself ends the call: its text stays.
  bool _serviceHangUp = false;
  // This call has said that it found no camera.
  bool _noCameraSaid = false;
  OrderedSet _locallyEndedCallIds;
  bool _iceRestartTried = false;
  bool _systemCallReported = false;
  bool _handlingRemoteSdp = false;
  std::optional<Json> _pendingRemoteSdp;
  std::optional<Json> _deferredRemoteAnswer;
  QList<Json> _pendingOutboundIce;
  QList<Json> _pendingInboundIce;
  QTimer _iceWatchdog;
  // Every wait of the service's steps (pauses, bounded waits): cancelled
  // when the service goes, so no step outlives it.
  CancellableWaits _waits;
  // Guards every continuation after a wait: the service may be gone.
  Lifetime _lifetime;
};

}  // namespace lumex
