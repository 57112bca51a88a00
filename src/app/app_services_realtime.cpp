// The realtime connection, the dispatch of its frames and the sync engine's
// callbacks.

#include "app/app_services.h"
#include "core/api/korvo_api.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/realtime/realtime_client.h"
#include "core/time/date_texts.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/calls/data/calls_history_repository.h"
#include "features/calls/data/calls_service.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/sync/remote_cloud_database.h"
#include "features/notifications/incoming_message_notifier.h"
#include "features/notifications/push_notification_service.h"
#include "features/settings/data/account_repository.h"
#include "platform/clock.h"

namespace lumex {

namespace {

// The pre-key check that a reconnection during a call puts off.
constexpr std::chrono::milliseconds preKeyCheckDelayInCall = std::chrono::seconds(8);

// A missing member reads as empty text here; use optionalMember where absent and empty must stay
// apart.
QString memberText(const Json& object, const char* key) { return textOr(object, key, QString()); }

// Absent, JSON null and a non-object all give nullopt, while an empty string counts as present.
// Callers that need a usable id therefore test isEmpty() as well.
std::optional<QString> optionalMember(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || object.at(key).is_null()) return std::nullopt;
  return textForm(object.at(key));
}

// Only a JSON boolean true counts: the text "true" and the number 1 both give false, and
// get<bool>() is never reached on another type, where it would throw.
bool isTrueValue(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object.at(key).is_boolean() &&
         object.at(key).get<bool>();
}

}  // namespace

// ---- Sync-engine callbacks ----

void AppServices::ensureCloudCallbacks() {
  // Callers run this before every start or pull, so the mark keeps the sync engine from being
  // attached twice.
  if (_cloudCallbacksReady) return;
  chatsRepository().attachSyncEngine();
  cloudDatabase().onMessagesFetched = [this](QString chatId, QStringList ids) {
    // A fetch that brought nothing new for the chat raises no signal.
    if (ids.isEmpty()) return;
    emit chatMessageSync(ChatMessageSyncEvent{chatId, ids});
  };
  _cloudCallbacksReady = true;
}

// The callbacks go in before the pull, so messages fetched by the pull itself are already
// announced through chatMessageSync.
QCoro::Task<> AppServices::syncChatsPull() {
  ensureCloudCallbacks();
  co_await cloudDatabase().syncChatsPull();
}

// ---- The connection ----

QCoro::Task<> AppServices::startRealtimeIfLoggedIn(bool force) {
  // The coroutine holds its own share of the flag, so the flag can still be read after this object
  // is destroyed. It is tested after waits, before members are touched again.
  const std::shared_ptr<bool> alive = _alive;
  ensureCloudCallbacks();
  if (!_env.useRemoteApi) co_return;
  const bool signedIn = co_await authSessionRepository().isLoggedIn();
  if (!signedIn) co_return;
  if (!*alive) co_return;
  // During a call a forced rebuild is downgraded: the present client first gets a chance to
  // reconnect, and is replaced only if that leaves it unconnected.
  if (force && callsService().hasActiveCall()) force = false;
  if (!force && _realtime) {
    if (_realtime->isConnected()) co_return;
    // The local copy keeps the client alive through the wait, even if another coroutine replaces
    // or clears _realtime meanwhile.
    const std::shared_ptr<RealtimeClient> client = _realtime;
    co_await client->reconnectNow();
    if (!*alive) co_return;
    if (client->isConnected()) co_return;
  }
  // Reached when forced, when there is no client yet, or when the reconnection failed. The old
  // client is unsubscribed and stopped before a new one takes its place.
  co_await stopRealtime(false);
  if (!*alive) co_return;

  AuthSessionRepository& sessions = authSessionRepository();
  AccessTokenSource tokens = [&sessions]() { return sessions.readAccessToken(); };
  // The last owner may let go from inside one of the client's own signals or coroutines, so
  // deletion is left to the event loop.
  std::shared_ptr<RealtimeClient> client(new RealtimeClient(_env.apiBaseUrl, std::move(tokens), *_env.clock),
                                         [](RealtimeClient* dead) { dead->deleteLater(); });
  // Stored before start() is awaited, so other callers find this client instead of building a
  // second one.
  _realtime = client;
  co_await client->start();
  if (!*alive) co_return;
  co_await reportSelfOnline(true);
  // Another start or stop may have run during the waits. Subscribing a superseded client would
  // overwrite the handle that belongs to its replacement.
  if (!*alive || _realtime != client) co_return;
  // The handler takes the frame by value, so its copy outlives the signal's reference. The task is
  // dropped but runs on, so handlers of successive frames can overlap wherever they wait.
  _realtimeSubscription = connect(client.get(), &RealtimeClient::events, this, [this](const Json& frame) {
    auto task = handleRealtimeFrame(frame);
    Q_UNUSED(task);
  });
}

