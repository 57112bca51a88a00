/*
 * Turns one JSON frame from the server into a typed event, or into none when it cannot be used.
 * decodeFrame chooses by the frame's type and checks the members it knows before building
 * anything; sync frames go on to decodeSync, which chooses again by the payload's event name. The
 * checks must come first, because the text helpers would turn a number or a list into text. An
 * unknown event name in a sync frame is kept as OtherSync, while an unknown frame type gives none.
 * Nothing is remembered between frames.
 */
#include "core/realtime/realtime_event.h"

#include <algorithm>
#include <span>

#include "core/api/net_log.h"

namespace lumex::realtime {

namespace {

// The members of each frame kind that hold a text when present. A frame
// where one holds anything else (a number, a list, an object) is no frame
// the server sends: it is dropped whole rather than read through its text
// form, so that nothing it carries (a caller's name, an id) is made up.
constexpr const char* callTexts[] = {"event",    "callId",  "chatId", "fromUserId", "fromDisplayName",
                                     "toUserId", "reason",  "state",  "message",    "code",
                                     "sdp",      "sdpType", "title"};
constexpr const char* securityTexts[] = {"event", "deviceId", "code", "title", "deviceName", "alertToken"};
constexpr const char* syncTexts[] = {"kind"};
constexpr const char* payloadTexts[] = {"event",   "chatId",      "messageId",    "userId",
                                        "status",  "peerUserId",  "peerDeviceId", "identityKeyPublic",
                                        "storyId", "displayName", "avatarUrl",    "lastSeenAt"};

// The first member named in `names` that is present, not null and no text.
const char* wronglyTyped(const Json& object, std::span<const char* const> names) {
  for (const char* name : names) {
    const Json* value = member(object, name);
    if (value && !value->is_null() && !value->is_string()) return name;
  }
  return nullptr;
}

// Flags may be JSON booleans or the texts and numbers older servers send;
// a list or an object is no flag.
const char* wrongFlag(const Json& object, std::span<const char* const> names) {
  for (const char* name : names) {
    const Json* value = member(object, name);
    if (value && (value->is_array() || value->is_object())) return name;
  }
  return nullptr;
}

// Names the frame type and the member but not the value, so the content of a frame stays out of
// the log.
void logDropped(const QString& type, const char* field) {
  qCWarning(lumexNetLog) << "a realtime" << type << "frame whose" << field
                         << "is of the wrong type was dropped";
}

// A member as text: its text form, or none when absent or null.
std::optional<QString> optionalMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::nullopt;
  return textForm(*value);
}

// For members where absent, null and empty mean the same; callers that must tell them apart use
// optionalMember.
QString text(const Json& object, const char* key) { return optionalMember(object, key).value_or(QString()); }

// Only a real JSON boolean matches. The text "true" or the number 1 gets past wrongFlag but equals
// neither wanted value, so the caller's default applies.
bool isBoolean(const Json& object, const char* key, bool wanted) {
  const Json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>() == wanted;
}

std::optional<Event> decodeSync(const Json& frame) {
  const QString kind = text(frame, "kind");
  const Json* found = member(frame, "payload");
  // A payload that is not an object counts as an empty one.
  const Json payload = found && found->is_object() ? *found : Json::object();
  // An empty payload has no event name, so its frame matches none of the cases below and ends as
  // OtherSync.
  const QString event = text(payload, "event");
  const std::optional<QString> chatId = optionalMember(payload, "chatId");
  const std::optional<QString> messageId = optionalMember(payload, "messageId");

  if (event == QLatin1String("new_message")) {
    return NewMessage{kind, chatId.value_or(QString()), messageId.value_or(QString())};
  }
  if (event == QLatin1String("message_updated")) {
    return MessageUpdated{kind, chatId.value_or(QString()), messageId.value_or(QString()), payload};
  }
  // The chat id is handed on as an optional, so a status change without a chat is still delivered.
  if (event == QLatin1String("message_status_changed")) return MessageStatusChanged{chatId, payload};
  if (event == QLatin1String("message_deleted_for_all")) {
    return MessageDeletedForAll{chatId.value_or(QString()), messageId.value_or(QString())};
  }
  if (event == QLatin1String("chat_cleared")) return ChatCleared{chatId.value_or(QString())};
  if (event == QLatin1String("presence")) {
    const std::optional<QString> userId = optionalMember(payload, "userId");
    // A missing user id, or a missing or empty chat id, drops the event; a user id that is present
    // but empty passes.
    if (!userId || !chatId || chatId->isEmpty()) return std::nullopt;
    // Online needs a literal true: a missing flag reads as offline.
    return Presence{*userId, *chatId, isBoolean(payload, "isOnline", true),
                    optionalMember(payload, "lastSeenAt")};
  }
  if (event == QLatin1String("typing")) {
    const std::optional<QString> userId = optionalMember(payload, "userId");
    if (!userId || !chatId || chatId->isEmpty()) return std::nullopt;
    // Stays in force when the timeout is missing, negative or not a whole number: 5000 is taken as
    // it is, -1 leaves 3000, and 90000 becomes 60000. The cap is applied before narrowing to int,
    // so a huge number cannot overflow.
    int timeoutMs = 3000;
    if (const std::optional<QString> timeout = optionalMember(payload, "timeoutMs")) {
      const std::optional<qint64> parsed = parseWholeNumber(*timeout);
      // A peer's number never sets a wait beyond a minute.
      if (parsed && *parsed >= 0) timeoutMs = int(std::min<qint64>(*parsed, 60000));
    }
    // The default is the reverse of the one for presence: only a literal false ends the typing,
    // and a missing flag means the user is typing.
    return Typing{*userId, *chatId, !isBoolean(payload, "isTyping", false), timeoutMs};
  }
  if (event == QLatin1String("crypto.peer_identity_rotated")) {
    return PeerIdentityRotated{text(payload, "peerUserId"), text(payload, "peerDeviceId"),
                               optionalMember(payload, "identityKeyPublic"), chatId};
  }
  if (event == QLatin1String("story_viewed") || event == QLatin1String("story_published") ||
      event == QLatin1String("story_deleted")) {
    return StoriesChanged{event, text(payload, "storyId")};
  }
  // The chat test is part of the condition, so without a chat id the frame is not dropped but
  // falls through to OtherSync.
  if (event == QLatin1String("kicked_from_group") && chatId && !chatId->isEmpty()) {
    return KickedFromGroup{*chatId};
  }
  if (event == QLatin1String("profile_updated")) {
    const QString userId = text(payload, "userId");
    if (userId.isEmpty()) return std::nullopt;
    // Name and avatar stay none when absent or null, which the receiver can tell from an empty
    // text.
    return ProfileUpdated{userId, optionalMember(payload, "displayName"),
                          optionalMember(payload, "avatarUrl")};
  }
  static const std::pair<const char*, GroupChange> groupEvents[] = {
      {"group_created", GroupChange::created},        {"channel_created", GroupChange::created},
      {"group_updated", GroupChange::updated},        {"group_member_joined", GroupChange::memberJoined},
      {"group_member_left", GroupChange::memberLeft}, {"group_member_kicked", GroupChange::memberKicked},
  };
  // Group events need a chat id; without one they too end as OtherSync. Groups and channels share
  // the created change, and the frame's kind is passed along with it.
  if (chatId && !chatId->isEmpty()) {
    for (const auto& [name, change] : groupEvents) {
      if (event == QLatin1String(name)) return GroupChanged{change, kind, *chatId, text(payload, "userId")};
    }
  }
  return OtherSync{kind, event, chatId, messageId};
}

}  // namespace

