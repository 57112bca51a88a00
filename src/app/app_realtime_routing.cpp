// The realtime connection and the dispatch of its frames.

#include "app/app_realtime_routing.h"

#include "app/app_log.h"
#include "app/app_service_set.h"
#include "app/app_services.h"
#include "app/app_session_lifecycle.h"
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
#include "platform/log.h"

namespace lumex {

namespace {

// The pre-key check that a reconnection during a call puts off.
constexpr std::chrono::milliseconds preKeyCheckDelayInCall = std::chrono::seconds(8);

// Reads a text member that may be missing. A payload that is no object, an absent key and a JSON
// null give the same nullopt, so {"chatId": null} reads like {}.
std::optional<QString> optionalTextMember(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || object.at(key).is_null()) return std::nullopt;
  return textForm(object.at(key));
}

// The updated case leaves the switch by break and shares the last return, so a value outside the
// named cases counts as updated too.
GroupServerChange serverChange(realtime::GroupChange change) {
  switch (change) {
    case realtime::GroupChange::created:
      return GroupServerChange::created;
    case realtime::GroupChange::memberJoined:
      return GroupServerChange::memberJoined;
    case realtime::GroupChange::memberLeft:
      return GroupServerChange::memberLeft;
    case realtime::GroupChange::memberKicked:
      return GroupServerChange::memberKicked;
    case realtime::GroupChange::updated:
      break;
  }
  return GroupServerChange::updated;
}

}  // namespace

// Stores references alone, so the four objects passed in have to outlive this one.
AppRealtimeRouting::AppRealtimeRouting(AppServices& app, AppServiceSet& services,
                                       AppSessionLifecycle& session, const Lifetime& lifetime)
    : _app(app), _s(services), _session(session), _lifetime(lifetime) {}

// The subscription's context object is _app while its lambda captures this, so Qt would not cut it
// when this object dies. Without the disconnect a late frame would run on a destroyed object.
AppRealtimeRouting::~AppRealtimeRouting() { stopListening(); }

// Cuts the signal and leaves the client running. Disconnecting an empty or already cut handle does
// nothing, so the call can be repeated.
void AppRealtimeRouting::stopListening() { QObject::disconnect(_realtimeSubscription); }

// With no client the frame is dropped, not kept for a later connection.
void AppRealtimeRouting::sendCallFrame(const Json& frame) {
  if (_realtime) _realtime->enqueue(frame);
}

// ---- The sync engine ----

void AppRealtimeRouting::ensureCloudCallbacks() {
  // The flag is set after the attachment, so an attachment that throws is tried again by the next
  // caller.
  if (_cloudCallbacksReady) return;
  _s.chatsRepository().attachSyncEngine();
  _cloudCallbacksReady = true;
}

QCoro::Task<> AppRealtimeRouting::syncChatsPull() {
  ensureCloudCallbacks();
  co_await _s.cloudDatabase().syncChatsPull();
}

// ---- The connection ----

QCoro::Task<> AppRealtimeRouting::startRealtimeIfLoggedIn(bool force) {
  // Other code can run at every co_await below, and this object may be gone when the coroutine
  // resumes. The guard is a local, so it can be asked without touching a member, and it is checked
  // before members are used again.
  const auto alive = _lifetime.guard();
  ensureCloudCallbacks();
  if (!_s.environment().useRemoteApi) co_return;
  const bool signedIn = co_await _s.authSessionRepository().isLoggedIn();
  if (!signedIn) co_return;
  if (!alive) co_return;
  // During a call a forced start becomes an ordinary one, so a working connection is not torn down
  // under the call's signalling.
  if (force && _s.callsService().hasActiveCall()) force = false;
  // An existing client is tried before it is replaced: if connected there is nothing to do,
  // otherwise it reconnects in place, and a new one is built if it is still down. A forced start
  // goes straight to the replacement.
  if (!force && _realtime) {
    if (_realtime->isConnected()) co_return;
    // The copy holds the client through the wait, during which stopRealtime may empty _realtime.
    const std::shared_ptr<RealtimeClient> client = _realtime;
    co_await client->reconnectNow();
    if (!alive) co_return;
    if (client->isConnected()) co_return;
  }
  // The false keeps the registered push token, since the account stays signed in across a restart.
  co_await stopRealtime(false);
  if (!alive) co_return;

  AuthSessionRepository& sessions = _s.authSessionRepository();
  // The client gets a function instead of a token, so the token is read when the client asks for
  // it and not fixed at this moment.
  AccessTokenSource tokens = [&sessions]() { return sessions.readAccessToken(); };
  // The last reference may go while the client is still inside one of its own signals, so the
  // deleter leaves the deletion to Qt's event loop.
  std::shared_ptr<RealtimeClient> client(
      new RealtimeClient(_s.environment().apiBaseUrl, std::move(tokens), *_s.environment().clock),
      [](RealtimeClient* dead) { dead->deleteLater(); });
  _realtime = client;
  // Listening before the socket opens: the server speaks first ("connected"
  // comes as soon as it accepts), while the online report is still on its
  // way. Frames of a client that was replaced meanwhile are not handled.
  RealtimeClient* listened = client.get();
  QObject::disconnect(_realtimeSubscription);
  _realtimeSubscription = QObject::connect(
      listened, &RealtimeClient::received, &_app, [this, listened](const realtime::Event& event) {
        if (_realtime.get() != listened) return;
        // Runs on by itself: it catches and logs every failure of its own.
        fireAndForget(lumexAppLog(), "handle a realtime frame", handleRealtimeEvent(event));
      });
  co_await client->start();
  if (!alive) co_return;
  co_await reportSelfOnline(true);
}

