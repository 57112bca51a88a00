/*
 * Signs people in by phone number and one-time code, and ends sessions and accounts. requestCode
 * stores a code in the phone's PhoneAuthState; verify spends it and creates a device, plus a user
 * when the phone is unknown. The same state holds the recent request times, the block after too
 * many wrong codes and the ids of the chat message that shows the code on devices already signed
 * in. That message is withdrawn when its code is used, replaced, guessed out or, through
 * beforeRequest, expired.
 */
#include "testserver/auth_routes.h"

namespace lumex::testserver {

namespace {
constexpr qint64 kMicrosPerSec = 1'000'000;
constexpr qint64 kHourMicros = 3600 * kMicrosPerSec;

// Rounded up, so a client that waits this long does not come back a fraction early. 1,500,000
// microseconds give 2, and a moment already past still gives 1.
qint64 secondsUntil(qint64 fromMicros, qint64 toMicros) {
  return std::max<qint64>(1, (toMicros - fromMicros + kMicrosPerSec - 1) / kMicrosPerSec);
}

constexpr const char* kCodesServiceId = "service_codes";
}  // namespace

AuthRoutes::AuthRoutes(ServerCore& core) : _core(core) {
  Router& r = core.router;
  // The lambdas hold this object's address, so it has to outlive the router's use of them. The
  // sign-in routes are open because the caller has no token yet.
  r.add("POST", "/v1/auth/request-code", Access::open, [this](HttpRequest& q) { return requestCode(q); });
  r.add("POST", "/v1/auth/verify", Access::open, [this](HttpRequest& q) { return verify(q); });
  r.add("POST", "/v1/auth/logout", Access::signedIn, [this](HttpRequest& q) { return logout(q); });
  r.add("DELETE", "/v1/auth/account", Access::signedIn, [this](HttpRequest& q) { return deleteAccount(q); });
}

// requestCode and verify call this before they look at any code, so during a block neither a new
// code nor the right one helps.
void AuthRoutes::checkBlocked(const PhoneAuthState& state) {
  const qint64 now = _core.store.nowMicros();
  if (state.blockedUntilMicros > now) {
    throw HttpError(429, QStringLiteral("auth_blocked"),
                    {{"maxAttempts", _core.options.maxCodeAttempts},
                     {"retryAfterSec", secondsUntil(now, state.blockedUntilMicros)}});
  }
}

// Only builds the error; the caller throws it. No live code gives neither count nor wait, a wrong
// code gives the tries left, and the last wrong one gives 0 and the length of the block.
HttpError AuthRoutes::invalidCode(std::optional<int> attemptsRemaining, std::optional<qint64> retryAfterSec) {
  Json extra = Json::object();
  // Without a count when there is no code to count against: the client then
  // says "wrong or expired", not "blocked".
  if (attemptsRemaining) extra["attemptsRemaining"] = *attemptsRemaining;
  extra["maxAttempts"] = _core.options.maxCodeAttempts;
  if (retryAfterSec) extra["retryAfterSec"] = *retryAfterSec;
  return HttpError(400, QStringLiteral("invalid_or_expired_code"), extra);
}

ChatRecord& AuthRoutes::codesChat(const QString& userId) {
  const QString serviceId = QString::fromLatin1(kCodesServiceId);
  // The service account is created when the first codes chat is asked for. CallRoutes::invite
  // refuses calls to users marked isService.
  if (!_core.store.user(serviceId)) {
    UserRecord& service = _core.store.createBot(serviceId, QStringLiteral("Lumex"), QStringLiteral("lumex"));
    service.isService = true;
  }
  // The chat is found again by this key, not by its members, so further codes land in the same
  // chat.
  const QString key = QStringLiteral("codes:") + userId;
  for (auto& [id, chat] : _core.store.chats) {
    if (chat.directKey == key) {
      _core.store.touch("chats", id);
      return chat;
    }
  }
  ChatRecord chat;
  chat.id = ServerStore::newId(QStringLiteral("direct_"));
  chat.type = QStringLiteral("direct");
  chat.title = QStringLiteral("Коды подтверждения");
  chat.createdByUserId = serviceId;
  chat.memberUserIds = {userId, serviceId};
  chat.directKey = key;
  chat.createdMicros = _core.store.stampMicros();
  _core.store.touch("chats", chat.id);
  return _core.store.chats.emplace(chat.id, std::move(chat)).first->second;
}

// Needs state.code to be set, as its text and expiry are read here. The old message goes first,
// because the state has room for one message id and would lose track of it.
void AuthRoutes::postCodeMessage(const UserRecord& user, PhoneAuthState& state) {
  withdrawCodeMessage(state);
  ChatRecord& chat = codesChat(user.id);
  MessageRecord m;
  m.id = ServerStore::newId(QStringLiteral("m_"));
  m.chatId = chat.id;
  m.senderUserId = QString::fromLatin1(kCodesServiceId);
  m.ciphertext =
      QStringLiteral("Код для входа в Lumex: %1\nНикому не сообщайте его. Сообщение удалится само.")
          .arg(state.code->code);
  m.algorithm = QStringLiteral("bot-plain-utf8-v1");
  m.keyId = QStringLiteral("bot");
  m.iv = QStringLiteral("none");
  m.messageType = QStringLiteral("text");
  m.createdMicros = _core.store.stampMicros();
  const MessageRecord& stored = _core.storeMessage(std::move(m));
  state.codeMessageChatId = chat.id;
  state.codeMessageId = stored.id;
  state.codeMessageExpiresMicros = state.code->expiresMicros;
  _core.announceNewMessage(chat, stored);
}

void AuthRoutes::withdrawCodeMessage(PhoneAuthState& state) {
  // An empty id means no message is out, so a second call does nothing.
  if (state.codeMessageId.isEmpty()) return;
  // Both look-ups need the ids and so come before the clearing. The state is cleared even if they
  // find nothing.
  ChatRecord* chat = _core.store.chat(state.codeMessageChatId);
  MessageRecord* m = _core.store.message(state.codeMessageChatId, state.codeMessageId);
  state.codeMessageChatId.clear();
  state.codeMessageId.clear();
  state.codeMessageExpiresMicros = 0;
  if (chat && m) _core.deleteForAll(*chat, *m);
}

void AuthRoutes::beforeRequest() {
  // Messages go when this is called, not at the moment of expiry, so one may outlast its code for
  // a while. The expired code itself is dropped by verify.
  const qint64 now = _core.store.nowMicros();
  for (auto& [phone, state] : _core.store.phoneAuth) {
    if (!state.codeMessageId.isEmpty() && state.codeMessageExpiresMicros <= now) {
      _core.store.touch("phone_auth", phone);
      withdrawCodeMessage(state);
    }
  }
}

// Replaces any earlier code, which stops working, and starts with a full set of attempts. The
// address is kept with the code because verify copies it to a new user.
QString AuthRoutes::issueCode(const QString& phone, PhoneAuthState& state, const QString& email) {
  const QString code = ServerCore::fiveDigitCode();
  SignInCode issued;
  issued.code = code;
  issued.expiresMicros = _core.store.nowMicros() + _core.options.codeLifetimeSec * kMicrosPerSec;
  issued.attemptsRemaining = _core.options.maxCodeAttempts;
  issued.email = email;
  state.code = issued;
  state.lastCode = code;
  state.lastCodeExpiresMicros = issued.expiresMicros;
  if (_core.options.onCodeIssued) _core.options.onCodeIssued(phone, code);
  return code;
}

HttpResponse AuthRoutes::requestCode(HttpRequest& request) {
  const QString phone = request.requiredString("phone").trimmed();
  if (!ServerCore::validPhone(phone)) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "phone"}});
  }
  const QString email = request.optionalString("email").value_or(QString()).trimmed();
  if (!email.isEmpty() && !email.contains(QLatin1Char('@'))) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "email"}});
  }
  // Creates the state on first use. The phone and e-mail checks run before it, so a malformed
  // request leaves no record.
  PhoneAuthState& state = _core.store.phoneAuth[phone];
  _core.store.touch("phone_auth", phone);
  checkBlocked(state);
  const qint64 now = _core.store.nowMicros();
  // A sliding window with the oldest time at the front. With a limit of 3 and requests at minutes
  // 0, 10 and 20, one at minute 30 is refused and told to wait 1800 seconds, until the first drops
  // out.
  std::erase_if(state.requestTimes, [now](qint64 at) { return at <= now - kHourMicros; });
  if (static_cast<int>(state.requestTimes.size()) >= _core.options.codeRequestsPerHour) {
    throw HttpError(429, QStringLiteral("rate_limited"),
                    {{"limitPerHour", _core.options.codeRequestsPerHour},
                     {"retryAfterSec", secondsUntil(now, state.requestTimes.front() + kHourMicros)}});
  }

  UserRecord* user = _core.store.userByPhone(phone);
  Json answer = Json::object();
  answer["isRegistered"] = user != nullptr;
  if (!user && _core.options.emailRequiredForNewUsers && email.isEmpty()) {
    // Nothing is sent until the new user names an address.
    answer["emailSent"] = false;
    answer["devicesNotified"] = false;
    answer["emailRequired"] = true;
    return HttpResponse::json(answer);
  }
  // Counted only after the emailRequired answer, so asking without an address does not use up the
  // hourly allowance.
  state.requestTimes.push_back(now);
  const QString sendTo = !email.isEmpty() ? email : (user ? user->email : QString());
  const QString code = issueCode(phone, state, sendTo);

  bool devicesNotified = false;
  if (user) {
    Json frame = Json::object();
    frame["type"] = "security";
    frame["event"] = "login_code";
    frame["code"] = ServerCore::str(code);
    frame["expiresAt"] = ServerCore::str(ServerStore::isoText(state.code->expiresMicros));
    frame["title"] = "Код входа в Lumex";
    // Depends on the list of active devices, not on whether the frame reached anybody.
    devicesNotified = !_core.store.activeDevices(user->id).isEmpty();
    _core.hub.sendToUser(user->id, frame);
    if (devicesNotified) postCodeMessage(*user, state);
  }
  answer["emailSent"] = !sendTo.isEmpty();
  answer["devicesNotified"] = devicesNotified;
  answer["emailRequired"] = false;
  if (!sendTo.isEmpty()) answer["emailMasked"] = ServerCore::str(ServerCore::maskEmail(sendTo));
  if (_core.options.enableControl) answer["debugCode"] = ServerCore::str(code);
  return HttpResponse::json(answer);
}

