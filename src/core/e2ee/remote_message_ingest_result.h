#pragma once
// What ingesting one fetched message did. A key distribution is never a chat
// message: whether this device consumed it (`handled`) or could not use it
// (`ignored`: made for another device, replayed, unreadable), the caller
// drops it instead of storing or showing it.

namespace lumex {

struct RemoteMessageIngestResult {
  bool handled = false;  // a key distribution, consumed
  bool ignored = false;  // a key distribution, not consumed

  bool isKeyDistribution() const { return handled || ignored; }

  static const RemoteMessageIngestResult ordinary;
  static const RemoteMessageIngestResult consumed;
  static const RemoteMessageIngestResult notConsumed;
};

inline const RemoteMessageIngestResult RemoteMessageIngestResult::ordinary{false, false};
inline const RemoteMessageIngestResult RemoteMessageIngestResult::consumed{true, false};
inline const RemoteMessageIngestResult RemoteMessageIngestResult::notConsumed{false, true};

}  // namespace lumex
