#pragma once
// What a server message says about read and delivery state: who read it and
// when, whom it reached. Every field is read tolerantly: the message comes
// from the server and any entry of the wrong shape is skipped.

#include <QString>
#include <optional>

#include "base/json/json.h"
#include "features/chats/domain/chat_message.h"

namespace lumex {

struct ServerDelivery {
  MessageDeliveryStatus status = MessageDeliveryStatus::sent;
  // Only for read.
  std::optional<qint64> readAtMillis;
};

// The time in milliseconds of the first "readBy" entry of that user, or none
// when there is no such entry or its "at" is not a time.
std::optional<qint64> serverReadTimeOf(const Json& message, const QString& userId);

// The state of an own message: read by the first "readBy" entry of someone
// else with a usable time, else delivered when "deliveredToUserIds" names
// someone else; with a peer, only the peer counts. None when neither says so.
std::optional<ServerDelivery> serverDeliveryOfOwnMessage(const Json& message, const QString& ownId,
                                                         const std::optional<QString>& peerUserId);

// Whether "deliveredToUserIds" is a list holding the user's id.
bool serverDeliveredTo(const Json& message, const QString& userId);

}  // namespace lumex
