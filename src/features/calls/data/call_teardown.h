#pragma once
// How a call ends: this side's hang-up, the peer's end frames, the busy
// answer and server errors, and the one clean-up with its end text; the ids
// of calls ended here, so their late frames are not taken for missed calls.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "base/containers/ordered_map.h"
#include "base/json/json.h"
#include "features/calls/domain/call_phase.h"

namespace lumex {

class CallNegotiation;
class CallSignalling;
class CallsSharedState;

class CallTeardown {
 public:
  static constexpr int maxLocallyEndedIds = 24;

  CallTeardown(CallsSharedState& state, CallSignalling& signalling, CallNegotiation& negotiation);

  // `reason`: why the service ends the call, told to the peer.
  QCoro::Task<> hangUp(bool byService, std::optional<QString> reason = std::nullopt);
  QCoro::Task<> handleRemoteEnd(Json frame);
  QCoro::Task<> handleBusy(Json frame);
  QCoro::Task<> handleErrorFrame(Json frame);
  QCoro::Task<> cleanup(std::optional<QString> reason);

  void addLocallyEnded(const QString& callId);
  bool wasLocallyEnded(const QString& callId) const { return _locallyEndedCallIds.contains(callId); }

 private:
  QCoro::Task<> _cleanupSteps(std::optional<QString> reason);
  void _chooseEndText(const std::optional<QString>& reason, CallPhase phaseBefore);

  CallsSharedState& _s;
  CallSignalling& _signalling;
  CallNegotiation& _negotiation;
  bool _cleanupRequested = false;
  std::optional<QString> _pendingCleanupReason;
  OrderedSet _locallyEndedCallIds;
  // A busy frame's pause before the end is under way.
  bool _busyPause = false;
};

}  // namespace lumex
