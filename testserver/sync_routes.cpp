/*
 * Gives users their sync log and passes on client events, typing and presence. pull reads the
 * caller's log from the store, filtered by a time cursor, while push and typing hand frames to
 * _core.syncFrame for the caller's other devices or the other members of a chat. online changes
 * the user record and broadcasts it; presenceOf reads that record but takes the online state from
 * _core.isOnline.
 */
#include "testserver/sync_routes.h"

namespace lumex::testserver {

namespace {
using S = ServerCore;
}

SyncRoutes::SyncRoutes(ServerCore& core) : _core(core) {
  Router& r = core.router;
  const Access in = Access::signedIn;
  r.add("GET", "/v1/chats/sync/pull", in, [this](HttpRequest& q) { return pull(q); });
  r.add("POST", "/v1/chats/sync/push", in, [this](HttpRequest& q) { return push(q); });
  r.add("POST", "/v1/presence/typing", in, [this](HttpRequest& q) { return typing(q); });
  r.add("POST", "/v1/presence/online", in, [this](HttpRequest& q) { return online(q); });
  r.add("GET", "/v1/presence/users/{}", in, [this](HttpRequest& q) { return presenceOf(q); });
}

// Without a cursor, or with an empty one, the whole log is returned. A user who has no log yet
// gets an empty list.
HttpResponse SyncRoutes::pull(HttpRequest& request) {
  // The client appends the cursor unencoded; an encoded one is decoded the
  // same way, and "+" is never part of a cursor this server makes.
  std::optional<qint64> after;
  if (const auto cursor = request.rawQueryValue(QStringLiteral("since")); cursor && !cursor->isEmpty()) {
    after = ServerStore::parseIso(*cursor);
    if (!after) throw HttpError(400, QStringLiteral("bad_request"), {{"field", "since"}});
  }
  Json items = Json::array();
  for (const SyncItem& item : _core.store.syncLogs[request.userId]) {
    // The comparison is strict, so a client can send the createdAt of its last item without
    // receiving that item again. An item whose time does not parse counts as 0 and is dropped by
    // any cursor from the epoch on.
    if (after && ServerStore::parseIso(item.createdAt).value_or(0) <= *after) continue;
    items.push_back(
        {{"createdAt", S::str(item.createdAt)}, {"kind", S::str(item.kind)}, {"payload", item.payload}});
  }
  return HttpResponse::json(Json{{"items", items}});
}

// kind and payload are checked but not passed on: the frame only says that something changed.
HttpResponse SyncRoutes::push(HttpRequest& request) {
  const QString kind = request.requiredString("kind");
  const Json* payload = member(request.json(), "payload");
  if (!payload || !payload->is_object())
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "payload"}});
  // Another device of this user changed something: the others pull in full.
  _core.syncFrame(request.userId, QStringLiteral("state"), Json{{"event", "client_sync"}}, request.deviceId);
  return HttpResponse::json(Json{{"ok", true}});
}

HttpResponse SyncRoutes::typing(HttpRequest& request) {
  const ChatRecord& chat = _core.memberChat(request.requiredString("chatId"), request.userId);
  const Json& body = request.json();
  // A missing isTyping means true. The type is checked first because body.value would throw its
  // own exception on a value that is not a boolean.
  if (body.contains("isTyping") && !body["isTyping"].is_boolean()) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "isTyping"}});
  }
  // Keeps the timeout within 1 to 10 seconds: a missing value gives 3000, 200 becomes 1000 and
  // 60000 becomes 10000.
  const qint64 timeout = std::clamp<qint64>(integerValue(body, "timeoutMs").value_or(3000), 1000, 10000);
  Json payload = Json::object();
  payload["event"] = "typing";
  payload["userId"] = S::str(request.userId);
  payload["chatId"] = S::str(chat.id);
  payload["isTyping"] = body.value("isTyping", true);
  payload["timeoutMs"] = timeout;
  for (const QString& memberId : chat.memberUserIds) {
    if (memberId != request.userId) _core.syncFrame(memberId, QStringLiteral("typing"), payload);
  }
  return HttpResponse::json(Json{{"ok", true}});
}

HttpResponse SyncRoutes::online(HttpRequest& request) {
  const Json* value = member(request.json(), "isOnline");
  if (!value || !value->is_boolean())
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "isOnline"}});
  UserRecord& user = _core.caller(request);
  user.online = value->get<bool>();
  // Stamped only on going offline, so going online keeps the earlier time. It must precede the
  // broadcast for the record to be current by then.
  if (!user.online) user.lastSeenMicros = _core.store.nowMicros();
  _core.broadcastPresence(user.id);
  return HttpResponse::json(Json{{"ok", true}});
}

HttpResponse SyncRoutes::presenceOf(HttpRequest& request) {
  const UserRecord& user = _core.requireUser(request.args.value(0));
  Json out = Json::object();
  out["userId"] = S::str(user.id);
  out["isOnline"] = _core.isOnline(user.id);
  // Zero means no time has been recorded, and the field is then left out rather than sent as 1970.
  if (user.lastSeenMicros > 0) out["lastSeenAt"] = S::str(ServerStore::isoText(user.lastSeenMicros));
  return HttpResponse::json(out);
}

}  // namespace lumex::testserver
