/*
 * Lets tests drive and inspect the server over HTTP. Each route here is registered with
 * Access::control and works directly on the store, options, hub and fault list of the same
 * ServerCore that the ordinary routes use, so a change shows there at once. Short handlers are
 * lambdas in the constructor, longer ones are methods. seedUser, seedBot and messagesOf are static
 * and take the core as an argument, so they can be called without an instance, as TestServer does
 * with messagesOf.
 */
#include "testserver/test_control_routes.h"

namespace lumex::testserver {

namespace {
using S = ServerCore;

// Treats an empty parameter like a missing one; the 400 names the parameter in "field".
QString requiredQuery(const HttpRequest& request, const QString& name) {
  const auto value = request.queryValue(name);
  if (!value || value->isEmpty())
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", S::str(name)}});
  return *value;
}

// Finds the user a control request is about. A given userId decides alone, and phone is then not
// looked at; phone is tried only without it. A body with neither ends in the same 404 as an
// unknown phone.
QString userIdFrom(ServerCore& core, const Json& body) {
  if (const auto id = optionalText(body, "userId")) {
    // Called only for its check that the user exists; the returned record is not needed.
    core.requireUser(*id);
    return *id;
  }
  if (const auto phone = optionalText(body, "phone")) {
    if (UserRecord* user = core.store.userByPhone(*phone)) return user->id;
  }
  throw HttpError(404, QStringLiteral("user_not_found"));
}
}  // namespace

TestControlRoutes::TestControlRoutes(ServerCore& core) : _core(core) {
  Router& r = core.router;
  r.add("POST", "/__test/reset", Access::control, [this](HttpRequest&) {
    _core.reset();
    return HttpResponse::json(Json{{"ok", true}});
  });
  r.add("POST", "/__test/users", Access::control,
        [this](HttpRequest& q) { return HttpResponse::json(seedUser(_core, q.json())); });
  r.add("POST", "/__test/bots", Access::control,
        [this](HttpRequest& q) { return HttpResponse::json(seedBot(_core, q.json())); });
  r.add("PUT", "/__test/contact-book", Access::control, [this](HttpRequest& q) { return contactBook(q); });
  r.add("POST", "/__test/revoke", Access::control, [this](HttpRequest& q) {
    const QString deviceId = q.requiredString("deviceId");
    const DeviceRecord* device = _core.store.device(deviceId);
    // A device that exists but is no longer active gives the same 404 as an unknown one, so a test
    // cannot take a revoke that did nothing for a success.
    if (!device || !device->active()) throw HttpError(404, QStringLiteral("device_not_found"));
    _core.revokeDevice(deviceId);
    return HttpResponse::json(Json{{"ok", true}});
  });
  // Both code routes share lastCode; the flag picks the phone code or the email code.
  r.add("GET", "/__test/auth/last-code", Access::control,
        [this](HttpRequest& q) { return lastCode(q, false); });
  r.add("GET", "/__test/auth/last-email-code", Access::control,
        [this](HttpRequest& q) { return lastCode(q, true); });
  r.add("POST", "/__test/frames", Access::control, [this](HttpRequest& q) { return injectFrame(q); });
  r.add("GET", "/__test/sockets", Access::control, [this](HttpRequest&) {
    Json list = Json::array();
    for (const QString& deviceId : _core.hub.connectedDeviceIds()) {
      // A connected device without a record is still listed, with an empty userId, so the list
      // matches the hub's connections one to one.
      const DeviceRecord* device = _core.store.device(deviceId);
      list.push_back(
          {{"deviceId", S::str(deviceId)}, {"userId", S::str(device ? device->userId : QString())}});
    }
    return HttpResponse::json(Json{{"sockets", list}});
  });
  // Adds to the faults already set and answers with the full list, not just the new one.
  r.add("POST", "/__test/faults", Access::control, [this](HttpRequest& q) {
    _core.faults.add(FaultInjector::fromJson(q.json()));
    return HttpResponse::json(Json{{"faults", _core.faults.list()}});
  });
  r.add("GET", "/__test/faults", Access::control, [this](HttpRequest&) {
    return HttpResponse::json(Json{{"faults", _core.faults.list()}});
  });
  r.add("DELETE", "/__test/faults", Access::control, [this](HttpRequest&) {
    _core.faults.clear();
    return HttpResponse::json(Json{{"ok", true}});
  });
  // GET and POST share one handler, which looks at the method and changes the time only for POST.
  r.add("GET", "/__test/clock", Access::control, [this](HttpRequest& q) { return clock(q); });
  r.add("POST", "/__test/clock", Access::control, [this](HttpRequest& q) { return clock(q); });
  r.add("POST", "/__test/settings", Access::control, [this](HttpRequest& q) { return settings(q); });
  r.add("GET", "/__test/messages", Access::control, [this](HttpRequest& q) {
    return HttpResponse::json(
        Json{{"messages", messagesOf(_core, requiredQuery(q, QStringLiteral("chatId")))}});
  });
  r.add("GET", "/__test/sync-log", Access::control, [this](HttpRequest& q) { return syncLog(q); });
  r.add("GET", "/__test/prekeys", Access::control, [this](HttpRequest& q) { return preKeys(q); });
  r.add("GET", "/__test/requests", Access::control, [this](HttpRequest& q) { return requests(q); });
}

// The phone is trimmed before it is checked and stored. The answer carries the access token of
// each device, so a test can make signed-in requests without going through the code exchange.
Json TestControlRoutes::seedUser(ServerCore& core, const Json& body) {
  if (!body.is_object()) throw HttpError(400, QStringLiteral("invalid_json"));
  const QString phone = textOr(body, "phone", {}).trimmed();
  if (!ServerCore::validPhone(phone))
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "phone"}});
  // A phone already in use is refused rather than reused, so a seeded user is a new one.
  if (core.store.userByPhone(phone)) throw HttpError(409, QStringLiteral("phone_taken"));
  const QString name = textOr(body, "displayName", QStringLiteral("Пользователь"));
  UserRecord& user = core.store.createUser(phone, name);
  user.email = textOr(body, "email", {});
  Json devices = Json::array();
  // A missing count means no devices and an empty array. The upper bound is the current
  // maxDevices, which settings can change while the server runs.
  const auto count = integerValue(body, "devices").value_or(0);
  if (count < 0 || count > core.options.maxDevices) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "devices"}});
  }
  for (qint64 i = 0; i < count; ++i) {
    const DeviceRecord& device = core.store.createDevice(user.id, QStringLiteral("Linux"));
    devices.push_back({{"id", S::str(device.id)}, {"accessToken", S::str(device.token)}});
  }
  return Json{{"user", core.store.userJson(user)}, {"devices", devices}};
}

