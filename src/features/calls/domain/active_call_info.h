#pragma once
// The one call the app can have at a time.

#include <QString>

namespace lumex {

struct ActiveCallInfo {
  // Assigned by the server; empty until known (an outgoing call learns it
  // from "ringing").
  QString callId;
  QString chatId;
  QString peerName;
  bool isOutgoing = false;
  // The caller as the invite carried it; empty for an outgoing call.
  QString fromUserId;
  bool video = false;

  // A copy with only the call id replaced.
  ActiveCallInfo copyWith(const QString& newCallId) const {
    ActiveCallInfo copy = *this;
    copy.callId = newCallId;
    return copy;
  }
};

}  // namespace lumex
