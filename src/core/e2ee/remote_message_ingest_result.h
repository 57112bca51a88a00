#pragma once
// What ingesting one fetched message did. A key distribution is never a chat
// message: whether this device consumed it (`handled`), could not use it
// (`ignored`: made for another device, replayed, unreadable) or could not
// check it now (`retryLater`: the sender's identity could not be fetched, the
// key storage failed), the caller never stores or shows it. Only the last is
// worth another try: the sender has already counted this device as served.

namespace lumex {

struct RemoteMessageIngestResult {
  bool handled = false;     // a key distribution, consumed
  bool ignored = false;     // a key distribution, not for this device or unreadable
  bool retryLater = false;  // a key distribution, not checked for a passing reason

  bool isKeyDistribution() const { return handled || ignored || retryLater; }

  static const RemoteMessageIngestResult ordinary;
  static const RemoteMessageIngestResult consumed;
  static const RemoteMessageIngestResult notConsumed;
  static const RemoteMessageIngestResult notCheckedNow;
};

inline const RemoteMessageIngestResult RemoteMessageIngestResult::ordinary{false, false, false};
inline const RemoteMessageIngestResult RemoteMessageIngestResult::consumed{true, false, false};
inline const RemoteMessageIngestResult RemoteMessageIngestResult::notConsumed{false, true, false};
inline const RemoteMessageIngestResult RemoteMessageIngestResult::notCheckedNow{false, false, true};

}  // namespace lumex
