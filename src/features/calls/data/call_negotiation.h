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

  // How the negotiation ends the call it cannot carry on (bound by the
  // service to its teardown).
  struct Ends {
    std::function<QCoro::Task<>(std::optional<QString> reason)> cleanup;
    std::function<QCoro::Task<>()> hangUpByService;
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
  QCoro::Task<> _applyRemoteSdp(Json frame);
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
  std::optional<Json> _pendingRemoteSdp;
  std::optional<Json> _deferredRemoteAnswer;
  QList<Json> _pendingInboundIce;
  QTimer _connectTimer;
  QTimer _iceWatchdog;
};

}  // namespace lumex