std::optional<Event> decodeFrame(const Json& frame) {
  if (!frame.is_object()) return std::nullopt;
  const Json* typeValue = member(frame, "type");
  if (!typeValue || !typeValue->is_string()) return std::nullopt;
  const QString type = stringValue(*typeValue);
  if (type == QLatin1String("connected")) return Connected{};
  if (type == QLatin1String("security")) {
    if (const char* field = wronglyTyped(frame, securityTexts)) {
      logDropped(type, field);
      return std::nullopt;
    }
    // The whole frame goes along, so the receiver can read the members that are not lifted out
    // here.
    return Security{text(frame, "event"), text(frame, "deviceId"), frame};
  }
  if (type == QLatin1String("call")) {
    const char* field = wronglyTyped(frame, callTexts);
    static constexpr const char* flags[] = {"video"};
    if (!field) field = wrongFlag(frame, flags);
    const Json* candidate = member(frame, "candidate");
    // Checked apart from the texts because it must be an object; null counts as absent. Each check
    // runs only while no earlier one has found a bad member, so the log names the first.
    if (!field && candidate && !candidate->is_null() && !candidate->is_object()) field = "candidate";
    if (field) {
      logDropped(type, field);
      return std::nullopt;
    }
    return Call{text(frame, "event"), text(frame, "callId"), frame};
  }
  if (type == QLatin1String("sync")) {
    const char* field = wronglyTyped(frame, syncTexts);
    const Json* payload = member(frame, "payload");
    // A payload that is no object skips these checks, since decodeSync puts an empty object in its
    // place.
    if (!field && payload && payload->is_object()) {
      field = wronglyTyped(*payload, payloadTexts);
      static constexpr const char* flags[] = {"isOnline", "isTyping", "timeoutMs"};
      if (!field) field = wrongFlag(*payload, flags);
    }
    if (field) {
      logDropped(type, field);
      return std::nullopt;
    }
    return decodeSync(frame);
  }
  return std::nullopt;
}

std::optional<Event> decodeFrame(const QString& text) {
  // The length is tested before parsing, so an oversized text costs no parse. It counts UTF-16
  // units, not bytes.
  if (text.size() > maxFrameChars) return std::nullopt;
  const std::optional<Json> parsed = parseJsonText(text);
  if (!parsed) return std::nullopt;
  return decodeFrame(*parsed);
}

}  // namespace lumex::realtime
