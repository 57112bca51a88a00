/*
 * Converts a recording's metadata to a JSON object and back. Both directions spell out the same
 * keys, so a key renamed in one alone makes the reader fall back to its default without an error.
 */
#include "features/calls/domain/call_recording_entry.h"

#include "core/time/date_texts.h"

namespace lumex {

Json CallRecordingEntry::toStoredJson() const {
  Json object = Json::object();
  object["id"] = toJson(id);
  object["path"] = toJson(path);
  object["peerName"] = toJson(peerName);
  // Converted to local time first, because the text carries no offset to tell which zone it was
  // in.
  object["startedAt"] = toJson(startedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
  object["durationMs"] = durationMs;
  object["chatId"] = toJson(chatId);
  object["callId"] = toJson(callId);
  object["bytes"] = bytes;
  return object;
}

// Nothing is refused: an empty object gives an entry with empty id and path.
CallRecordingEntry CallRecordingEntry::fromStoredJson(const Json& object) {
  CallRecordingEntry entry;
  entry.id = textOr(object, "id", QString());
  entry.path = textOr(object, "path", QString());
  entry.peerName = textOr(object, "peerName", QStringLiteral("Звонок"));
  entry.startedAt =
      parseUtcIso(optionalText(object, "startedAt")).value_or(QDateTime::fromMSecsSinceEpoch(0));
  entry.startedAt = entry.startedAt.toLocalTime();
  entry.durationMs = tolerantInteger(object, "durationMs").value_or(0);
  entry.chatId = textOr(object, "chatId", QString());
  entry.callId = textOr(object, "callId", QString());
  entry.bytes = tolerantInteger(object, "bytes").value_or(0);
  return entry;
}

}  // namespace lumex
