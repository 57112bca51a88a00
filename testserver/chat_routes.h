#pragma once
// Chats: the list, direct chats (one per pair), groups and channels with
// roles and add policy, membership changes, clearing history, and bots.

#include "testserver/server_core.h"

namespace lumex::testserver {

class ChatRoutes : public RouteGroup {
 public:
  explicit ChatRoutes(ServerCore& core);

  static constexpr const char* kEchoBotId = "bot_echo";
  // The echo bot is always there.
  void afterReset() override;

 private:
  HttpResponse list(HttpRequest& request);
  HttpResponse get(HttpRequest& request);
  HttpResponse avatar(HttpRequest& request);
  HttpResponse openDirect(HttpRequest& request);
  HttpResponse createGroupLike(HttpRequest& request, const QString& type);
  HttpResponse update(HttpRequest& request);
  HttpResponse addMember(HttpRequest& request);
  HttpResponse kick(HttpRequest& request);
  HttpResponse leave(HttpRequest& request);
  HttpResponse clearHistory(HttpRequest& request);
  HttpResponse bots(HttpRequest& request);

  // The id of the user a phone names, for adding to a group: 404 when the
  // phone is unknown or hidden from the adder, 403 when either blocked the
  // other.
  QString memberByPhone(const QString& phone, const QString& adderId);
  // A group or channel the caller belongs to.
  ChatRecord& groupLike(const HttpRequest& request);
  void requireAdmin(const ChatRecord& chat, const QString& userId);
  // Logs and sends a state event to every member.
  void stateEvent(const ChatRecord& chat, const QString& event, const Json& extra = Json::object());
  HttpResponse chatAnswer(const ChatRecord& chat) {
    return HttpResponse::json(Json{{"chat", _core.chatJson(chat)}});
  }

  ServerCore& _core;
};

}  // namespace lumex::testserver
