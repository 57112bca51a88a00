#pragma once
// The call's session and its offer/answer and ICE exchange: the session made
// and disposed, the peer's candidates held until it exists, descriptions
// applied in turn, and the connection watch with its deadlines and ICE
// restart.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "features/calls/data/call_session.h"

namespace lumex {

class CallSignalling;
class CallsSharedState;

class CallNegotiation {
 public:
  static constexpr int maxPendingInboundIce = 64;
  // Descriptions of the peer one call takes (its offer or answer and those
  // of its ICE restarts); more ends the call as a failed exchange.
  static constexpr int maxRemoteDescriptionsPerCall = 64;

  // How the negotiation ends the call it cannot carry on (bound by the
  // service to its teardown).
  struct Ends {
    std::function<QCoro::Task<>(std::optional<QString> reason)> cleanup;
    std::function<QCoro::Task<>(std::optional<QString> reason)> hangUpByService;
  };

  CallNegotiation(CallsSharedState& state, CallSignalling& signalling, CallSessionFactory sessionFactory);
  void setEnds(Ends ends) { _ends = std::move(ends); }

  QCoro::Task<QList<Json>> iceServersForCall();
  QCoro::Task<> createSession(QList<Json> iceServers, bool video);
  QCoro::Task<> disposeSession();
  void startSessionDisposal();

  void onRemoteCandidate(const Json& frame);
  QCoro::Task<> applyPendingInboundIce();

  void enterConnecting();
  QCoro::Task<> handlePeerAccept(Json frame);
  QCoro::Task<> handleRemoteSdp(Json frame);
  QCoro::Task<> handleParkedRemoteSdp();
  QCoro::Task<> handlePeerReconnect(Json frame);

  void stopConnectDeadline() { _connectTimer.stop(); }
  // Forgets what this call's exchange held: the ends and starts of calls.
  void resetForEnd();

 private:
  QCoro::Task<> _peerAcceptSteps(quint64 generation);
  // A peer's description within the call's bounds; one beyond them ends the
  // call.
  bool _admitRemoteSdp(const Json& frame);
  QCoro::Task<> _takeRemoteSdp(Json frame);
  QCoro::Task<> _applyParkedInTurn();
  // True when the frame was parked to wait for the session.
  QCoro::Task<bool> _applyRemoteSdp(Json frame);
  QCoro::Task<> _handleDeferredRemoteAnswer();
  void _sdpFailureEnd();
  // Disposes a session of this call that is no longer wanted.
  void _dropSession(const std::shared_ptr<CallSession>& session);
  void _markSdpExchangeDone();
  void _armConnectDeadline(std::chrono::milliseconds after);
  void _onConnectDeadline();
  void _onIceWatchdog();
  void _onMicrophoneCheck();
  void _onMicrophoneLost(QString text);
  QCoro::Task<> _restartIce();
  QCoro::Task<> _restartIceAfterGrace();
  void _onIceConnectionState(CallConnectionState state);
  void _onConnectionState(CallConnectionState state);
  void _becomeActive();
  QCoro::Task<> _applyDefaultAudioRoute();
  bool _mountedCall(quint64 generation) const;

  CallsSharedState& _s;
  CallSignalling& _signalling;
  CallSessionFactory _sessionFactory;
  Ends _ends;
  // Counts the sessions made: events of an older one are dropped.
  quint64 _sessionSerial = 0;
  bool _iceRestartTried = false;
  bool _handlingRemoteSdp = false;
  int _remoteDescriptions = 0;
  bool _remoteDescriptionsRefused = false;
  // One ICE restart at a time: a peer's reconnects while one runs join it.
  bool _restartingIce = false;
  std::optional<Json> _pendingRemoteSdp;
  std::optional<Json> _deferredRemoteAnswer;
  QList<Json> _pendingInboundIce;
  QTimer _connectTimer;
  QTimer _iceWatchdog;
  // Whether the microphone still delivers, while the call is connected.
  QTimer _microphoneCheck;
  qint64 _microphoneBuffers = -1;
  bool _microphoneSilentSaid = false;
};

}  // namespace lumex
