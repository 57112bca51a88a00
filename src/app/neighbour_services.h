#pragma once
// The call recording and call history services as far as the registry
// creates, binds and calls them. Their own areas implement them; until then
// MinimalNeighbourServices stands in with the least behaviour the registry's
// routines rely on.

#include <qcoro/qcorotask.h>

#include <QString>

#include "features/calls/domain/active_call_info.h"
#include "features/calls/domain/call_phase.h"

namespace lumex {

class CallRecordingService {
 public:
  virtual ~CallRecordingService() = default;
  // Stops and saves a running recording, then binds the store to the user.
  virtual QCoro::Task<> bindToUser(QString userId) = 0;
};

class CallsHistoryService {
 public:
  virtual ~CallsHistoryService() = default;
  virtual QCoro::Task<> syncGlobal() = 0;
  virtual QCoro::Task<> syncChat(QString chatId) = 0;
};

}  // namespace lumex
