#pragma once
// The call and notification services as far as the registry creates,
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

}  // namespace lumex
