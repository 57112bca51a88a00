#pragma once
// The call, notification and story services as far as the registry creates,
// binds and calls them. Their own areas implement them; until then
// MinimalNeighbourServices stands in with the least behaviour the registry's
// routines rely on.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

#include "base/json/json.h"
#include "features/calls/domain/active_call_info.h"
#include "features/calls/domain/call_phase.h"

namespace lumex {

class CallRecordingService {
 public:
  virtual ~CallRecordingService() = default;
  // Stops and saves a running recording, then binds the store to the user.
  virtual QCoro::Task<> bindToUser(QString userId) = 0;
};

class PushNotificationHooks {
 public:
  std::function<bool()> hasActiveCall;
  std::function<QCoro::Task<bool>(QString callId)> isCallStillRingingOnServer;
  std::function<QCoro::Task<>(Json callData)> presentPendingIncomingFromPush;
  std::function<QCoro::Task<>(QString chatId, QString title)> openChatFromPushNotification;
  std::function<QCoro::Task<>(QString chatId)> markChatAsRead;
  std::function<QCoro::Task<>(QString chatId)> muteChat;
  std::function<QCoro::Task<>(QString chatId, QString text)> sendTextReply;
  std::function<QCoro::Task<bool>(Json data)> presentDeviceLoginDialog;
  std::function<QCoro::Task<bool>(Json data)> presentLoginCodeDialog;
  std::function<void(QString message)> showDeviceLoginFeedback;
};

class PushNotificationService : public PushNotificationHooks {
 public:
  virtual ~PushNotificationService() = default;

  virtual QCoro::Task<> initialize() = 0;
  // Deletes this device's push token on the server; drops every failure.
  virtual QCoro::Task<> clearRegisteredToken() = 0;
  virtual QCoro::Task<> processPendingNotificationActions() = 0;
  virtual QCoro::Task<> processPendingChatOpen() = 0;
  virtual QCoro::Task<> processPendingDeviceLogin() = 0;
  virtual QCoro::Task<> processPendingLoginCode() = 0;
  virtual QCoro::Task<> presentLoginCode(Json frame) = 0;
  virtual QCoro::Task<> presentNewDeviceLogin(Json frame) = 0;
  virtual QCoro::Task<> restorePendingIncomingCallUi() = 0;
  virtual QCoro::Task<> clearPendingCall() = 0;
  virtual QCoro::Task<> dismissIncomingCallUi(std::optional<QString> callId) = 0;
  virtual QCoro::Task<> showMissedCallNotification(Json callData) = 0;
  virtual QCoro::Task<> persistPendingChatOpen(QString chatId, QString title) = 0;
  virtual QCoro::Task<> dismissDeviceLoginNotification(QString deviceId) = 0;
  virtual QCoro::Task<bool> revokeNewDeviceFromAlert(Json data) = 0;
  virtual QCoro::Task<> showNewMessageNotification(QString chatId, QString messageId) = 0;
};

class IncomingMessageNotifier {
 public:
  virtual ~IncomingMessageNotifier() = default;
  std::optional<QString> foregroundChatId;
  std::function<QCoro::Task<>(QString chatId, QString messageId)> showNewMessageNotification;
  std::function<QCoro::Task<>(QString chatId, QString title)> openChatFromPushNotification;

  virtual QCoro::Task<> onRealtimeNewMessage(QString chatId, QString messageId) = 0;
};

// The registry routines the call service reaches; bound when it is made.
struct CallsRegistryRoutines {
  std::function<QCoro::Task<bool>()> ensureSignalingForCalls;
  std::function<bool()> shouldUseNativeIncomingUi;
  std::function<QCoro::Task<>(QString callId)> endNativeIncomingCall;
  std::function<QCoro::Task<>(QString callId)> onNativeCallConnected;
  std::function<QCoro::Task<>(QString callId)> dismissStaleIncomingCall;
  std::function<QCoro::Task<>(Json callData)> onMissedIncomingCall;
  std::function<void(ActiveCallInfo, CallPhase)> openCallUi;
};

class CallsService {
 public:
  virtual ~CallsService() = default;

  virtual CallPhase phase() const = 0;
  virtual std::optional<ActiveCallInfo> activeCall() const = 0;
  bool hasActiveCall() const { return phase() != CallPhase::idle && phase() != CallPhase::ended; }
  // Called after every phase change.
  virtual void addPhaseListener(std::function<void(CallPhase)> listener) = 0;
  virtual void syncForegroundChat(std::optional<QString> chatId) = 0;
  virtual QCoro::Task<> handleCallEvent(Json frame) = 0;
  virtual void onWsReconnected() = 0;
  virtual QCoro::Task<> startOutgoingCall(QString chatId, QString peerName, bool video) = 0;
  virtual QCoro::Task<> userHangUpAsync() = 0;
  virtual bool uiOpen() const = 0;
  virtual void markUiOpen() = 0;
  virtual void markUiClosed() = 0;
  virtual bool wasLocallyEnded(const QString& callId) const = 0;
};

class CallsHistoryService {
 public:
  virtual ~CallsHistoryService() = default;
  virtual QCoro::Task<> syncGlobal() = 0;
  virtual QCoro::Task<> syncChat(QString chatId) = 0;
};

class StatusesService {
 public:
  virtual ~StatusesService() = default;
  // Failures propagate.
  virtual QCoro::Task<> syncFromServer(QString userId) = 0;
};

}  // namespace lumex
