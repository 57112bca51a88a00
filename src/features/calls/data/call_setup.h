#pragma once
// How a call begins: placing one, an invite received (also from a push or a
// native call screen), "ringing", answering and declining, and catching up
// after the realtime socket came back.

#include <qcoro/qcorotask.h>

#include <QString>

#include "base/json/json.h"

namespace lumex {

class CallNegotiation;
class CallSignalling;
class CallTeardown;
class CallsSharedState;

class CallSetup {
 public:
  CallSetup(CallsSharedState& state, CallSignalling& signalling, CallNegotiation& negotiation,
            CallTeardown& teardown);

  QCoro::Task<> startOutgoingCall(QString chatId, QString peerName, bool video);
  QCoro::Task<> handleInvite(Json frame, bool deferUi);
  void handleRinging(const Json& frame);
  QCoro::Task<> handleReconnected(Json frame);
  QCoro::Task<> acceptIncoming();
  QCoro::Task<> rejectIncoming(bool busy);
  QCoro::Task<> presentIncomingFromPush(Json data, bool showNow);
  QCoro::Task<> acceptFromNative(Json data);
  QCoro::Task<> rejectFromNative(Json data);

 private:
  QCoro::Task<> _acceptSteps();
  // Resumes from the event loop once the running clean-up has run its last
  // steps, or at once when the service goes.
  QCoro::Task<> _afterCleanup();

  CallsSharedState& _s;
  CallSignalling& _signalling;
  CallNegotiation& _negotiation;
  CallTeardown& _teardown;
};

}  // namespace lumex