// Takes the id from the body or makes one with the "bot_" prefix, and refuses an id that any user
// already has, since bots and users are looked up in the same place.
Json TestControlRoutes::seedBot(ServerCore& core, const Json& body) {
  if (!body.is_object()) throw HttpError(400, QStringLiteral("invalid_json"));
  const QString id = textOr(body, "id", ServerStore::newId(QStringLiteral("bot_")));
  // User ids appear as one segment of a path, as in /v1/presence/users/{}. A slash would split the
  // segment, and "." and ".." are dot segments that URL handling may resolve away, so such a bot
  // could not be addressed.
  if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..") ||
      id.contains(QLatin1Char('/'))) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "id"}});
  }
  if (core.store.user(id)) {
    throw HttpError(409, QStringLiteral("user_exists"));
  }
  const UserRecord& bot = core.store.createBot(id, textOr(body, "displayName", QStringLiteral("Echo")),
                                               textOr(body, "username", QStringLiteral("echo_bot")));
  return Json{{"bot", core.store.userJson(bot)}};
}

// Lists every stored message of the chat without filtering: one hidden or deleted for some users
// is still there, with the ids of those users beside it. An unknown chat gives an empty array, not
// an error.
Json TestControlRoutes::messagesOf(ServerCore& core, const QString& chatId) {
  Json list = Json::array();
  auto it = core.store.messages.find(chatId);
  if (it == core.store.messages.end()) return list;
  for (const MessageRecord& m : it->second) {
    Json item = core.messageJson(m, {});
    item["senderDeviceId"] = S::str(m.senderDeviceId);
    Json hidden = Json::array();
    for (const QString& id : m.hiddenForUserIds) hidden.push_back(S::str(id));
    item["hiddenForUserIds"] = hidden;
    Json deletedFor = Json::array();
    for (const QString& id : m.deletedForUserIds) deletedFor.push_back(S::str(id));
    item["deletedForUserIds"] = deletedFor;
    // Present only on messages meant for a single device, so a test can tell them by the key
    // alone.
    if (!m.targetDeviceId.isEmpty()) item["targetDeviceId"] = S::str(m.targetDeviceId);
    list.push_back(std::move(item));
  }
  return list;
}

