#pragma once
// The server's realtime frames, read once into typed events. The decoder is
// the only reader of a frame's members; the composition root routes each
// event to the service that owns it. Call and security frames also keep the
// frame itself, because the call service and the alert routines read their
// own members.

#include <QString>
#include <optional>
#include <variant>

#include "base/json/json.h"

namespace lumex::realtime {

// A text frame longer than this is dropped unread: no event the server
// sends comes near it.
inline constexpr qsizetype maxFrameChars = 256 * 1024;

struct Connected {
  friend bool operator==(const Connected&, const Connected&) = default;
};

struct Security {
  QString event;  // "device_revoked", "new_device", "login_code", or another text
  QString deviceId;
  Json frame;
  friend bool operator==(const Security&, const Security&) = default;
};

struct Call {
  QString event;
  QString callId;
  Json frame;
  friend bool operator==(const Call&, const Call&) = default;
};

struct NewMessage {
  QString kind;
  QString chatId;
  QString messageId;
  friend bool operator==(const NewMessage&, const NewMessage&) = default;
};

struct MessageUpdated {
  QString kind;
  QString chatId;
  QString messageId;
  // The payload, for the server's reactions in it.
  Json payload;
  friend bool operator==(const MessageUpdated&, const MessageUpdated&) = default;
};

struct MessageStatusChanged {
  std::optional<QString> chatId;
  // The payload as the chats repository reads it (ids and status).
  Json payload;
  friend bool operator==(const MessageStatusChanged&, const MessageStatusChanged&) = default;
};

struct MessageDeletedForAll {
  QString chatId;
  QString messageId;
  friend bool operator==(const MessageDeletedForAll&, const MessageDeletedForAll&) = default;
};

struct ChatCleared {
  QString chatId;
  friend bool operator==(const ChatCleared&, const ChatCleared&) = default;
};

struct Typing {
  QString userId;
  QString chatId;
  bool isTyping = true;
  int timeoutMs = 3000;
  friend bool operator==(const Typing&, const Typing&) = default;
};

struct Presence {
  QString userId;
  QString chatId;
  bool isOnline = false;
  std::optional<QString> lastSeenAt;
  friend bool operator==(const Presence&, const Presence&) = default;
};

struct PeerIdentityRotated {
  QString peerUserId;
  QString peerDeviceId;
  std::optional<QString> identityKeyPublic;
  std::optional<QString> chatId;
  friend bool operator==(const PeerIdentityRotated&, const PeerIdentityRotated&) = default;
};

// Someone's stories changed: one was viewed, published or taken down.
struct StoriesChanged {
  QString event;  // "story_viewed", "story_published", "story_deleted"
  QString storyId;
  friend bool operator==(const StoriesChanged&, const StoriesChanged&) = default;
};

enum class GroupChange { created, updated, memberJoined, memberLeft, memberKicked };

// A group or channel changed on the server.
struct GroupChanged {
  GroupChange change = GroupChange::updated;
  QString kind;
  QString chatId;
  QString userId;  // the member joined, left or removed; empty for the others
  friend bool operator==(const GroupChanged&, const GroupChanged&) = default;
};

// This account was removed from a group or channel.
struct KickedFromGroup {
  QString chatId;
  friend bool operator==(const KickedFromGroup&, const KickedFromGroup&) = default;
};

// A user changed their name or photo.
struct ProfileUpdated {
  QString userId;
  std::optional<QString> displayName;
  std::optional<QString> avatarUrl;
  friend bool operator==(const ProfileUpdated&, const ProfileUpdated&) = default;
};

// Any other sync event ("direct_chat_opened", "client_sync", events this
// version does not know): the sync engine catches up with it.
struct OtherSync {
  QString kind;
  QString event;
  std::optional<QString> chatId;
  std::optional<QString> messageId;
  friend bool operator==(const OtherSync&, const OtherSync&) = default;
};

using Event = std::variant<Connected, Security, Call, NewMessage, MessageUpdated, MessageStatusChanged,
                           MessageDeletedForAll, ChatCleared, Typing, Presence, PeerIdentityRotated,
                           StoriesChanged, GroupChanged, KickedFromGroup, ProfileUpdated, OtherSync>;

// The event a frame carries, or none for a frame the app ignores (not an
// object, an unknown type, a presence or typing event without its ids).
std::optional<Event> decodeFrame(const Json& frame);
// The same from a text frame: none also for text that is not JSON, too deep
// or longer than `maxFrameChars`.
std::optional<Event> decodeFrame(const QString& text);

}  // namespace lumex::realtime
