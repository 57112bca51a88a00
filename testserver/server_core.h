#pragma once
// The shared heart of the test server: state, sockets, routes, faults, and the
// operations several route groups need (revocation, fan-out, chat objects).

#include <memory>
#include <optional>
#include <vector>

#include "testserver/fault_injector.h"
#include "testserver/realtime_hub.h"
#include "testserver/router.h"
#include "testserver/server_database.h"
#include "testserver/server_store.h"
#include "testserver/test_server.h"

namespace lumex::testserver {

// What the transport should do with a request.
struct Outcome {
  HttpResponse response;
  int delayMs = 0;
  bool silent = false;
  bool handleAfterDelay = false;  // run the route only once the delay has passed
  bool heldForRelease = false;    // run the route once `releaseHeld` is called
  // Answered instead, once released (a held request that then fails).
  std::optional<HttpResponse> releaseAnswer;
};

// What to do with a request once its head is in and before its body is read.
struct Admission {
  std::optional<HttpResponse> refusal;  // answer this and leave the body unread
  bool bodyToFile = false;              // stream the body to a file (uploads)
};

class RouteGroup {
 public:
  virtual ~RouteGroup() = default;
  // Puts back what the group needs after the state was wiped.
  virtual void afterReset() {}
  // Runs before every request (time-driven housekeeping).
  virtual void beforeRequest() {}
  // A device's realtime socket opened or closed (not on replacement).
  virtual void deviceConnectionChanged(const QString& userId, const QString& deviceId, bool connected) {
    Q_UNUSED(userId);
    Q_UNUSED(deviceId);
    Q_UNUSED(connected);
  }
  // The state was read back from the data folder at start, before any
  // device could connect.
  virtual void afterLoad() {}
};

class ServerCore {
 public:
  explicit ServerCore(TestServerOptions options);
  ~ServerCore();

  // Checks a request before its body of `contentLength` bytes is read: the
  // content type of writes, the route's size cap, and for uploads the bearer
  // and the presigned size.
  Admission admit(const HttpRequest& head, qint64 contentLength);
  // 401 for a WebSocket upgrade whose bearer names no active device.
  std::optional<HttpResponse> refuseUpgrade(const HttpRequest& head);
  // First step for every request: faults, then the route.
  Outcome receive(HttpRequest& request);
  // Runs the route (used directly after a delay).
  HttpResponse handle(HttpRequest& request);
  // Time-driven housekeeping: also run by a timer while idle.
  void housekeeping();
  // Tells the groups that the stored state was loaded at start.
  void afterLoad();
  // Writes the state's changes to the data folder, when there is one: what
  // was marked as changed, or with `everything` whatever differs.
  void persist(bool everything = false);
  std::unique_ptr<ServerDatabase> database;

  TestServerOptions options;
  Clock& clock;
  ServerStore store;
  RealtimeHub hub;
  Router router;
  FaultInjector faults;
  // GET requests read and not yet answered, and the most there were at once
  // (tests of a client's limit on parallel fetches; the reports and other
  // writes it sends meanwhile do not count).
  int openGets = 0;
  int mostOpenGets = 0;

  void reset();
  // Told after a reset (the transport drops held requests).
  std::function<void()> onReset;
  // Handles every request that a `held` fault keeps waiting.
  void releaseHeld() {
    if (onReleaseHeld) onReleaseHeld();
  }
  std::function<void()> onReleaseHeld;
  // "http://127.0.0.1:<port>", once listening.
  QString baseUrl;
  // Uploaded files, each named by a random id.
  QString filesDir;
  QString storedFilePath(const FileRecord& file) const;
  // A photo given as "fileId:<id>" names a file the user uploaded; any other
  // value is left to the caller's own checks. Refuses with 400 on `field`.
  void requireOwnPhotoFile(const QString& value, const QString& userId, const QString& field) const;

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

  // The active device the bearer names; throws 401 "unauthorized" or
  // "device_revoked".
  DeviceRecord& bearerDevice(const HttpRequest& request);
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
  // The phone is in the owner's imported phones or contact book.
  static bool listsPhone(const UserRecord& owner, const QString& phone);
  // Either user has blocked the other.
  bool blockedBetween(const QString& a, const QString& b);
  // Whether the viewer may see the owner's phone number or find the owner
  // by it: the owner's "phoneVisibility" decides ("contacts": users in the
  // owner's contact lists or sharing a chat with the owner).
  bool phoneVisibleTo(const UserRecord& owner, const QString& viewerId);
  // The user with this phone, when the viewer may find them by it (else
  // null, as for an unknown phone).
  UserRecord* userByPhoneFor(const QString& phone, const QString& viewerId);
  // Tells the peer of every direct chat the user's presence when it changed.
  void broadcastPresence(const QString& userId);
  bool isOnline(const QString& userId);

  // --- messages (routes and the sign-in code dialog) ---
  MessageRecord& storeMessage(MessageRecord message);
  // Tells every device that may see the message (the sending device aside)
  // and logs it for those users.
  void announceNewMessage(const ChatRecord& chat, const MessageRecord& message);
  // Sends a sync event about an existing message to every member's devices.
  void announceToMembers(const ChatRecord& chat, const QString& kind, const Json& payload,
                         const QString& exceptDeviceId, bool logIt);
  // Whether the device may see the message at all.
  static bool messageVisibleTo(const MessageRecord& message, const QString& userId, const QString& deviceId);
  // Blanks the message for everybody and tells the members.
  void deleteForAll(const ChatRecord& chat, MessageRecord& message, const QString& exceptDeviceId = {});

  static bool validPhone(const QString& phone);
  static QString maskEmail(const QString& email);
  static QString fiveDigitCode();
  static std::string str(const QString& text) { return text.toStdString(); }

  void addGroup(std::unique_ptr<RouteGroup> group) { _groups.push_back(std::move(group)); }

 private:
  void recordRequest(const HttpRequest& request, int status);
  void endSession(const QString& deviceId, bool revoked);
  std::vector<std::unique_ptr<RouteGroup>> _groups;
};

}  // namespace lumex::testserver
