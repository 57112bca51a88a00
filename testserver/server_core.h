#pragma once
// The shared heart of the test server: state, sockets, routes, faults, and the
// operations several route groups need (revocation, fan-out, chat objects).

#include <memory>
#include <vector>

#include "testserver/fault_injector.h"
#include "testserver/realtime_hub.h"
#include "testserver/router.h"
#include "testserver/server_store.h"
#include "testserver/test_server.h"

namespace lumex::testserver {

// What the transport should do with a request.
struct Outcome {
  HttpResponse response;
  int delayMs = 0;
  bool silent = false;
  bool handleAfterDelay = false;  // run the route only once the delay has passed
};

class RouteGroup {
 public:
  virtual ~RouteGroup() = default;
  // Puts back what the group needs after the state was wiped.
  virtual void afterReset() {}
};

class ServerCore {
 public:
  explicit ServerCore(TestServerOptions options);
  ~ServerCore();

  // First step for every request: faults, then the route.
  Outcome receive(HttpRequest& request);
  // Runs the route (used directly after a delay).
  HttpResponse handle(HttpRequest& request);

  TestServerOptions options;
  Clock& clock;
  ServerStore store;
  RealtimeHub hub;
  Router router;
  FaultInjector faults;

  void reset();
  // Told after a reset (the transport drops held requests).
  std::function<void()> onReset;
  // "http://127.0.0.1:<port>", once listening.
  QString baseUrl;

  // --- shared operations ---
  // Ends a device's session: its token answers 401 "device_revoked" from now
  // on, its keys are gone, the user's sockets hear about it and its own
  // socket is closed.
  void revokeDevice(const QString& deviceId);
  // Like revocation for the device's own sign-out: the token stops working
  // and no frame goes to the device itself.
  void logoutDevice(const QString& deviceId);

  // Logs the event in the user's sync log and sends it to the user's sockets
  // (all but `exceptDeviceId`).
  void syncEvent(const QString& userId, const QString& kind, const Json& payload,
                 const QString& exceptDeviceId = {});
  // Sends without logging.
  void syncFrame(const QString& userId, const QString& kind, const Json& payload,
                 const QString& exceptDeviceId = {});

  UserRecord& caller(const HttpRequest& request);
  UserRecord& requireUser(const QString& userId);
  // The chat, when the user is a member; 404 / 403 otherwise.
  ChatRecord& memberChat(const QString& chatId, const QString& userId);
  Json chatJson(const ChatRecord& chat);
  Json memberJson(const ChatRecord& chat, const UserRecord& user);
  // A message as the viewer sees it (deletedForMe is per viewer).
  Json messageJson(const MessageRecord& message, const QString& viewerId) const;
  QList<ChatRecord*> chatsOf(const QString& userId);
  // Users that share a direct chat with the user, with that chat's id.
  QList<QPair<QString, QString>> directPeers(const QString& userId);
  bool sharesChat(const QString& a, const QString& b);
  // The story is live and the user is its author, shares a chat with the
  // author, or one has the other in a contact list.
  bool maySeeStory(const StoryRecord& story, const QString& userId);
  // Either user has blocked the other.
  bool blockedBetween(const QString& a, const QString& b);
  // Tells the peer of every direct chat the user's presence when it changed.
  void broadcastPresence(const QString& userId);
  bool isOnline(const QString& userId);

  static bool validPhone(const QString& phone);
  static QString maskEmail(const QString& email);
  static QString fiveDigitCode();
  static std::string str(const QString& text) { return text.toStdString(); }

  void addGroup(std::unique_ptr<RouteGroup> group) { _groups.push_back(std::move(group)); }

 private:
  void endSession(const QString& deviceId, bool revoked);
  std::vector<std::unique_ptr<RouteGroup>> _groups;
};

}  // namespace lumex::testserver