QCoro::Task<> AppServices::stopRealtime(bool clearPushToken) {
  const std::shared_ptr<bool> alive = _alive;
  // Clearing the token and reporting offline need the account still signed in, so a sign-out must
  // call this before it removes the account.
  if (clearPushToken) co_await pushNotificationService().clearRegisteredToken();
  if (!*alive) co_return;
  co_await reportSelfOnline(false);
  if (!*alive) co_return;
  // Unsubscribed before the stop, so no frame that arrives while the client shuts down is handled.
  QObject::disconnect(_realtimeSubscription);
  _realtimeSubscription = {};
  // The member is emptied before the wait, so a concurrent caller sees no client rather than one
  // that is stopping.
  const std::shared_ptr<RealtimeClient> client = std::move(_realtime);
  _realtime.reset();
  if (client) co_await client->stop();
}

QCoro::Task<> AppServices::reportSelfOnline(bool online) {
  // Presence is best effort: a failed request must not keep the connection from starting or
  // stopping.
  try {
    const bool signedIn = co_await authSessionRepository().isLoggedIn();
    if (!signedIn) co_return;
    co_await korvoApi().setOnlinePresence(online);
  } catch (...) {
  }
}

// Gives true once a client is connected, going from the cheapest step to the dearest: use the open
// connection, start or reconnect, wait, then make one last attempt that depends on whether a call
// is running.
QCoro::Task<bool> AppServices::ensureSignalingForCalls() {
  const std::shared_ptr<bool> alive = _alive;
  const bool signedIn = co_await authSessionRepository().isLoggedIn();
  if (!signedIn) co_return false;
  if (!*alive) co_return false;
  if (_realtime && _realtime->isConnected()) co_return true;
  // Read once, so the waits and the last attempt follow the same plan even if the call ends
  // meanwhile.
  const bool inCall = callsService().hasActiveCall();

  if (!_realtime) {
    co_await startRealtimeIfLoggedIn(false);
  } else {
    const std::shared_ptr<RealtimeClient> client = _realtime;
    co_await client->reconnectNow();
  }
  if (!*alive || !_realtime) co_return false;
  if (_realtime->isConnected()) co_return true;

  std::shared_ptr<RealtimeClient> client = _realtime;
  // In a call the waits are 30 and then 15 seconds around a second reconnection. Otherwise it is
  // 20 seconds, a full rebuild, and the client's default wait.
  const std::chrono::milliseconds firstWait = inCall ? std::chrono::seconds(30) : std::chrono::seconds(20);
  const bool connectedFirst = co_await client->waitForConnection(firstWait);
  if (connectedFirst) co_return true;
  if (!*alive) co_return false;

  if (inCall) {
    if (!_realtime) co_return false;
    client = _realtime;
    co_await client->reconnectNow();
    if (!*alive || !_realtime) co_return false;
    if (_realtime->isConnected()) co_return true;
    // Read again because the client may have been replaced during the reconnection; waiting on the
    // old one would miss the new connection.
    client = _realtime;
    const bool connected = co_await client->waitForConnection(std::chrono::seconds(15));
    co_return connected;
  }
  // If a call began during the first wait, the force is dropped inside, so that call does not lose
  // its client outright.
  co_await startRealtimeIfLoggedIn(true);
  if (!*alive || !_realtime) co_return false;
  if (_realtime->isConnected()) co_return true;
  client = _realtime;
  const bool connected = co_await client->waitForConnection();
  co_return connected;
}

// ---- Frames ----

QCoro::Task<> AppServices::handleRealtimeFrame(Json frame) {
  // A frame whose handling fails is dropped; later frames still run.
  try {
    if (!frame.is_object()) co_return;
    const QString type = memberText(frame, "type");
    if (type == QStringLiteral("connected")) {
      co_await _handleConnected();
    } else if (type == QStringLiteral("security")) {
      co_await _handleSecurityEvent(frame);
    } else if (type == QStringLiteral("call")) {
      const QString event = memberText(frame, "event");
      const QString callId = memberText(frame, "callId");
      CallsService& calls = callsService();
      // An ending event while no call is active can only concern a call that was never taken up
      // here, so its incoming notice is dismissed. This is not awaited, and the event still goes
      // on to the calls service.
      if (!callId.isEmpty() && !calls.hasActiveCall() &&
          (event == QStringLiteral("ended") || event == QStringLiteral("hangup") ||
           event == QStringLiteral("reject") || event == QStringLiteral("busy"))) {
        auto dismissal = dismissStaleIncomingCall(callId);
        Q_UNUSED(dismissal);
      }
      calls.syncForegroundChat(incomingMessageNotifier().foregroundChatId);
      co_await calls.handleCallEvent(frame);
    } else if (type == QStringLiteral("sync")) {
      co_await _handleSyncFrame(frame);
    }
  } catch (...) {
  }
}