// A caller that signs out has to run this before the session goes, because reportSelfOnline sends
// nothing once isLoggedIn is false.
QCoro::Task<> AppRealtimeRouting::stopRealtime(bool clearPushToken) {
  const auto alive = _lifetime.guard();
  if (clearPushToken) co_await _s.pushNotificationService().clearRegisteredToken();
  if (!alive) co_return;
  co_await reportSelfOnline(false);
  if (!alive) co_return;
  QObject::disconnect(_realtimeSubscription);
  _realtimeSubscription = {};
  // The member is emptied before the wait, so code that runs during stop() finds no client; the
  // local keeps the old one alive until it has stopped.
  const std::shared_ptr<RealtimeClient> client = std::move(_realtime);
  _realtime.reset();
  if (client) co_await client->stop();
}

// A failed report is logged and goes no further, so starting and stopping the connection carry on
// without it.
QCoro::Task<> AppRealtimeRouting::reportSelfOnline(bool online) {
  try {
    const bool signedIn = co_await _s.authSessionRepository().isLoggedIn();
    if (!signedIn) co_return;
    co_await _s.korvoApi().setOnlinePresence(online);
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "report online presence", std::current_exception());
  }
}

// Brings up the connection a call needs and answers whether it is there. The steps grow stronger:
// the existing connection, a start or reconnect, a first wait, then a second attempt that depends
// on whether a call is running. In a call the two waits allow 30 + 15 = 45 seconds, besides the
// reconnects.
QCoro::Task<bool> AppRealtimeRouting::ensureSignalingForCalls() {
  const auto alive = _lifetime.guard();
  const bool signedIn = co_await _s.authSessionRepository().isLoggedIn();
  if (!signedIn) co_return false;
  if (!alive) co_return false;
  if (_realtime && _realtime->isConnected()) co_return true;
  // Read once, so the length of the first wait and the kind of second attempt agree even if the
  // call ends in between.
  const bool inCall = _s.callsService().hasActiveCall();

  if (!_realtime) {
    co_await startRealtimeIfLoggedIn(false);
  } else {
    const std::shared_ptr<RealtimeClient> client = _realtime;
    co_await client->reconnectNow();
  }
  // The start can return without a client, for instance when useRemoteApi is off, so the pointer
  // is checked along with the guard.
  if (!alive || !_realtime) co_return false;
  if (_realtime->isConnected()) co_return true;

  std::shared_ptr<RealtimeClient> client = _realtime;
  const std::chrono::milliseconds firstWait = inCall ? std::chrono::seconds(30) : std::chrono::seconds(20);
  const bool connectedFirst = co_await client->waitForConnection(firstWait);
  if (connectedFirst) co_return true;
  if (!alive) co_return false;

  // With a call running the client is not replaced, just asked to reconnect again. _realtime is
  // read anew after the waits because it may have been swapped or emptied meanwhile.
  if (inCall) {
    if (!_realtime) co_return false;
    client = _realtime;
    co_await client->reconnectNow();
    if (!alive || !_realtime) co_return false;
    if (_realtime->isConnected()) co_return true;
    client = _realtime;
    const bool connected = co_await client->waitForConnection(std::chrono::seconds(15));
    co_return connected;
  }
  // Without a call the client may be dropped for a new one. A call that began during the first
  // wait is still respected, as startRealtimeIfLoggedIn then takes back the force.
  co_await startRealtimeIfLoggedIn(true);
  if (!alive || !_realtime) co_return false;
  if (_realtime->isConnected()) co_return true;
  client = _realtime;
  const bool connected = co_await client->waitForConnection();
  co_return connected;
}

