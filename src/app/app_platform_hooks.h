#pragma once
// The registry's platform hooks: push and desktop notices, the hooks of the
// call service, the login-code and new-device dialogs, the window coming to
// the front, and the calls and chat openings the screens start.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "base/json/json.h"
#include "features/calls/data/calls_service.h"
#include "features/calls/domain/active_call_info.h"
#include "features/calls/domain/call_phase.h"
#include "platform/lifetime.h"

namespace lumex {

class AppServices;
class AppServiceSet;

class AppPlatformHooks {
 public:
  AppPlatformHooks(AppServices& app, AppServiceSet& services, const Lifetime& lifetime);

  // The hooks the call service is made with.
  CallsServiceHooks callsServiceHooks();

  QCoro::Task<> initializePush();
  QCoro::Task<> openChatFromPushNotification(QString chatId, QString title, bool focusComposer);
  QCoro::Task<> syncCallkitAfterStartup();
  QCoro::Task<bool> presentLoginCodeDialog(Json data);
  QCoro::Task<bool> presentDeviceLoginDialog(Json data);
  void showDeviceLoginFeedback(const QString& message);
  QCoro::Task<> startCallForChat(QString chatId, QString peerName, bool video);
  QCoro::Task<QString> openDirectChatForContact(QString displayName, QString phone);
  QCoro::Task<> startCallForContact(QString displayName, QString phone);
  QCoro::Task<bool> isCallStillRingingOnServer(QString callId);
  QCoro::Task<> answerIncomingCallFromNotification(QString callId, bool accept);
  QCoro::Task<> onMissedIncomingCall(Json callData);
  QCoro::Task<> dismissStaleIncomingCall(QString callId);
  void openCallUi(const ActiveCallInfo& call, CallPhase phase);

  void onAppForegroundChanged(bool resumed);
  // In front unless the window said otherwise (unknown counts as in front).
  bool appInFront() const { return _appInFront.value_or(true); }

 private:
  QCoro::Task<> _onCallLogUpdated(QString chatId);
  QCoro::Task<> _endNativeIncomingCall(QString callId);
  QCoro::Task<> _onNativeCallConnected(QString callId);
  void _onCallPhaseForPush(CallPhase phase);

  AppServices& _app;
  AppServiceSet& _s;
  const Lifetime& _lifetime;

  bool _pushInitialized = false;
  std::optional<bool> _appInFront;
};

}  // namespace lumex