// Reads out the last code made for a phone number. Email codes are looked up by phone as well, not
// by address, and their answer has no expiry or active flag.
HttpResponse TestControlRoutes::lastCode(HttpRequest& request, bool email) {
  const QString phone = requiredQuery(request, QStringLiteral("phone")).trimmed();
  if (email) {
    const QString code = _core.store.lastEmailCodeByPhone.value(phone);
    if (code.isEmpty()) throw HttpError(404, QStringLiteral("code_not_found"));
    return HttpResponse::json(Json{{"phone", S::str(phone)}, {"code", S::str(code)}});
  }
  auto it = _core.store.phoneAuth.find(phone);
  // A record can exist without a code having been made, so an empty lastCode is answered like a
  // missing record.
  if (it == _core.store.phoneAuth.end() || it->second.lastCode.isEmpty()) {
    throw HttpError(404, QStringLiteral("code_not_found"));
  }
  Json out = Json::object();
  out["phone"] = S::str(phone);
  out["code"] = S::str(it->second.lastCode);
  out["expiresAt"] = S::str(ServerStore::isoText(it->second.lastCodeExpiresMicros));
  // lastCode is kept apart from the code that can still be used, so a test may get a code here
  // together with active false.
  out["active"] = it->second.code.has_value();
  return HttpResponse::json(out);
}

// Sends a frame of the test's choosing to one device or to all connected devices of a user, and
// answers with the number of successful sends. When both are given, "frame" wins over "text" and
// deviceId over userId.
HttpResponse TestControlRoutes::injectFrame(HttpRequest& request) {
  const Json& body = request.json();
  QString text;
  if (const Json* frame = member(body, "frame")) {
    text = dumpJsonText(*frame);
  } else if (const Json* raw = member(body, "text"); raw && raw->is_string()) {
    text = stringValue(*raw);  // lets tests send frames that are not objects
  } else {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "frame"}});
  }
  // Both inputs meet here as text. A "text" that happens to be valid JSON is sent as a typed
  // frame; one such as "{oops" fails to parse and goes out raw.
  auto parsed = parseJsonText(text);
  int sent = 0;
  // Non-JSON text is carried inside a JSON string so the hub's sender can
  // stay typed; tests wanting raw text get it verbatim via "text".
  auto send = [&](const QString& deviceId) {
    // A device that is not connected is no error; it just adds nothing, so the answer may be
    // "sent": 0.
    if (!_core.hub.isConnected(deviceId)) return;
    if (parsed) {
      sent += _core.hub.sendToDevice(deviceId, *parsed) ? 1 : 0;
    } else {
      sent += _core.hub.sendRawToDevice(deviceId, text) ? 1 : 0;
    }
  };
  if (const auto deviceId = optionalText(body, "deviceId")) {
    send(*deviceId);
  } else if (const auto userId = optionalText(body, "userId")) {
    // Goes through the connected devices rather than the user's device records, as only those can
    // receive a frame.
    for (const QString& deviceId : _core.hub.connectedDeviceIds()) {
      const DeviceRecord* device = _core.store.device(deviceId);
      if (device && device->userId == *userId) send(deviceId);
    }
  } else {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "userId"}});
  }
  return HttpResponse::json(Json{{"sent", sent}});
}

// Moves server time by changing the offset in the store and answers with the resulting time; GET
// only reports it. advanceSec adds to the offset and offsetSec replaces it: from an offset of 60,
// advanceSec 30 gives 90, and offsetSec 10 then gives 10. If both are sent, advanceSec is the one
// used.
HttpResponse TestControlRoutes::clock(HttpRequest& request) {
  if (request.method == "POST") {
    const Json& body = request.json();
    if (body.contains("advanceSec")) {
      const auto seconds = integerValue(body, "advanceSec");
      // Advancing only goes forward. To turn the time back, a test sets offsetSec, which may be
      // negative.
      if (!seconds || *seconds < 0)
        throw HttpError(400, QStringLiteral("bad_request"), {{"field", "advanceSec"}});
      _core.store.offsetMicros += *seconds * 1'000'000;
    } else if (body.contains("offsetSec")) {
      const auto seconds = integerValue(body, "offsetSec");
      if (!seconds) throw HttpError(400, QStringLiteral("bad_request"), {{"field", "offsetSec"}});
      _core.store.offsetMicros = *seconds * 1'000'000;
    } else {
      throw HttpError(400, QStringLiteral("bad_request"), {{"field", "advanceSec"}});
    }
  }
  return HttpResponse::json(Json{{"now", S::str(ServerStore::isoText(_core.store.nowMicros()))},
                                 {"offsetSec", _core.store.offsetMicros / 1'000'000}});
}