// ---- Frames ----
//
// Each frame is decoded once (core/realtime) and each kind goes to the one
// service that owns it; what screens hear of it are the registry's typed
// signals.

QCoro::Task<> AppRealtimeRouting::handleRealtimeFrame(Json frame) {
  std::optional<realtime::Event> event = realtime::decodeFrame(frame);
  if (!event) co_return;
  co_await handleRealtimeEvent(std::move(*event));
}

QCoro::Task<> AppRealtimeRouting::handleRealtimeEvent(realtime::Event event) {
  // A frame whose handling fails is dropped, with a line in the log; later
  // frames still run.
  try {
    // std::visit picks the _onRealtime overload by the type the variant holds, so a new event kind
    // does not compile until an overload takes it. The kind is moved into the handler's by-value
    // parameter, which stays valid across the handler's waits.
    QCoro::Task<> handling = std::visit([this](auto& kind) { return _onRealtime(std::move(kind)); }, event);
    co_await std::move(handling);
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "handle a realtime frame", std::current_exception());
  }
}

// After the heavy start-up this handler does the pre-key check and the chat pull itself; before
// that it tells the session and leaves both out. The two ways meet again at the calls service and
// the call log.
QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::Connected) {
  const auto alive = _lifetime.guard();
  if (_session.heavyStartupDone()) {
    if (_s.callsService().hasActiveCall()) {
      // After 8 seconds the timer looks again: a call still running makes it give up without
      // setting another timer, and the next Connected event decides afresh.
      _deferredPreKeyCheck = _s.environment().clock->startTimer(preKeyCheckDelayInCall, &_app, [this]() {
        if (_s.callsService().hasActiveCall()) return;
        fireAndForget(lumexAppLog(), "check own pre-keys", _session.ensureOwnPreKeysRegistered());
      });
    } else {
      fireAndForget(lumexAppLog(), "check own pre-keys", _session.ensureOwnPreKeysRegistered());
    }
    co_await _s.cloudDatabase().syncChatsPull();
    if (!alive) co_return;
    emit _app.chatSynced(std::nullopt);
  } else {
    _session.realtimeConnectedDuringStartup();
  }
  _s.callsService().onWsReconnected();
  fireAndForget(lumexAppLog(), "refresh the call log", _refreshCallLog());
}

QCoro::Task<> AppRealtimeRouting::_refreshCallLog() {
  const auto alive = _lifetime.guard();
  co_await _s.callsHistoryRepository().syncGlobal();
  if (!alive) co_return;
  // The open thread shows its chat's calls among the messages: it reads
  // them again (the list follows the previews the log set).
  const std::optional<QString> open = _s.incomingMessageNotifier().foregroundChatId;
  // The open thread is signalled just when its chat has cached calls; with none there is nothing
  // from the log to show in it.
  if (open && !open->isEmpty() && !_s.callsHistoryRepository().cachedForChat(*open).isEmpty())
    emit _app.chatSynced(*open);
}

QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::Security event) {
  if (event.event == QLatin1String("device_revoked")) {
    const std::optional<QString> ownDeviceId = co_await _s.authSessionRepository().readDeviceId();
    // The empty check keeps a device with an empty stored id from matching a frame whose id is
    // empty too, which would sign it out. Another device's revocation goes on to the list refresh.
    if (ownDeviceId && !ownDeviceId->isEmpty() && *ownDeviceId == event.deviceId) {
      co_await _app.signOutBecauseDeviceRevoked();
      co_return;
    }
    fireAndForget(lumexAppLog(), "refresh the device list", _s.accountRepository().refreshDevices());
  } else if (event.event == QLatin1String("new_device")) {
    fireAndForget(lumexAppLog(), "refresh the device list", _s.accountRepository().refreshDevices());
    co_await _s.pushNotificationService().presentNewDeviceLogin(event.frame);
  } else if (event.event == QLatin1String("login_code")) {
    co_await _s.pushNotificationService().presentLoginCode(event.frame);
  }
}

QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::Call event) {
  CallsService& calls = _s.callsService();
  // With no active call an incoming-call notice may still be up, and these four events take it
  // down by its id. The frame reaches handleCallEvent in either case.
  if (!event.callId.isEmpty() && !calls.hasActiveCall() &&
      (event.event == QLatin1String("ended") || event.event == QLatin1String("hangup") ||
       event.event == QLatin1String("reject") || event.event == QLatin1String("busy"))) {
    fireAndForget(lumexAppLog(), "dismiss an ended call", _app.dismissStaleIncomingCall(event.callId));
  }
  calls.syncForegroundChat(_s.incomingMessageNotifier().foregroundChatId);
  co_await calls.handleCallEvent(event.frame);
}

QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::NewMessage event) {
  const auto alive = _lifetime.guard();
  // The sync comes first because the notifier receives two ids and no content. A sync that throws
  // ends the handler without a notice.
  co_await _s.cloudDatabase().handleRealtimeSync(event);
  if (!alive) co_return;
  co_await _s.incomingMessageNotifier().onRealtimeNewMessage(event.chatId, event.messageId);
}

// Two ids gate the later steps: an update without a chat id ends after the sync, and one without a
// message id has its reactions applied but sends no signal.
QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::MessageUpdated event) {
  const auto alive = _lifetime.guard();
  co_await _s.cloudDatabase().handleRealtimeSync(event);
  if (!alive || event.chatId.isEmpty()) co_return;
  co_await _s.chatsRepository().applyServerReactions(event.chatId, event.payload);
  if (!alive || event.messageId.isEmpty()) co_return;
  emit _app.chatMessageSync(ChatMessageSyncEvent{event.chatId, QStringList{event.messageId}});
}

QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::MessageStatusChanged event) {
  const auto alive = _lifetime.guard();
  co_await _s.chatsRepository().applyMessageStatusChanged(event.payload);
  if (!alive) co_return;
  emit _app.chatSynced(event.chatId);
}

QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::MessageDeletedForAll event) {
  const auto alive = _lifetime.guard();
  co_await _s.chatsRepository().applyMessageDeletedForAll(event.chatId, event.messageId);
  if (!alive) co_return;
  _emitChatSynced(event.chatId);
}

QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::ChatCleared event) {
  const auto alive = _lifetime.guard();
  // Without a chat id nothing is cleared, yet the signal still goes out, as a general refresh.
  if (!event.chatId.isEmpty()) co_await _s.chatsRepository().applyChatClearedFromRemote(event.chatId);
  if (!alive) co_return;
  _emitChatSynced(event.chatId);
}

QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::Typing event) {
  ChatsRepository& chats = _s.chatsRepository();
  if (event.userId == chats.ownId()) co_return;
  // The repository is updated before the signal, so a listener that reads it on
  // peerPresenceChanged finds the new state.
  chats.applyPeerTyping(event.chatId, event.isTyping, event.timeoutMs);
  PeerPresenceEvent typing;
  typing.userId = event.userId;
  typing.chatId = event.chatId;
  typing.isTypingEvent = true;
  typing.isTyping = event.isTyping;
  emit _app.peerPresenceChanged(typing);
}

QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::Presence event) {
  // The last-seen time goes out in two forms: parsed for the repository, and as received in the
  // signal.
  _s.chatsRepository().applyPeerPresence(event.chatId, event.isOnline, parseUtcIso(event.lastSeenAt));
  PeerPresenceEvent presence;
  presence.userId = event.userId;
  presence.chatId = event.chatId;
  presence.isOnline = event.isOnline;
  presence.lastSeenAt = event.lastSeenAt;
  emit _app.peerPresenceChanged(presence);
  co_return;
}

QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::PeerIdentityRotated event) {
  const auto alive = _lifetime.guard();
  // An empty user or device id makes this return early, and the signal below still follows.
  co_await _applyPeerIdentityRotated(event.peerUserId, event.peerDeviceId, event.identityKeyPublic,
                                     event.chatId);
  if (!alive) co_return;
  emit _app.chatSynced(event.chatId);
}

QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::StoriesChanged) {
  // The stories' owners reload them: the chat list's strip and the
  // "Статусы" page sync with the server on this signal.
  emit _app.storiesChanged();
  co_return;
}

QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::GroupChanged event) {
  const auto alive = _lifetime.guard();
  // Leaving and being kicked count just for this account's own id; memberKicked for another user
  // goes on to the ordinary update below.
  const bool selfGone = (event.change == realtime::GroupChange::memberLeft ||
                         event.change == realtime::GroupChange::memberKicked) &&
                        event.userId == _s.chatsRepository().ownId();
  if (selfGone) {
    // This account left on another of its devices: the chat leaves here too.
    co_await _s.chatsRepository().applyRemovedFromGroup(event.chatId);
    if (!alive) co_return;
    emit _app.chatSynced(event.chatId);
    // Ending here keeps the sync below from being asked for a chat that was just removed.
    co_return;
  }
  co_await _s.chatsRepository().applyGroupChangeFromServer(event.chatId, serverChange(event.change));
  if (!alive) co_return;
  // A chat new to this device (created with it, or joined again) comes
  // with its messages.
  co_await _s.cloudDatabase().handleRealtimeSync(event);
  if (!alive) co_return;
  emit _app.chatSynced(event.chatId);
}

// No user id is compared here, unlike in GroupChanged: the event itself is taken to mean this
// account.
QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::KickedFromGroup event) {
  const auto alive = _lifetime.guard();
  co_await _s.chatsRepository().applyRemovedFromGroup(event.chatId);
  if (!alive) co_return;
  emit _app.chatSynced(event.chatId);
}

QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::ProfileUpdated event) {
  const auto alive = _lifetime.guard();
  // Chat titles and avatars of this user come with the server's chat list;
  // an open profile follows the event itself even when the pull fails.
  try {
    co_await _s.cloudDatabase().syncChatsPull();
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "pull chats after a profile change", std::current_exception());
  }
  if (!alive) co_return;
  emit _app.chatSynced(std::nullopt);
  PeerProfileEvent profile;
  profile.userId = event.userId;
  profile.displayName = event.displayName.value_or(QString());
  profile.avatarUrl = event.avatarUrl.value_or(QString());
  emit _app.peerProfileChanged(profile);
}

QCoro::Task<> AppRealtimeRouting::_onRealtime(realtime::OtherSync event) {
  const auto alive = _lifetime.guard();
  co_await _s.cloudDatabase().handleRealtimeSync(event);
  if (!alive) co_return;
  emit _app.chatSynced(event.chatId);
}

// The same work for a raw payload. A missing user or device id becomes an empty string and so
// meets the early return of the private method, while the other two members may stay nullopt.
QCoro::Task<> AppRealtimeRouting::applyPeerIdentityRotated(Json payload) {
  co_await _applyPeerIdentityRotated(
      textOr(payload, "peerUserId", QString()), textOr(payload, "peerDeviceId", QString()),
      optionalTextMember(payload, "identityKeyPublic"), optionalTextMember(payload, "chatId"));
}

QCoro::Task<> AppRealtimeRouting::_applyPeerIdentityRotated(QString peerUserId, QString peerDeviceId,
                                                            std::optional<QString> identityKeyPublic,
                                                            std::optional<QString> chatId) {
  if (peerUserId.isEmpty() || peerDeviceId.isEmpty()) co_return;
  const auto alive = _lifetime.guard();
  // The new identity goes in before the repair, so the repair works with it and not with the one
  // it replaces.
  co_await _s.chatCryptoService().applyPeerIdentityRotated(identityKeyPublic, peerDeviceId, peerUserId);
  if (!alive) co_return;
  co_await _s.chatsRepository().repairInboundDecryption(chatId, peerUserId);
}

// An empty id becomes nullopt, the form used for no particular chat, so listeners are not sent to
// a chat with an empty id; "c1" goes through unchanged.
void AppRealtimeRouting::_emitChatSynced(const QString& chatId) {
  if (chatId.isEmpty()) {
    emit _app.chatSynced(std::nullopt);
  } else {
    emit _app.chatSynced(chatId);
  }
}

}  // namespace lumex
