#pragma once
// The one call the app can have at a time: its phase, its call, its session,
// its timers and all of its signalling over the realtime socket's "call"
// frames, backed by the server's hang-up, reject and TURN endpoints. The
// registry makes one for the process, routes frames in and binds the hooks
// through which it reaches the rest of the app; the call screen observes it
// and calls its operations.
//
// A facade over its parts, each keeping its own state; what they share lives
// in CallsSharedState:
//   CallSignalling   the frames out, own ICE candidates, the decline
//   CallNegotiation  the session, offer/answer/ICE, the connection watch
//   CallTeardown     hang-up, the peer's end, busy and errors, the clean-up
//   CallSetup        placing, invites, answering, declining, catching up
// The in-call controls are the facade's own.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "features/calls/data/call_device_hooks.h"
#include "features/calls/data/call_negotiation.h"
#include "features/calls/data/call_recorder.h"
#include "features/calls/data/call_session.h"
#include "features/calls/data/call_teardown.h"
#include "features/calls/data/calls_service_hooks.h"
#include "features/calls/data/calls_shared_state.h"
#include "features/calls/domain/active_call_info.h"
#include "features/calls/domain/call_phase.h"

namespace lumex {

class CallSetup;
class CallSignalling;
class KorvoApi;

class CallsService : public QObject {
  Q_OBJECT

 public:
  static constexpr int maxLocallyEndedIds = CallTeardown::maxLocallyEndedIds;
  static constexpr int maxPendingInboundIce = CallNegotiation::maxPendingInboundIce;

  CallsService(KorvoApi* api, CallsServiceHooks hooks, CallSessionFactory sessionFactory,
               CallDeviceHooks devices = {}, CallRecorder* recorder = nullptr, QObject* parent = nullptr);
  ~CallsService() override;

  CallsServiceTimings timings;

  // ---- Observable state ----
  CallPhase phase() const { return _s->phase; }
  const std::optional<ActiveCallInfo>& activeCall() const { return _s->activeCall; }
  const std::optional<QString>& statusMessage() const { return _s->statusMessage; }
  bool muted() const { return _s->muted; }
  bool videoEnabled() const { return _s->videoEnabled; }
  bool speakerOn() const { return _s->speakerOn; }
  bool hasActiveCall() const { return _s->hasActiveCall(); }
  bool isVideoCall() const { return _s->isVideoCall(); }
  bool isMuted() const;
  CallSession* session() const { return _s->session.get(); }
  CallRecorder* recorder() const { return _s->recorder; }
  const std::optional<QString>& foregroundChatId() const { return _s->foregroundChatId; }
  bool uiOpen() const { return _s->uiOpen; }
  bool wasLocallyEnded(const QString& callId) const { return _teardown->wasLocallyEnded(callId); }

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
  void markUiOpen() { _s->uiOpen = true; }
  void markUiClosed() { _s->uiOpen = false; }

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
  // the user asks for the camera; the microphone delivers no sound.
  void notice(const QString& text);
  // A call's clean-up has run to its end.
  void cleanupFinished();

 private:
  QCoro::Task<> _callLogUpdated(QString chatId);

  // Call-log refreshes under way, and those asked for again meanwhile: a
  // chat is refreshed by one request at a time, and at most this many chats
  // at once.
  static constexpr int maxCallLogRefreshes = 8;
  QSet<QString> _callLogRefreshing;
  QSet<QString> _callLogAgain;
  std::unique_ptr<CallsSharedState> _s;
  std::unique_ptr<CallSignalling> _signalling;
  std::unique_ptr<CallNegotiation> _negotiation;
  std::unique_ptr<CallTeardown> _teardown;
  std::unique_ptr<CallSetup> _setup;
};

}  // namespace lumex
