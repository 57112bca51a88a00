/*
 * Reads the read and delivery lists of a server message's JSON. The public functions share helpers
 * that fetch a list, turn an id into text and parse an entry's time, so a list of the wrong type
 * counts as absent and an odd id becomes an empty text. No state is kept between calls: each walks
 * a list in the server's order and stops at the first entry that settles the answer.
 */
#include "features/chats/domain/server_message_state.h"

#include "core/time/date_texts.h"

namespace lumex {

namespace {

std::optional<qint64> entryTime(const Json& entry) {
  const Json* at = member(entry, "at");
  if (!at || !at->is_string()) return std::nullopt;
  return parseUtcIsoMillis(stringValue(*at));
}

// Ids are texts; a null or a nested value never names a user.
QString idOf(const Json& value) {
  if (value.is_string()) return stringValue(value);
  if (value.is_number_integer()) return textForm(value);
  return QString();
}

const Json* listMember(const Json& message, std::string_view key) {
  const Json* list = member(message, key);
  return list && list->is_array() ? list : nullptr;
}

}  // namespace

std::optional<qint64> serverReadTimeOf(const Json& message, const QString& userId) {
  const Json* readBy = listMember(message, "readBy");
  // An empty user id must stop here: idOf also gives an empty text for a null or nested id, so
  // such an entry would match.
  if (!readBy || userId.isEmpty()) return std::nullopt;
  for (const Json& entry : *readBy) {
    if (!entry.is_object()) continue;
    const Json* id = member(entry, "userId");
    if (!id || idOf(*id) != userId) continue;
    // The user's first entry decides, even when its time is unusable; later ones are not tried.
    return entryTime(entry);
  }
  return std::nullopt;
}

std::optional<ServerDelivery> serverDeliveryOfOwnMessage(const Json& message, const QString& ownId,
                                                         const std::optional<QString>& peerUserId) {
  // The sender's own entry never counts. Without a peer anyone else does, with one only that id.
  auto counts = [&](const QString& id) {
    if (id.isEmpty() || id == ownId) return false;
    return !peerUserId || id == *peerUserId;
  };
  if (const Json* readBy = listMember(message, "readBy")) {
    for (const Json& entry : *readBy) {
      if (!entry.is_object()) continue;
      const Json* id = member(entry, "userId");
      if (!id || !counts(idOf(*id))) continue;
      // A reader without a usable time is passed over, so the message can still come out as
      // delivered below.
      if (const auto at = entryTime(entry)) return ServerDelivery{MessageDeliveryStatus::read, at};
    }
  }
  if (const Json* delivered = listMember(message, "deliveredToUserIds")) {
    for (const Json& id : *delivered) {
      if (counts(idOf(id))) return ServerDelivery{MessageDeliveryStatus::delivered, std::nullopt};
    }
  }
  return std::nullopt;
}

bool serverDeliveredTo(const Json& message, const QString& userId) {
  const Json* delivered = listMember(message, "deliveredToUserIds");
  if (!delivered) return false;
  for (const Json& id : *delivered) {
    if (idOf(id) == userId) return true;
  }
  return false;
}

}  // namespace lumex
