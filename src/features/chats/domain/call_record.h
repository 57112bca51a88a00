#pragma once
// The call details a chat message of kind call carries. Kept with the chat
// model because a message holds one; the call log builds them.

namespace lumex {

// The logged outcome of a call; `failed`: answered, but its media never
// connected.
enum class CallHistoryStatus { completed, missed, rejected, cancelled, busy, failed };

struct CallRecord {
  bool isOutgoing = false;
  bool video = false;
  CallHistoryStatus status = CallHistoryStatus::completed;
  long long durationSeconds = 0;

  friend bool operator==(const CallRecord&, const CallRecord&) = default;
};

}  // namespace lumex
