#pragma once
// Messages of a chat: posting with the client's id, fan-out, queries, edits,
// deletes, reactions and delivery/read receipts. Ciphertext stays opaque.

#include "testserver/server_core.h"

namespace lumex::testserver {

class MessageRoutes : public RouteGroup {
 public:
  explicit MessageRoutes(ServerCore& core);

 private:
  HttpResponse post(HttpRequest& request);
  HttpResponse list(HttpRequest& request);
  HttpResponse edit(HttpRequest& request);
  HttpResponse status(HttpRequest& request);
  HttpResponse remove(HttpRequest& request);
  HttpResponse react(HttpRequest& request);

  MessageRecord& store(MessageRecord message);
  // Tells every device that may see the message (the sending device aside)
  // and logs it for those users.
  void announceNew(const ChatRecord& chat, const MessageRecord& message);
  // Sends a sync event about an existing message to every member's devices.
  void announce(const ChatRecord& chat, const QString& kind, const Json& payload,
                const QString& exceptDeviceId, bool logIt);
  void echoFromBot(const ChatRecord& chat, MessageRecord message);
  MessageRecord& existing(const HttpRequest& request, const ChatRecord& chat);
  // Whether the device may see the message at all.
  bool visibleTo(const MessageRecord& message, const QString& userId, const QString& deviceId) const;
  // The device named by a key distribution's key id "<userId>_<deviceId>".
  QString distributionTarget(const ChatRecord& chat, const QString& keyId, QString* userId);
  void markRead(const ChatRecord& chat, const MessageRecord& upTo, const QString& readerId);

  ServerCore& _core;
};

}  // namespace lumex::testserver
