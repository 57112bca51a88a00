#pragma once
// What the registry binds into the call service when it makes it: the
// routines it reaches the rest of the app through, and the call's deadlines.

#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <functional>

#include "base/json/json.h"
#include "features/calls/domain/active_call_info.h"
#include "features/calls/domain/call_phase.h"

namespace lumex {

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
  // How long a connected call's microphone may deliver nothing before the
  // person is told.
  std::chrono::milliseconds microphoneCheck{3000};
};

}  // namespace lumex
