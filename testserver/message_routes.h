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

  void echoFromBot(const ChatRecord& chat, MessageRecord message);
  MessageRecord& existing(const HttpRequest& request, const ChatRecord& chat);
  // The device named by a key distribution's key id "<userId>_<deviceId>".
  QString distributionTarget(const ChatRecord& chat, const QString& keyId, QString* userId);
  void markRead(const ChatRecord& chat, const MessageRecord& upTo, const QString& readerId);

  ServerCore& _core;
};

}  // namespace lumex::testserver
