#pragma once
// The call's frames out over the realtime socket: making them, sending them
// once signalling is up, this side's own ICE candidates (held until the call
// has its id), descriptions, the decline by both paths and the call's
// re-announcement after the socket came back.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include "base/json/json.h"
#include "features/calls/data/call_session.h"

namespace lumex {

class CallsSharedState;

class CallSignalling {
 public:
  explicit CallSignalling(CallsSharedState& state);

  static Json frame(const char* event);
  void send(const Json& frame);
  QCoro::Task<bool> ensureSignaling();
  // Quick send: the frame goes only when signalling is up within the limit.
  QCoro::Task<> quickSend(Json frame);
  // Sends an "sdp" frame of the description; throws the set-up text when it
  // breaks the rules.
  void sendSdp(const QString& callId, const CallSessionDescription& description);
  // Declines the call over HTTP and the socket at once.
  QCoro::Task<> reject(QString callId, bool busy);

  void onOwnCandidate(Json candidate);
  void sendPendingOutboundIce();
  void clearPendingOutboundIce() { _pendingOutboundIce.clear(); }
  void onWsReconnected();

 private:
  CallsSharedState& _s;
  QList<Json> _pendingOutboundIce;
};

}  // namespace lumex
