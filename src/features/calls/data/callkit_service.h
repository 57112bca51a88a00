#pragma once
// The bridge to a native incoming-call screen. This desktop has none: the
// call code's questions answer "not shown" and its requests do nothing; the
// one helper with meaning here gives incoming-call data its standard form.

#include <qcoro/qcorotask.h>

#include <QString>

#include "base/json/json.h"

namespace lumex {

class CallkitService {
 public:
  // {"callId", "chatId", "fromUserId", "fromDisplayName", "video"}: texts
  // and a boolean, whatever the incoming values' types.
  static Json normalizeCallData(const Json& data);

  static QCoro::Task<> reportSystemCall(QString callId, bool video);
  static QCoro::Task<bool> isIncomingUiVisible(QString callId);
  static QCoro::Task<> endAllCalls();
};

}  // namespace lumex