// Changes only the options named in the body and answers with the current value of all four, so an
// empty object serves to read them.
HttpResponse TestControlRoutes::settings(HttpRequest& request) {
  const Json& body = request.json();
  TestServerOptions& o = _core.options;
  // Leaves the target alone when the key is absent. The range is checked on the wide integer
  // before the cast, so 5,000,000,000 is refused instead of being cut down to some int.
  auto readInt = [&](std::string_view key, int& target, int min, int max) {
    if (!body.contains(key)) return;
    const auto value = integerValue(body, key);
    if (!value || *value < min || *value > max) {
      throw HttpError(400, QStringLiteral("bad_request"), {{"field", std::string(key)}});
    }
    target = static_cast<int>(*value);
  };
  readInt("maxDevices", o.maxDevices, 1, 100);
  readInt("codeRequestsPerHour", o.codeRequestsPerHour, 1, 1'000'000);
  readInt("maxCodeAttempts", o.maxCodeAttempts, 1, 1000);
  // Any value that isTrue does not accept switches the option off; only a missing key leaves it as
  // it was.
  if (const Json* value = member(body, "emailRequiredForNewUsers"))
    o.emailRequiredForNewUsers = isTrue(*value);
  Json out = Json::object();
  out["maxDevices"] = o.maxDevices;
  out["codeRequestsPerHour"] = o.codeRequestsPerHour;
  out["maxCodeAttempts"] = o.maxCodeAttempts;
  out["emailRequiredForNewUsers"] = o.emailRequiredForNewUsers;
  return HttpResponse::json(out);
}

// Replaces the user's whole contact book; nothing of the earlier one is merged. The entries of
// contacts are stored as sent, only the array itself being checked.
HttpResponse TestControlRoutes::contactBook(HttpRequest& request) {
  const Json& body = request.json();
  UserRecord& user = _core.requireUser(userIdFrom(_core, body));
  const Json* contacts = member(body, "contacts");
  if (!contacts || !contacts->is_array())
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "contacts"}});
  Json book = Json::object();
  book["source"] = S::str(textOr(body, "source", QStringLiteral("first_device")));
  book["sourceDeviceName"] = S::str(textOr(body, "sourceDeviceName", QStringLiteral("Linux")));
  book["contacts"] = *contacts;
  user.contactBook = std::move(book);
  return HttpResponse::json(Json{{"ok", true}});
}

// Gives the full log of any user in the same item form as the pull route, but with no cursor. The
// id is not checked, so an unknown user gives an empty list.
HttpResponse TestControlRoutes::syncLog(HttpRequest& request) {
  const QString userId = requiredQuery(request, QStringLiteral("userId"));
  Json items = Json::array();
  for (const SyncItem& item : _core.store.syncLogs[userId]) {
    items.push_back(
        {{"createdAt", S::str(item.createdAt)}, {"kind", S::str(item.kind)}, {"payload", item.payload}});
  }
  return HttpResponse::json(Json{{"items", items}});
}

// Shows what is left of a device's key bundle without using up a one-time key, so a test can
// compare the ids before and after a session is set up.
HttpResponse TestControlRoutes::preKeys(HttpRequest& request) {
  const QString deviceId = requiredQuery(request, QStringLiteral("deviceId"));
  auto it = _core.store.bundles.find(deviceId);
  if (it == _core.store.bundles.end()) throw HttpError(404, QStringLiteral("prekey_bundle_not_found"));
  Json ids = Json::array();
  // Only the ids are listed; a stored key without a keyId shows up as null, which keeps the count
  // right.
  for (const Json& key : it->second.oneTimePreKeys) ids.push_back(key.value("keyId", Json()));
  Json out = Json::object();
  out["deviceId"] = S::str(deviceId);
  out["registrationId"] = it->second.registrationId;
  out["identityKeyPublic"] = S::str(it->second.identityKeyPublic);
  out["signedPreKey"] = it->second.signedPreKey;
  out["oneTimePreKeyIds"] = ids;
  return HttpResponse::json(out);
}

HttpResponse TestControlRoutes::requests(HttpRequest&) {
  Json list = Json::array();
  for (const RequestLogEntry& entry : _core.store.requestLog) {
    // Control calls are left out, so a test sees the client's traffic and not its own seeding and
    // inspection.
    if (entry.path.startsWith(QLatin1String("/__test/"))) continue;
    list.push_back({{"method", S::str(entry.method)},
                    {"path", S::str(entry.path)},
                    {"status", entry.status},
                    {"userId", S::str(entry.userId)},
                    {"deviceId", S::str(entry.deviceId)},
                    {"at", S::str(ServerStore::isoText(entry.atMicros))}});
  }
  return HttpResponse::json(Json{{"requests", list}});
}

}  // namespace lumex::testserver
