/*
 * Runs one-to-one calls between two devices by passing signalling and state frames, not media. Hub
 * frames enter through onFrame; the HTTP reject and hangup routes end in the same reject and
 * hangUp methods, so both ways act on the same CallRecord in the store. A call goes from ringing
 * to active to ended, or straight from ringing to ended, and finish makes the last step. One timer
 * covers ring time and lost connections alike, and beforeRequest applies the same deadlines. Ended
 * calls stay in the store and feed the history.
 */
#include "testserver/call_routes.h"

#include <QRegularExpression>
#include <algorithm>

namespace lumex::testserver {

namespace {
using S = ServerCore;
constexpr int kMaxIdChars = 128;
constexpr qint64 kMaxHistoryLimit = 200;

Json callFrame(const char* event) {
  Json frame = Json::object();
  frame["type"] = "call";
  frame["event"] = event;
  return frame;
}

// A non-empty id text of sane length, or nothing.
std::optional<QString> idField(const Json& frame, std::string_view key) {
  const Json* value = member(frame, key);
  if (!value || !value->is_string()) return std::nullopt;
  const QString text = stringValue(*value);
  // Over-long ids are refused, not cut, since a shortened id would name something else.
  if (text.isEmpty() || text.size() > kMaxIdChars) return std::nullopt;
  return text;
}

// A reason the client gave ("sdp_error"), or the fallback for anything else.
QString reasonField(const Json& frame, const QString& fallback) {
  // Compiled once and kept. The reason is passed on to the other device and stored as endReason,
  // so free text gives way to the fallback.
  static const QRegularExpression word(QStringLiteral("^[a-z_]{1,64}$"));
  const Json* value = member(frame, "reason");
  if (!value || !value->is_string()) return fallback;
  const QString text = stringValue(*value);
  return word.match(text).hasMatch() ? text : fallback;
}

// Zero stands for "not yet". accept sets the first time and connected the second.
bool answered(const CallRecord& call) { return call.answeredMicros > 0; }
bool mediaConnected(const CallRecord& call) { return call.connectedMicros > 0; }
}  // namespace

CallRoutes::CallRoutes(ServerCore& core) : _core(core) {
  Router& r = core.router;
  const Access in = Access::signedIn;
  r.add("POST", "/v1/calls/turn-credentials", in, [this](HttpRequest& q) { return turnCredentials(q); });
  r.add("GET", "/v1/calls/history", in, [this](HttpRequest& q) { return history(q); });
  r.add("GET", "/v1/calls/{}/status", in, [this](HttpRequest& q) { return status(q); });
  r.add("POST", "/v1/calls/{}/reject", in, [this](HttpRequest& q) { return rejectRoute(q); });
  r.add("POST", "/v1/calls/{}/hangup", in, [this](HttpRequest& q) { return hangupRoute(q); });
  core.hub.onFrame = [this](const QString& userId, const QString& deviceId, const Json& frame) {
    onFrame(userId, deviceId, frame);
  };
  // One single-shot timer serves every call: it fires at the earliest deadline, ends what is due
  // and is armed for the next. It runs outside any request or frame, so it has to persist the
  // changes itself.
  _ringTimer.setSingleShot(true);
  QObject::connect(&_ringTimer, &QTimer::timeout, &_ringTimer, [this] {
    // Ring time is checked first, so a ringing call that is past both deadlines ends as "timeout"
    // and not as the caller's "hangup", which the caller's history would show as cancelled.
    expireRinging();
    expireLost();
    armRingTimer();
    _core.persist();
  });
}

// The hub belongs to the core, which may outlive this object, and its handler holds a pointer to
// this.
CallRoutes::~CallRoutes() { _core.hub.onFrame = nullptr; }

void CallRoutes::afterReset() { _ringTimer.stop(); }

void CallRoutes::beforeRequest() {
  // The timer may fire late, so due deadlines are applied here before a route reads or changes a
  // call.
  expireRinging();
  expireLost();
  armRingTimer();
}

void CallRoutes::deviceConnectionChanged(const QString&, const QString& deviceId, bool connected) {
  // Zero in both fields means the device is there, so coming back within the grace cancels the
  // countdown. With a grace of 20 seconds, a socket that closes at second 100 leaves the call
  // until 120. A grace of 0 or less makes the deadline now, and the timer ends the call a moment
  // later.
  const qint64 since = connected ? 0 : _core.store.nowMicros();
  const qint64 deadline =
      connected ? 0 : since + qint64(std::max(0, _core.options.callLostGraceSec)) * 1'000'000;
  bool changed = false;
  for (auto& [id, call] : _core.store.calls) {
    if (call.ended()) continue;
    // The ringing callee's devices are not counted: the ring time ends an
    // invite nobody can take.
    if (call.callerDeviceId == deviceId) {
      call.callerLostDeadlineMicros = deadline;
      call.callerLostSinceMicros = since;
      changed = true;
    } else if (!call.answeredDeviceId.isEmpty() && call.answeredDeviceId == deviceId) {
      call.answererLostDeadlineMicros = deadline;
      call.answererLostSinceMicros = since;
      changed = true;
    }
  }
  if (changed) armRingTimer();
}

void CallRoutes::afterLoad() {
  // Open calls from before the load are closed without naming a user who ended them. finish
  // changes the record and not the map, so the loop stays valid.
  for (auto& [id, call] : _core.store.calls) {
    if (!call.ended()) finish(call, QStringLiteral("server_restart"), {});
  }
}

// --- frames ---

void CallRoutes::onFrame(const QString& userId, const QString& deviceId, const Json& frame) {
  const Json* type = member(frame, "type");
  // Frames of other types are left alone without an error.
  if (!type || *type != "call") return;
  const Json* eventValue = member(frame, "event");
  const QString event = eventValue && eventValue->is_string() ? stringValue(*eventValue) : QString();
  // A frame is always about the socket's own user and device; ids a frame
  // names never widen that.
  if (event == QLatin1String("invite")) {
    invite(userId, deviceId, frame);
  } else if (event == QLatin1String("accept")) {
    accept(userId, deviceId, frame);
  } else if (event == QLatin1String("reject") || event == QLatin1String("hangup")) {
    // Also sent over HTTP at the same time: whichever comes second finds the
    // call ended and changes nothing.
    const auto callId = idField(frame, "callId");
    // party gives nothing for an unknown call or one the user has no part in; such a frame is
    // dropped without an answer.
    CallRecord* call = callId ? party(*callId, userId) : nullptr;
    if (call && event == QLatin1String("reject")) {
      reject(*call, userId, deviceId, reasonField(frame, {}) == QLatin1String("busy"));
    } else if (call) {
      hangUp(*call, userId, deviceId, reasonField(frame, QStringLiteral("hangup")));
    }
  } else if (event == QLatin1String("cancel_invite")) {
    cancelInvite(deviceId, frame);
  } else if (event == QLatin1String("sdp") || event == QLatin1String("ice")) {
    relay(deviceId, event, frame);
  } else if (event == QLatin1String("reconnect")) {
    reconnect(userId, deviceId, frame);
  } else if (event == QLatin1String("connected")) {
    connected(deviceId, frame);
  } else {
    sendError(deviceId, QStringLiteral("bad_request"), QStringLiteral("Неизвестная команда звонка"));
  }
  // One persist covers whatever the branches above have changed.
  _core.persist();
}

void CallRoutes::invite(const QString& userId, const QString& deviceId, const Json& frame) {
  const auto chatId = idField(frame, "chatId");
  const Json* videoValue = member(frame, "video");
  // A missing or null video means a voice call. A text or number there is an error and is not read
  // as false.
  if (!chatId || (videoValue && !videoValue->is_boolean() && !videoValue->is_null())) {
    sendError(deviceId, QStringLiteral("bad_request"), QStringLiteral("Не удалось начать звонок"));
    return;
  }
  const bool video = videoValue && videoValue->is_boolean() && videoValue->get<bool>();
  const ChatRecord* chat = _core.store.chat(*chatId);
  if (!chat || !chat->memberUserIds.contains(userId)) {
    sendError(deviceId, QStringLiteral("chat_not_found"), QStringLiteral("Чат не найден"));
    return;
  }
  if (chat->type != QLatin1String("direct")) {
    sendError(deviceId, QStringLiteral("group_calls_unsupported"),
              QStringLiteral("Звонки возможны только в личных чатах"));
    return;
  }
  QString peerId;
  // In a direct chat this picks the other member. When that user has deleted the account, only the
  // caller is left and peerId stays empty.
  for (const QString& memberId : chat->memberUserIds) {
    if (memberId != userId) peerId = memberId;
  }
  const UserRecord* peer = _core.store.user(peerId);
  // The codes chat is a direct chat too, so its service account has to be ruled out here.
  if (!peer || peer->isBot || peer->isService || _core.blockedBetween(userId, peerId)) {
    sendError(deviceId, QStringLiteral("call_unavailable"),
              QStringLiteral("Звонок этому пользователю недоступен"));
    return;
  }
  // A device has one call at a time: a new invite from it ends what the
  // server still holds for it (an app that was killed mid-call).
  for (auto& [id, call] : _core.store.calls) {
    if (call.ended()) continue;
    if (call.callerDeviceId == deviceId || call.answeredDeviceId == deviceId) {
      // hangUp gets the user on whose side the device is. It cancels a ringing call and ends an
      // active one, telling the other side in both cases.
      hangUp(call, call.callerDeviceId == deviceId ? call.callerUserId : call.calleeUserId, deviceId,
             QStringLiteral("hangup"));
    }
  }
  // Comes after the hang-ups above, so the caller's own leftover call with this peer no longer
  // makes the peer look busy.
  bool peerBusy = false;
  for (const auto& [id, call] : _core.store.calls) {
    if (call.ended()) continue;
    // Both sides called each other at once: the peer's invite reaches this
    // user too, and the app gives way to it (cancelling its own), so this
    // invite is dropped instead of answered "busy", which would also end the
    // call the app is about to take.
    if (call.state == QLatin1String("ringing") && call.chatId == *chatId && call.callerUserId == peerId &&
        call.calleeUserId == userId) {
      return;
    }
    // Busy goes by user, not by device: a call on one of the peer's devices, even one still
    // ringing, makes the others busy too.
    peerBusy = peerBusy || call.callerUserId == peerId || call.calleeUserId == peerId;
  }

  CallRecord call;
  call.id = ServerStore::newId(QStringLiteral("call_"));
  call.chatId = *chatId;
  call.callerUserId = userId;
  call.callerDeviceId = deviceId;
  call.calleeUserId = peerId;
  call.video = video;
  call.startedMicros = _core.store.stampMicros();
  _core.store.touch("calls", call.id);
  CallRecord& stored = _core.store.calls.emplace(call.id, std::move(call)).first->second;
  // A busy call is stored and ended at once, so it appears in both histories although the callee's
  // devices get no invite.
  if (peerBusy) {
    Json busy = callFrame("busy");
    busy["callId"] = S::str(stored.id);
    busy["chatId"] = S::str(stored.chatId);
    busy["message"] = "Занято";
    _core.hub.sendToDevice(deviceId, busy);
    finish(stored, QStringLiteral("busy"), peerId);
    return;
  }
  // Has to be set before armRingTimer, which looks for the earliest deadline. With ringTimeoutSec
  // at 45, a call placed at second 10 runs out at 55.
  stored.ringDeadlineMicros = _core.store.nowMicros() + qint64(_core.options.ringTimeoutSec) * 1'000'000;
  // The caller learns the call id from this frame. Until then it can only use cancel_invite, which
  // goes by chat.
  Json ringing = callFrame("ringing");
  ringing["callId"] = S::str(stored.id);
  ringing["chatId"] = S::str(stored.chatId);
  _core.hub.sendToDevice(deviceId, ringing);
  Json invitation = callFrame("invite");
  invitation["callId"] = S::str(stored.id);
  invitation["fromUserId"] = S::str(userId);
  invitation["chatId"] = S::str(stored.chatId);
  invitation["fromDisplayName"] = S::str(displayName(userId));
  invitation["video"] = stored.video;
  sendToCallee(stored, invitation);
  armRingTimer();
}

void CallRoutes::accept(const QString& userId, const QString& deviceId, const Json& frame) {
  const auto callId = idField(frame, "callId");
  CallRecord* call = callId ? party(*callId, userId) : nullptr;
  // The caller's own user cannot accept and gets the same answer as for an unknown call.
  if (!call || call->calleeUserId != userId) {
    sendError(deviceId, QStringLiteral("call_not_found"), QStringLiteral("Звонок уже завершён"));
    return;
  }
  if (call->state == QLatin1String("active")) {
    // The same device again changes nothing; another device was too late.
    if (call->answeredDeviceId != deviceId) {
      Json ended = frameFor(*call, "ended", false);
      ended["reason"] = "answered_elsewhere";
      _core.hub.sendToDevice(deviceId, ended);
    }
    return;
  }
  if (call->ended()) {
    Json ended = frameFor(*call, "ended", false);
    ended["reason"] = S::str(call->endReason);
    _core.hub.sendToDevice(deviceId, ended);
    return;
  }
  _core.store.touch("calls", call->id);
  // From here on the call belongs to two devices: relay, connected and hangUp compare against
  // answeredDeviceId.
  call->state = QStringLiteral("active");
  call->answeredDeviceId = deviceId;
  call->answeredMicros = _core.store.stampMicros();
  call->ringDeadlineMicros = 0;
  Json accepted = callFrame("accept");
  accepted["callId"] = S::str(call->id);
  _core.hub.sendToDevice(call->callerDeviceId, accepted);
  Json elsewhere = frameFor(*call, "ended", false);
  elsewhere["reason"] = "answered_elsewhere";
  // The accepting device is left out, or it would be told that its own call had ended.
  sendToCallee(*call, elsewhere, deviceId);
  // The ring deadline no longer counts, so the timer moves to the next one or stops.
  armRingTimer();
}

// Works only while the call is active and drops whatever does not fit without an error. The
// outgoing frame is built anew from the checked fields, so other members of the client's frame are
// not passed on.
void CallRoutes::relay(const QString& deviceId, const QString& event, const Json& frame) {
  const auto callId = idField(frame, "callId");
  if (!callId) return;
  auto it = _core.store.calls.find(*callId);
  if (it == _core.store.calls.end() || it->second.state != QLatin1String("active")) return;
  const CallRecord& call = it->second;
  // Only the two devices of the call talk to each other.
  QString target;
  // A third device, even one of the same two users, matches neither line and leaves target empty.
  if (deviceId == call.callerDeviceId) target = call.answeredDeviceId;
  if (deviceId == call.answeredDeviceId) target = call.callerDeviceId;
  if (target.isEmpty()) return;
  Json out = callFrame(event == QLatin1String("sdp") ? "sdp" : "ice");
  out["callId"] = S::str(call.id);
  if (event == QLatin1String("sdp")) {
    const Json* type = member(frame, "sdpType");
    const Json* sdp = member(frame, "sdp");
    if (!type || !type->is_string() || !sdp || !sdp->is_string()) return;
    out["sdpType"] = *type;
    out["sdp"] = *sdp;
  } else {
    const Json* candidate = member(frame, "candidate");
    if (!candidate || !candidate->is_object()) return;
    // A device that floods its peer with candidates is cut off at the cap.
    CallRecord& counted = it->second;
    // Each side has its own count, so one device cannot use up the other's share. With a cap of
    // 50, the 51st candidate and later ones are dropped while the call and its sdp frames go on.
    int& relayed = deviceId == call.callerDeviceId ? counted.callerIceRelayed : counted.answererIceRelayed;
    if (relayed >= _core.options.maxRelayedIcePerDevice) return;
    ++relayed;
    out["candidate"] = *candidate;
  }
  _core.hub.sendToDevice(target, out);
}

void CallRoutes::reconnect(const QString& userId, const QString& deviceId, const Json& frame) {
  const auto callId = idField(frame, "callId");
  if (!callId) {
    sendError(deviceId, QStringLiteral("bad_request"), QStringLiteral("Не удалось восстановить звонок"));
    return;
  }
  Json answer = callFrame("reconnected");
  answer["callId"] = S::str(*callId);
  CallRecord* call = party(*callId, userId);
  // While the call rings, any of the callee's devices may ask, as none has been chosen yet. Once
  // it is active, only its two devices may.
  const bool ownDevice = call && (deviceId == call->callerDeviceId || deviceId == call->answeredDeviceId ||
                                  (call->state == QLatin1String("ringing") && userId == call->calleeUserId));
  if (!call || call->ended() || !ownDevice) {
    answer["state"] = "ended";
    answer["reason"] = !call ? "not_found" : call->ended() ? S::str(call->endReason) : "answered_elsewhere";
    _core.hub.sendToDevice(deviceId, answer);
    return;
  }
  answer["state"] = S::str(call->state);
  _core.hub.sendToDevice(deviceId, answer);
  // A ringing call has no answering device yet, so nobody else is told.
  if (call->state == QLatin1String("active")) {
    Json peer = callFrame("peer_reconnect");
    peer["callId"] = S::str(call->id);
    _core.hub.sendToDevice(deviceId == call->callerDeviceId ? call->answeredDeviceId : call->callerDeviceId,
                           peer);
  }
}

void CallRoutes::connected(const QString& deviceId, const Json& frame) {
  const auto callId = idField(frame, "callId");
  if (!callId) return;
  auto it = _core.store.calls.find(*callId);
  if (it == _core.store.calls.end()) return;
  CallRecord& call = it->second;
  // The first report from either device counts and later ones are ignored, which gives the
  // duration in the history one fixed start.
  if (call.state != QLatin1String("active") || call.connectedMicros != 0) return;
  if (deviceId != call.callerDeviceId && deviceId != call.answeredDeviceId) return;
  _core.store.touch("calls", call.id);
  call.connectedMicros = _core.store.stampMicros();
}

void CallRoutes::cancelInvite(const QString& deviceId, const Json& frame) {
  const auto chatId = idField(frame, "chatId");
  if (!chatId) return;
  // The caller hung up before it learnt the call id: its newest call in the
  // chat, answered meanwhile or not.
  CallRecord* newest = nullptr;
  for (auto& [id, call] : _core.store.calls) {
    if (call.ended() || call.callerDeviceId != deviceId || call.chatId != *chatId) continue;
    if (!newest || call.startedMicros > newest->startedMicros) newest = &call;
  }
  // Passing the calling device makes hangUp cancel a ringing call or end an active one. Without a
  // match nothing is sent.
  if (newest) hangUp(*newest, newest->callerUserId, deviceId, QStringLiteral("hangup"));
}

// --- state changes ---

bool CallRoutes::reject(CallRecord& call, const QString& userId, const QString& deviceId, bool busy) {
  // The result says whether the call was ended here; rejectRoute turns false into 404. The detour
  // through hangUp cannot loop, since hangUp comes back here only for ringing calls.
  if (call.state == QLatin1String("active")) {
    // Only ringing calls are declined; the answering device ending it hangs up.
    return deviceId == call.answeredDeviceId && hangUp(call, userId, deviceId, QStringLiteral("hangup"));
  }
  // Ended calls stop here as well, so a second decline changes nothing.
  if (call.state != QLatin1String("ringing") || userId != call.calleeUserId) return false;
  const QString reason = busy ? QStringLiteral("busy") : QStringLiteral("rejected");
  Json toCaller = frameFor(call, "reject", true);
  toCaller["reason"] = S::str(reason);
  _core.hub.sendToDevice(call.callerDeviceId, toCaller);
  Json elsewhere = frameFor(call, "ended", false);
  elsewhere["reason"] = "declined_elsewhere";
  sendToCallee(call, elsewhere, deviceId);
  finish(call, reason, userId);
  return true;
}

bool CallRoutes::hangUp(CallRecord& call, const QString& userId, const QString& deviceId,
                        const QString& reason) {
  if (call.ended()) return false;
  // On an active call the device decides, not the user: another device signed in to the same
  // account cannot end it. A ringing call can be cancelled by the calling device or declined by
  // any device of the callee.
  const bool caller = deviceId == call.callerDeviceId;
  if (call.state == QLatin1String("ringing")) {
    if (caller) {
      // The client's reason is not used here; a cancelled call is stored as "hangup".
      cancelRinging(call, userId);
      return true;
    }
    // The callee ending a ringing call declines it.
    return userId == call.calleeUserId && reject(call, userId, deviceId, false);
  }
  if (!caller && deviceId != call.answeredDeviceId) return false;
  // toCaller is the opposite of caller, because the frame goes to the other end and carries the
  // name of the side that hung up.
  Json frame = frameFor(call, "hangup", !caller);
  frame["reason"] = S::str(reason);
  _core.hub.sendToDevice(caller ? call.answeredDeviceId : call.callerDeviceId, frame);
  finish(call, reason, userId);
  return true;
}

void CallRoutes::cancelRinging(CallRecord& call, const QString& byUserId) {
  // The caller ended the call itself, so only the callee's devices are told.
  Json frame = frameFor(call, "hangup", false);
  frame["reason"] = "hangup";
  sendToCallee(call, frame);
  finish(call, QStringLiteral("hangup"), byUserId);
}

// Does not check whether the call has already ended, so callers must, or the first reason and time
// would be overwritten. The timer is not armed again here: if it later fires for a call that is
// over, it finds nothing due and sets itself for the next deadline.
void CallRoutes::finish(CallRecord& call, const QString& reason, const QString& byUserId) {
  _core.store.touch("calls", call.id);
  call.state = QStringLiteral("ended");
  call.endReason = reason;
  call.endedByUserId = byUserId;
  call.endedMicros = _core.store.stampMicros();
  call.ringDeadlineMicros = 0;
  Json updated = callFrame("call_log_updated");
  updated["chatId"] = S::str(call.chatId);
  _core.hub.sendToUser(call.callerUserId, updated);
  _core.hub.sendToUser(call.calleeUserId, updated);
}

void CallRoutes::expireRinging() {
  const qint64 now = _core.store.nowMicros();
  for (auto& [id, call] : _core.store.calls) {
    // A deadline equal to now has passed. Both sides hear "timeout", and the history shows both of
    // them a missed call.
    if (call.state != QLatin1String("ringing") || call.ringDeadlineMicros > now) continue;
    Json toCaller = frameFor(call, "ended", true);
    toCaller["reason"] = "timeout";
    _core.hub.sendToDevice(call.callerDeviceId, toCaller);
    Json toCallee = frameFor(call, "ended", false);
    toCallee["reason"] = "timeout";
    sendToCallee(call, toCallee);
    finish(call, QStringLiteral("timeout"), {});
  }
}

void CallRoutes::expireLost() {
  const qint64 now = _core.store.nowMicros();
  for (auto& [id, call] : _core.store.calls) {
    if (call.ended()) continue;
    const qint64 deadline = call.lostDeadlineMicros();
    if (deadline == 0 || deadline > now) continue;
    endLost(call, QStringLiteral("connection_lost"));
  }
}

void CallRoutes::endLost(CallRecord& call, const QString& reason) {
  // Read before the fields are cleared below, since they decide who is told and who is named. A
  // device counts as gone once its socket has closed, even if its own deadline is still ahead.
  const bool callerGone = call.callerLostDeadlineMicros != 0;
  const bool answererGone = call.answererLostDeadlineMicros != 0;
  // Nobody talked while the server waited for the gone device: the call
  // ended when its socket closed.
  qint64 lostSince = 0;
  // Finds the earlier of the two closings. If the caller's socket closed at second 100 and the
  // other at 105, lostSince is 100; a side that is still there adds 0, which is skipped.
  for (const qint64 since :
       {callerGone ? call.callerLostSinceMicros : 0, answererGone ? call.answererLostSinceMicros : 0}) {
    if (since != 0 && (lostSince == 0 || since < lostSince)) lostSince = since;
  }
  call.callerLostDeadlineMicros = 0;
  call.answererLostDeadlineMicros = 0;
  call.callerLostSinceMicros = 0;
  call.answererLostSinceMicros = 0;
  if (call.state == QLatin1String("ringing")) {
    // The caller is gone while it rings: a missed call for the callee.
    Json frame = frameFor(call, "ended", false);
    frame["reason"] = "hangup";
    sendToCallee(call, frame);
    // Stored as if the caller had hung up, so the caller's history shows it as cancelled.
    finish(call, QStringLiteral("hangup"), call.callerUserId);
    return;
  }
  // Whoever is still there hears that the connection was lost.
  if (!callerGone) {
    Json frame = frameFor(call, "ended", true);
    frame["reason"] = S::str(reason);
    _core.hub.sendToDevice(call.callerDeviceId, frame);
  }
  if (!answererGone) {
    Json frame = frameFor(call, "ended", false);
    frame["reason"] = S::str(reason);
    _core.hub.sendToDevice(call.answeredDeviceId, frame);
  }
  // With both devices gone, the caller is the one named.
  finish(call, reason, callerGone ? call.callerUserId : call.calleeUserId);
  // Has to follow finish, which sets endedMicros to the present. With a socket closed at second 60
  // and a grace of 20, finish writes 80 and this line puts 60 back. The bounds keep the result
  // between the start and that stamp.
  if (lostSince != 0) call.endedMicros = std::clamp(lostSince, call.startedMicros, call.endedMicros);
}

void CallRoutes::armRingTimer() {
  // Zero means that no deadline was found. Code that adds or moves a deadline has to call this
  // afterwards, as invite, accept and deviceConnectionChanged do.
  qint64 next = 0;
  for (const auto& [id, call] : _core.store.calls) {
    if (call.state == QLatin1String("ringing") && (next == 0 || call.ringDeadlineMicros < next)) {
      next = call.ringDeadlineMicros;
    }
    const qint64 lost = call.ended() ? 0 : call.lostDeadlineMicros();
    if (lost != 0 && (next == 0 || lost < next)) next = lost;
  }
  if (next == 0) {
    _ringTimer.stop();
    return;
  }
  // The added millisecond makes up for the division, so the timer does not fire just short of the
  // deadline: 2,500 microseconds left give 3 ms. A wait of more than an hour is cut; the timer
  // then finds nothing due and is armed again.
  const qint64 waitMs = std::clamp<qint64>((next - _core.store.nowMicros()) / 1000 + 1, 0, 3'600'000);
  _ringTimer.start(static_cast<int>(waitMs));
}

// --- helpers ---

CallRecord* CallRoutes::party(const QString& callId, const QString& userId) {
  // Null both for an unknown id and for a call the user has no part in, so callers answer the two
  // alike.
  auto it = _core.store.calls.find(callId);
  if (it == _core.store.calls.end()) return nullptr;
  CallRecord& call = it->second;
  return call.callerUserId == userId || call.calleeUserId == userId ? &call : nullptr;
}

Json CallRoutes::frameFor(const CallRecord& call, const char* event, bool toCaller) const {
  Json frame = callFrame(event);
  frame["callId"] = S::str(call.id);
  frame["chatId"] = S::str(call.chatId);
  // The other side's name, as the receiving device shows it.
  frame["fromDisplayName"] = S::str(displayName(toCaller ? call.calleeUserId : call.callerUserId));
  frame["video"] = call.video;
  return frame;
}

void CallRoutes::sendError(const QString& deviceId, const QString& code, const QString& message) {
  Json frame = callFrame("error");
  frame["code"] = S::str(code);
  frame["message"] = S::str(message);
  _core.hub.sendToDevice(deviceId, frame);
}

void CallRoutes::sendToCallee(const CallRecord& call, const Json& frame, const QString& exceptDeviceId) {
  _core.hub.sendToUser(call.calleeUserId, frame, exceptDeviceId);
}

QString CallRoutes::displayName(const QString& userId) const {
  // A user who is not found gives an empty name, not an error.
  const UserRecord* user = _core.store.user(userId);
  return user ? user->displayName : QString();
}

// --- HTTP ---

HttpResponse CallRoutes::turnCredentials(HttpRequest&) {
  Json servers = Json::array();
  for (const QString& entry : _core.options.iceServers) {
    // An entry is the address, optionally followed by user name and credential. Everything after
    // the second comma is the credential, so "turn:relay,ann,a,b" gives "ann" and "a,b". With only
    // two parts the second is ignored.
    const QStringList parts = entry.split(QLatin1Char(','));
    Json server = Json::object();
    server["urls"] = S::str(parts.value(0).trimmed());
    if (parts.size() >= 3) {
      server["username"] = S::str(parts.value(1));
      server["credential"] = S::str(parts.mid(2).join(QLatin1Char(',')));
    }
    servers.push_back(std::move(server));
  }
  if (servers.empty()) {
    // Loopback only: no name to resolve and no public host to wait for; two
    // apps on this machine connect through their host candidates.
    servers.push_back(Json{{"urls", Json::array({"stun:127.0.0.1:3478"})}});
  }
  return HttpResponse::json(Json{{"iceServers", std::move(servers)}});
}

// The same call reads differently for each side: when the caller gives up, the caller sees
// "cancelled" and the callee "missed". Media and answer are checked before endReason, so a reason
// word from a client, stored only for active calls, cannot turn a talk into "busy". Durations go
// to the nearest second: 2.4 gives 2, 2.5 gives 3 and 0.2 gives 1.
Json CallRoutes::historyRow(const CallRecord& call, const QString& viewerId) const {
  const bool outgoing = call.callerUserId == viewerId;
  const QString peerId = outgoing ? call.calleeUserId : call.callerUserId;
  QString status;
  if (mediaConnected(call)) {
    status = QStringLiteral("completed");
  } else if (answered(call)) {
    // Answered, but the media never connected.
    status = QStringLiteral("failed");
  } else if (call.endReason == QLatin1String("busy")) {
    status = QStringLiteral("busy");
  } else if (call.endReason == QLatin1String("rejected")) {
    status = QStringLiteral("rejected");
  } else if (call.endReason == QLatin1String("timeout") || !outgoing) {
    // Nobody answered, or the caller gave up while it rang here.
    status = QStringLiteral("missed");
  } else {
    // A call that a restart cut off while it rang also ends up here for its caller.
    status = QStringLiteral("cancelled");
  }
  Json row = Json::object();
  row["id"] = S::str(call.id);
  row["chatId"] = S::str(call.chatId);
  row["peerUserId"] = S::str(peerId);
  row["peerDisplayName"] = S::str(displayName(peerId));
  row["video"] = call.video;
  row["status"] = S::str(status);
  row["isOutgoing"] = outgoing;
  row["startedAt"] = S::str(ServerStore::isoText(call.startedMicros));
  if (answered(call)) row["answeredAt"] = S::str(ServerStore::isoText(call.answeredMicros));
  // The duration counts from the moment the media connected, in whole
  // seconds rounded; a call whose media connected lasted at least one.
  if (mediaConnected(call))
    row["durationSec"] = std::max<qint64>(1, (call.endedMicros - call.connectedMicros + 500'000) / 1'000'000);
  row["endedAt"] = S::str(ServerStore::isoText(call.endedMicros));
  row["endReason"] = S::str(call.endReason);
  return row;
}

HttpResponse CallRoutes::history(HttpRequest& request) {
  qint64 limit = 100;
  // A missing or empty limit gives 100 and 500 is cut to 200, while 0 or text that is not a number
  // is refused.
  if (const auto text = request.queryValue(QStringLiteral("limit")); text && !text->isEmpty()) {
    const auto parsed = parseWholeNumber(*text);
    if (!parsed || *parsed < 1) throw HttpError(400, QStringLiteral("bad_request"), {{"field", "limit"}});
    limit = std::min(*parsed, kMaxHistoryLimit);
  }
  const QString chatId = request.queryValue(QStringLiteral("chatId")).value_or(QString());
  std::vector<const CallRecord*> rows;
  // Only ended calls are listed, since a row reads endedMicros and endReason. An unknown chatId
  // gives an empty list, not an error.
  for (const auto& [id, call] : _core.store.calls) {
    if (!call.ended() || (call.callerUserId != request.userId && call.calleeUserId != request.userId))
      continue;
    if (!chatId.isEmpty() && call.chatId != chatId) continue;
    rows.push_back(&call);
  }
  // The map is not kept in order of time, so the rows have to be sorted before the limit cuts
  // them, or newer calls could be lost.
  std::sort(rows.begin(), rows.end(),
            [](const CallRecord* a, const CallRecord* b) { return a->startedMicros > b->startedMicros; });
  Json calls = Json::array();
  for (size_t i = 0; i < rows.size() && qint64(i) < limit; ++i)
    calls.push_back(historyRow(*rows[i], request.userId));
  return HttpResponse::json(Json{{"calls", std::move(calls)}});
}

HttpResponse CallRoutes::status(HttpRequest& request) {
  // Ended calls are still answered, with their reason, so a client can learn here how a call it
  // lost track of came to an end.
  const CallRecord* call = party(request.args.value(0), request.userId);
  if (!call) throw HttpError(404, QStringLiteral("call_not_found"));
  Json out = Json::object();
  out["callId"] = S::str(call->id);
  out["state"] = S::str(call->state);
  out["chatId"] = S::str(call->chatId);
  out["fromUserId"] = S::str(call->callerUserId);
  out["fromDisplayName"] = S::str(displayName(call->callerUserId));
  out["video"] = call->video;
  out["startedAt"] = S::str(ServerStore::isoText(call->startedMicros));
  if (call->ended()) out["reason"] = S::str(call->endReason);
  return HttpResponse::json(out);
}

HttpResponse CallRoutes::rejectRoute(HttpRequest& request) {
  const auto reason = request.optionalString("reason");
  CallRecord* call = party(request.args.value(0), request.userId);
  // The 404 also comes when the same decline has already arrived as a frame: the call is then over
  // and reject returns false.
  if (!call || !reject(*call, request.userId, request.deviceId, reason == QStringLiteral("busy"))) {
    throw HttpError(404, QStringLiteral("call_not_found"));
  }
  return HttpResponse::json(Json{{"ok", true}});
}

HttpResponse CallRoutes::hangupRoute(HttpRequest& request) {
  const auto reason = request.optionalString("reason");
  CallRecord* call = party(request.args.value(0), request.userId);
  // Wrapped in an object so that reasonField applies the same filter as it does to frames.
  Json given = Json::object();
  if (reason) given["reason"] = S::str(*reason);
  if (!call ||
      !hangUp(*call, request.userId, request.deviceId, reasonField(given, QStringLiteral("hangup")))) {
    throw HttpError(404, QStringLiteral("call_not_found"));
  }
  return HttpResponse::json(Json{{"ok", true}});
}

}  // namespace lumex::testserver