// Nothing is created or revoked before the code has matched, and the code is spent only once no
// refusal can follow.
HttpResponse AuthRoutes::verify(HttpRequest& request) {
  const QString phone = request.requiredString("phone").trimmed();
  const QString code = request.requiredString("code").trimmed();
  const QString deviceName = request.optionalString("deviceName").value_or(QString()).trimmed();
  const QString displayName = request.optionalString("displayName").value_or(QString()).trimmed();
  const bool replaceOldest = isTrue(request.json(), "replaceOldestDevice");
  if (!ServerCore::validPhone(phone)) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "phone"}});
  }
  // Uses find and not the index operator, so trying unknown phones adds no records.
  auto found = _core.store.phoneAuth.find(phone);
  if (found == _core.store.phoneAuth.end()) throw invalidCode(std::nullopt, std::nullopt);
  PhoneAuthState& state = found->second;
  _core.store.touch("phone_auth", phone);
  checkBlocked(state);
  const qint64 now = _core.store.nowMicros();
  // The chat message has the same expiry as the code and is left to beforeRequest.
  if (!state.code || state.code->expiresMicros <= now) {
    state.code.reset();
    throw invalidCode(std::nullopt, std::nullopt);
  }
  if (state.code->code != code) {
    // With maxCodeAttempts at 3, wrong codes are answered with 2, 1 and then 0 left, and the third
    // also starts the block.
    const int left = std::max(0, --state.code->attemptsRemaining);
    if (left > 0) throw invalidCode(left, std::nullopt);
    // The last wrong code ends the code and blocks the phone.
    state.code.reset();
    withdrawCodeMessage(state);
    state.blockedUntilMicros = now + _core.options.authBlockSec * kMicrosPerSec;
    throw invalidCode(0, _core.options.authBlockSec);
  }

  UserRecord* user = _core.store.userByPhone(phone);
  const bool isNewUser = user == nullptr;
  // Refusals below keep the code, so the client can repeat with what is missing.
  if (isNewUser && displayName.isEmpty()) {
    throw HttpError(400, QStringLiteral("display_name_required"),
                    {{"message", "displayName is required for a new account"}});
  }
  if (!isNewUser) {
    const QList<DeviceRecord*> active = _core.store.activeDevices(user->id);
    if (active.size() >= _core.options.maxDevices) {
      if (!replaceOldest) {
        throw HttpError(409, QStringLiteral("device_limit_exceeded"),
                        {{"maxDevices", _core.options.maxDevices}});
      }
      // Oldest first: drop just enough to make room.
      for (qsizetype i = 0; i <= active.size() - _core.options.maxDevices; ++i) {
        // With 5 devices allowed and 5 active the loop runs once; with 7 active it runs three
        // times, leaving 4 and a place for the new one.
        _core.revokeDevice(active[i]->id);
      }
    }
  }
  // Copied out first, because reset destroys the record that holds it.
  const QString codeEmail = state.code->email;
  state.code.reset();
  withdrawCodeMessage(state);
  if (isNewUser) {
    user = &_core.store.createUser(phone, displayName);
    user->email = codeEmail;
  }

  const DeviceRecord& stored =
      _core.store.createDevice(user->id, deviceName.isEmpty() ? QStringLiteral("Устройство") : deviceName);
  const QString deviceId = stored.id;

  if (!isNewUser) {
    // The store keeps only secretKey of the token, leading to the new device; the token itself
    // goes out in the frame, which skips that device. A new user has no other devices to warn.
    const QString alertToken = ServerStore::newSecret();
    _core.store.alertTokens.insert(ServerStore::secretKey(alertToken), deviceId);
    _core.store.touch("alert_tokens", ServerStore::secretKey(alertToken));
    Json frame = Json::object();
    frame["type"] = "security";
    frame["event"] = "new_device";
    frame["deviceId"] = ServerCore::str(deviceId);
    frame["deviceName"] = ServerCore::str(stored.name);
    frame["alertToken"] = ServerCore::str(alertToken);
    frame["title"] = "Новое устройство";
    _core.hub.sendToUser(user->id, frame, deviceId);
  }

  Json answer = Json::object();
  answer["isNewUser"] = isNewUser;
  answer["user"] = _core.store.userJson(*user);
  answer["accessToken"] = ServerCore::str(stored.token);
  answer["refreshToken"] = ServerCore::str(stored.refreshToken);
  answer["device"] = _core.store.deviceJson(stored);
  return HttpResponse::json(answer);
}

HttpResponse AuthRoutes::logout(HttpRequest& request) {
  _core.logoutDevice(request.deviceId);
  return HttpResponse::json(Json{{"ok", true}});
}

HttpResponse AuthRoutes::deleteAccount(HttpRequest& request) {
  const QString userId = request.userId;
  for (DeviceRecord* device : _core.store.activeDevices(userId)) _core.revokeDevice(device->id);
  // The chats themselves stay, even a direct one with a single member left.
  for (ChatRecord* chat : _core.chatsOf(userId)) chat->memberUserIds.removeAll(userId);
  // The phone becomes free for a new registration; the record stays for old
  // messages' senders.
  if (UserRecord* user = _core.store.user(userId)) {
    // Needs user->phone as the key, so it has to run before the clear below. A new registration on
    // this number then starts without code, block or request times.
    _core.store.phoneAuth.erase(user->phone);
    _core.store.touch("phone_auth", user->phone);
    user->phone.clear();
    user->avatarUrl.clear();
  }
  return HttpResponse::json(Json{{"ok", true}});
}

}  // namespace lumex::testserver