QCoro::Task<> AppServices::_handleConnected() {
  const std::shared_ptr<bool> alive = _alive;
  // Before the heavy start-up is marked done, a connection skips the pre-key check and the chat
  // pull, and only the call steps below run.
  if (_heavyStartupDone) {
    if (callsService().hasActiveCall()) {
      _deferredPreKeyCheck = _env.clock->startTimer(preKeyCheckDelayInCall, this, [this]() {
        // If the call still runs when the timer fires, this check is skipped; a later connected
        // frame arranges the next one.
        if (callsService().hasActiveCall()) return;
        auto check = _ensureOwnPreKeysRegistered();
        Q_UNUSED(check);
      });
    } else {
      auto check = _ensureOwnPreKeysRegistered();
      Q_UNUSED(check);
    }
    co_await cloudDatabase().syncChatsPull();
    if (!*alive) co_return;
    // No chat id means the change is not tied to one chat.
    emit chatSynced(std::nullopt);
  }
  callsService().onWsReconnected();
  auto history = callsHistoryRepository().syncGlobal();
  Q_UNUSED(history);
}

QCoro::Task<> AppServices::_handleSecurityEvent(Json frame) {
  const QString event = memberText(frame, "event");
  if (event == QStringLiteral("device_revoked")) {
    const QString deviceId = memberText(frame, "deviceId");
    const std::optional<QString> ownDeviceId = co_await authSessionRepository().readDeviceId();
    // Only this device's own id signs it out. An unknown or empty own id never matches, so a frame
    // without a deviceId cannot cause a sign-out.
    if (ownDeviceId && !ownDeviceId->isEmpty() && *ownDeviceId == deviceId) {
      co_await signOutBecauseDeviceRevoked();
      co_return;
    }
    auto refresh = accountRepository().refreshDevices();
    Q_UNUSED(refresh);
  } else if (event == QStringLiteral("new_device")) {
    auto refresh = accountRepository().refreshDevices();
    Q_UNUSED(refresh);
    co_await pushNotificationService().presentNewDeviceLogin(frame);
  } else if (event == QStringLiteral("login_code")) {
    co_await pushNotificationService().presentLoginCode(frame);
  }
}

