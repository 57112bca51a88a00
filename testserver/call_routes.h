#pragma once
// 1:1 calls: the per-call state machine driven by "call" frames on the
// realtime socket and by the HTTP reject/hang-up routes, the relay of "sdp"
// and "ice" between the caller's device and the answering device, the ring
// timer, call status and history, and the ICE servers the app is given.

#include <QTimer>

#include "testserver/server_core.h"

namespace lumex::testserver {

class CallRoutes : public RouteGroup {
 public:
  explicit CallRoutes(ServerCore& core);
  ~CallRoutes() override;

  void afterReset() override;
  // Ends calls whose ring time ran out or whose device did not come back,
  // and arms the timer for the next one.
  void beforeRequest() override;
  // A call's device whose socket closed has a short grace time to come back.
  void deviceConnectionChanged(const QString& userId, const QString& deviceId, bool connected) override;
  // Calls the server still held when it stopped cannot go on: nobody is
  // connected any more.
  void afterLoad() override;

 private:
  void onFrame(const QString& userId, const QString& deviceId, const Json& frame);
  void invite(const QString& userId, const QString& deviceId, const Json& frame);
  void accept(const QString& userId, const QString& deviceId, const Json& frame);
  void relay(const QString& deviceId, const QString& event, const Json& frame);
  void reconnect(const QString& userId, const QString& deviceId, const Json& frame);
  // A device of the call reports that its media connected.
  void connected(const QString& deviceId, const Json& frame);
  void cancelInvite(const QString& deviceId, const Json& frame);

  // What the caller may do to the call; false when it does not apply (an
  // unknown or ended call, or not the caller's to end).
  bool reject(CallRecord& call, const QString& userId, const QString& deviceId, bool busy);
  bool hangUp(CallRecord& call, const QString& userId, const QString& deviceId, const QString& reason);
  // Ends the call and tells both users' devices to refresh their call log.
  void finish(CallRecord& call, const QString& reason, const QString& byUserId);
  // Ends an unanswered call from the caller's side: the callee's devices get
  // "hangup" (a missed call for them).
  void cancelRinging(CallRecord& call, const QString& byUserId);
  void expireRinging();
  void expireLost();
  // Ends the call for a device that is gone: the other side is told.
  void endLost(CallRecord& call, const QString& reason);
  void armRingTimer();

  CallRecord* party(const QString& callId, const QString& userId);
  Json frameFor(const CallRecord& call, const char* event, bool toCaller) const;
  void sendError(const QString& deviceId, const QString& code, const QString& message);
  void sendToCallee(const CallRecord& call, const Json& frame, const QString& exceptDeviceId = {});
  QString displayName(const QString& userId) const;

  HttpResponse turnCredentials(HttpRequest& request);
  HttpResponse history(HttpRequest& request);
  HttpResponse status(HttpRequest& request);
  HttpResponse rejectRoute(HttpRequest& request);
  HttpResponse hangupRoute(HttpRequest& request);
  Json historyRow(const CallRecord& call, const QString& viewerId) const;

  ServerCore& _core;
  QTimer _ringTimer;
};

}  // namespace lumex::testserver