QCoro::Task<> AppServices::_handleSyncFrame(Json frame) {
  const std::shared_ptr<bool> alive = _alive;
  Json payload = Json::object();
  // A missing or malformed payload stays an empty object, so the lookups below need no further
  // checks; its empty event name falls to the last branch.
  if (frame.contains("payload") && frame.at("payload").is_object()) payload = frame.at("payload");
  const QString event = memberText(payload, "event");
  ChatsRepository& chats = chatsRepository();

  if (event == QStringLiteral("story_viewed")) {
    emit storiesChanged();
  } else if (event == QStringLiteral("presence")) {
    const std::optional<QString> userId = optionalMember(payload, "userId");
    const std::optional<QString> chatId = optionalMember(payload, "chatId");
    if (!userId || !chatId || chatId->isEmpty()) co_return;
    const bool online = isTrueValue(payload, "isOnline");
    chats.applyPeerPresence(*chatId, online, parseUtcIso(optionalMember(payload, "lastSeenAt")));
    Json presence = Json::object();
    presence["userId"] = userId->toStdString();
    presence["chatId"] = chatId->toStdString();
    presence["isOnline"] = online;
    // The key is always set, as null when the server sent none, so listeners can read it without
    // testing for it.
    presence["lastSeenAt"] = payload.contains("lastSeenAt") ? payload.at("lastSeenAt") : Json();
    emit peerPresenceChanged(presence);
  } else if (event == QStringLiteral("typing")) {
    const std::optional<QString> userId = optionalMember(payload, "userId");
    const std::optional<QString> chatId = optionalMember(payload, "chatId");
    if (!userId || !chatId || chatId->isEmpty()) co_return;
    if (*userId == chatsRepository().ownId()) co_return;
    // Only an explicit false means typing stopped; a missing or non-boolean member counts as
    // typing. Presence above works the other way, where a missing isOnline means offline.
    const bool typing = !(payload.contains("isTyping") && payload.at("isTyping").is_boolean() &&
                          !payload.at("isTyping").get<bool>());
    int timeoutMs = 3000;
    if (const std::optional<QString> timeout = optionalMember(payload, "timeoutMs")) {
      // A parsed 5000 is kept and 120000 becomes 60000, while -1 or unreadable text leaves 3000.
      // The limit is applied in 64 bits, so the cast to int cannot overflow.
      const std::optional<qint64> parsed = parseWholeNumber(*timeout);
      // A peer's number never sets a wait beyond a minute.
      if (parsed && *parsed >= 0) timeoutMs = int(std::min<qint64>(*parsed, 60000));
    }
    chats.applyPeerTyping(*chatId, typing, timeoutMs);
    Json typingEvent = Json::object();
    // Typing shares the peerPresenceChanged signal with presence, whose object has no event
    // member; this one tells them apart.
    typingEvent["event"] = "typing";
    typingEvent["userId"] = userId->toStdString();
    typingEvent["chatId"] = chatId->toStdString();
    typingEvent["isTyping"] = typing;
    emit peerPresenceChanged(typingEvent);
  } else if (event == QStringLiteral("message_status_changed")) {
    co_await chats.applyMessageStatusChanged(payload);
    if (!*alive) co_return;
    const std::optional<QString> chatId = optionalMember(payload, "chatId");
    emit chatSynced(chatId);
  } else if (event == QStringLiteral("message_deleted_for_all")) {
    const QString chatId = memberText(payload, "chatId");
    co_await chats.applyMessageDeletedForAll(chatId, memberText(payload, "messageId"));
    if (*alive) _emitChatSynced(chatId);
  } else if (event == QStringLiteral("crypto.peer_identity_rotated")) {
    co_await applyPeerIdentityRotated(payload);
    if (!*alive) co_return;
    emit chatSynced(optionalMember(payload, "chatId"));
  } else if (event == QStringLiteral("chat_cleared")) {
    const QString chatId = memberText(payload, "chatId");
    // Without a chat id nothing is cleared, but the change is still announced.
    if (!chatId.isEmpty()) co_await chats.applyChatClearedFromRemote(chatId);
    if (*alive) _emitChatSynced(chatId);
  } else {
    // The kind sits on the frame itself, not in the payload. Every event not named above passes
    // through the cloud database first, so the notifier and the signals below run only after it
    // has finished.
    co_await cloudDatabase().handleRealtimeSync(memberText(frame, "kind"), payload);
    if (!*alive) co_return;
    const std::optional<QString> chatId = optionalMember(payload, "chatId");
    const std::optional<QString> messageId = optionalMember(payload, "messageId");
    if (event == QStringLiteral("new_message")) {
      co_await incomingMessageNotifier().onRealtimeNewMessage(chatId.value_or(QString()),
                                                              messageId.value_or(QString()));
    } else if (event == QStringLiteral("message_updated")) {
      if (chatId && !chatId->isEmpty()) co_await chats.applyServerReactions(*chatId, payload);
      if (!*alive) co_return;
      // A single-message signal needs both ids; with either missing, nothing is emitted.
      if (chatId && !chatId->isEmpty() && messageId && !messageId->isEmpty())
        emit chatMessageSync(ChatMessageSyncEvent{*chatId, QStringList{*messageId}});
    } else {
      emit chatSynced(chatId);
    }
  }
}

QCoro::Task<> AppServices::applyPeerIdentityRotated(Json payload) {
  const QString peerUserId = memberText(payload, "peerUserId");
  const QString peerDeviceId = memberText(payload, "peerDeviceId");
  // Both ids are needed to say whose key changed on which device, so an incomplete event changes
  // nothing.
  if (peerUserId.isEmpty() || peerDeviceId.isEmpty()) co_return;
  const std::shared_ptr<bool> alive = _alive;
  co_await chatCryptoService().applyPeerIdentityRotated(optionalMember(payload, "identityKeyPublic"),
                                                        peerDeviceId, peerUserId);
  if (!*alive) co_return;
  // Runs after the new identity has been applied, so the repair works with the rotated key and not
  // the old one.
  co_await chatsRepository().repairInboundDecryption(optionalMember(payload, "chatId"), peerUserId);
}

}  // namespace lumex
