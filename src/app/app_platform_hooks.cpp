// The hooks installed after the first frame, the alert dialogs, and the
// calls and chat openings the screens start.

#include "app/app_platform_hooks.h"

#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>

#include "app/app_log.h"
#include "app/app_service_set.h"
#include "app/app_services.h"
#include "app/registry_navigator.h"
#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "core/errors/state_error.h"
#include "core/time/date_texts.h"
#include "core/ui/user_facing_error.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/calls/data/calls_history_repository.h"
#include "features/calls/data/calls_service.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/notifications/incoming_message_notifier.h"
#include "features/notifications/notification_texts.h"
#include "features/notifications/push_notification_service.h"
#include "features/notifications/push_settings_repository.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace lumex {

namespace {

// The empty default lets callers test isEmpty() and have no separate case for a text that was not
// given.
QString memberText(const Json& object, const char* key) { return textOr(object, key, QString()); }

// A value that is not an object, an absent key and an explicit null all come out as nullopt, so
// callers have one case for "not given". An empty string counts as given and goes through
// textForm.
std::optional<QString> optionalMember(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || object.at(key).is_null()) return std::nullopt;
  return textForm(object.at(key));
}

// The title of a local chat, none when it is not stored.
QCoro::Task<std::optional<QString>> storedChatTitle(LocalChatsDatabase& localDb, QString chatId) {
  // Reads the whole list and scans it, and the first record with the id wins. A chat stored
  // without a title answers nullopt too, so the caller cannot tell it from a chat that is not
  // stored.
  const QList<LocalChatRecord> chats = co_await localDb.listChats();
  for (const LocalChatRecord& chat : chats) {
    if (chat.id == chatId) {
      std::optional<QString> title = chat.title;
      co_return title;
    }
  }
  co_return std::nullopt;
}

// Wraps the send as a plain Task<>, the form the push hook returns. The texts are taken by value
// because the coroutine's frame must hold them across the await.
QCoro::Task<> sendTextReply(ChatsRepository& chats, QString chatId, QString text) {
  co_await chats.sendTextMessage(chatId, text);
}

}  // namespace

// Keeps references only: the services and the lifetime must outlive this object.
AppPlatformHooks::AppPlatformHooks(AppServices& app, AppServiceSet& services, const Lifetime& lifetime)
    : _app(app), _s(services), _lifetime(lifetime) {}

// The lambdas capture this object, and the call service holds them for as long as it likes.
// openCallUi and send test the guard first, so after the lifetime ends they do nothing.
CallsServiceHooks AppPlatformHooks::callsServiceHooks() {
  const Lifetime::Guard alive = _lifetime.guard();
  CallsServiceHooks hooks;
  hooks.openCallUi = [this, alive](ActiveCallInfo call, CallPhase phase) {
    if (alive) openCallUi(call, phase);
  };
  hooks.ensureSignalingForCalls = [this]() { return _app.ensureSignalingForCalls(); };
  hooks.onCallLogUpdated = [this](QString chatId) { return _onCallLogUpdated(std::move(chatId)); };
  hooks.isIncomingCallAllowed = [this](QString userId) {
    return _s.callSettingsRepository().isIncomingCallAllowed(std::move(userId));
  };
  hooks.endNativeIncomingCall = [this](QString callId) { return _endNativeIncomingCall(std::move(callId)); };
  hooks.onNativeCallConnected = [this](QString callId) { return _onNativeCallConnected(std::move(callId)); };
  hooks.dismissStaleIncomingCall = [this](QString callId) {
    return dismissStaleIncomingCall(std::move(callId));
  };
  hooks.onMissedIncomingCall = [this](Json data) { return onMissedIncomingCall(std::move(data)); };
  hooks.send = [this, alive](Json frame) {
    if (alive) _app.sendCallFrame(frame);
  };
  return hooks;
}

// ---- The window ----

void AppPlatformHooks::onAppForegroundChanged(bool resumed) {
  // Stored before the tasks start, so whatever they set off already reads the new state through
  // appInFront().
  _appInFront = resumed;
  // Neither is awaited; a failure leaves a line in the log.
  if (resumed) fireAndForget(lumexAppLog(), "resume after the background", _app.resumeAfterBackground());
  // Presence is reported in both directions, while the resume above runs only when the window
  // comes to the front.
  fireAndForget(lumexAppLog(), "report online presence", _app.reportSelfOnline(resumed));
}

// ---- Login-code and new-device dialogs ----

QCoro::Task<bool> AppPlatformHooks::presentLoginCodeDialog(Json data) {
  // Answers false without a dialog when the code has the wrong form, is no longer fresh or no
  // screen is mounted. Otherwise the answer is the navigator's.
  const QString code = memberText(data, "code").trimmed();
  const std::optional<QString> expiresAt = optionalMember(data, "expiresAt");
  // One reading of the clock serves both the freshness test and the minutes in the text, so the
  // two cannot disagree.
  const QDateTime now = _s.environment().clock->nowUtc();
  if (!LoginCodeAlert::looksLikeCode(code) || !LoginCodeAlert::isFresh(expiresAt, now)) co_return false;
  if (!_s.navigator().hasMountedScreen()) co_return false;
  const QString fallback = LoginCodeAlert::bodyFor(code, LoginCodeAlert::minutesLeft(expiresAt, now));
  const QString text = userFacingText(memberText(data, "body").trimmed(), fallback);
  const bool shown = co_await _s.navigator().showLoginCodeDialog(text, code);
  co_return shown;
}

QCoro::Task<bool> AppPlatformHooks::presentDeviceLoginDialog(Json data) {
  // Only the device id is required, since dismissing the notice later needs it. A missing name
  // just reaches bodyFor as nullopt.
  const QString deviceId = memberText(data, "deviceId");
  if (deviceId.isEmpty() || !_s.navigator().hasMountedScreen()) co_return false;
  const QString text = userFacingText(memberText(data, "body").trimmed(),
                                      DeviceLoginAlert::bodyFor(optionalMember(data, "deviceName")));
  const Lifetime::Guard alive = _lifetime.guard();
  // May run long after this coroutine has finished, so it holds its own copy of the id and tests
  // the guard before touching a member. The dismissal is not awaited: the feedback appears at
  // once, and a failed dismissal is only logged.
  auto onResult = [this, alive, deviceId](QString message) {
    if (!alive) return;
    fireAndForget(lumexAppLog(), "dismiss the new-device notice",
                  _s.pushNotificationService().dismissDeviceLoginNotification(deviceId));
    showDeviceLoginFeedback(message);
  };
  // The revoke callback carries its own copy of the alert, as the parameter goes away with the
  // coroutine's frame.
  const Json alert = data;
  auto revoke = [this, alert]() { return _s.pushNotificationService().revokeNewDeviceFromAlert(alert); };
  const bool shown = co_await _s.navigator().showDeviceLoginDialog(text, deviceId, onResult, revoke);
  co_return shown;
}

// With no screen mounted the message is dropped, not kept for later.
void AppPlatformHooks::showDeviceLoginFeedback(const QString& message) {
  if (_s.navigator().hasMountedScreen()) _s.navigator().showSnackBar(message);
}

// ---- Installed after the first frame ----

QCoro::Task<> AppPlatformHooks::initializePush() {
  const auto alive = _lifetime.guard();
  PushNotificationService& push = _s.pushNotificationService();
  // The hooks are set before push.initialize() is awaited below, so a notice handled during the
  // start already finds them. Running this again simply replaces them.
  push.hasActiveCall = [this]() { return _s.callsService().hasActiveCall(); };
  push.isCallStillRingingOnServer = [this](QString callId) {
    return isCallStillRingingOnServer(std::move(callId));
  };
  push.presentPendingIncomingFromPush = [this](Json data) -> QCoro::Task<> {
    // A call saved by a push message; none is ever saved on this platform.
    Q_UNUSED(data);
    co_await _app.ensureSignalingForCalls();
  };
  push.openChatFromPushNotification = [this](QString chatId, QString title) {
    return openChatFromPushNotification(std::move(chatId), std::move(title), true);
  };
  push.markChatAsRead = [this](QString chatId) {
    return _s.chatsRepository().markChatAsRead(std::move(chatId));
  };
  push.muteChat = [this](QString chatId) { return _s.chatsRepository().muteChat(std::move(chatId)); };
  push.sendTextReply = [this](QString chatId, QString text) {
    return sendTextReply(_s.chatsRepository(), std::move(chatId), std::move(text));
  };
  push.presentDeviceLoginDialog = [this](Json data) { return presentDeviceLoginDialog(std::move(data)); };
  push.presentLoginCodeDialog = [this](Json data) { return presentLoginCodeDialog(std::move(data)); };
  push.showDeviceLoginFeedback = [this](QString message) { showDeviceLoginFeedback(message); };
  push.isAppInFront = [this]() { return appInFront(); };
  push.answerIncomingCall = [this](QString callId, bool accept) {
    return answerIncomingCallFromNotification(std::move(callId), accept);
  };

  const Lifetime::Guard weak = _lifetime.guard();
  // This hook is a static member, shared by the whole process, so it can be called after this
  // object is gone. The guard turns such a call into nothing.
  ApiClient::onDeviceRevoked = [this, weak]() {
    if (!weak) return;
    fireAndForget(lumexAppLog(), "sign out a revoked device", _app.signOutBecauseDeviceRevoked());
  };

  IncomingMessageNotifier& notifier = _s.incomingMessageNotifier();
  // The reference capture is bound to the push service itself, not to the local name, so it stays
  // good after this coroutine's frame is destroyed.
  notifier.showNewMessageNotification = [&push](QString chatId, QString messageId,
                                                std::optional<QString> title,
                                                std::optional<QString> preview) {
    return push.showNewMessageNotification(std::move(chatId), std::move(messageId), std::move(title),
                                           std::move(preview));
  };
  notifier.isAppInFront = [this]() { return appInFront(); };
  notifier.showBanner = [this](QString title, QString body, std::function<void()> onTap) {
    _s.navigator().showMessageBanner(title, body, std::move(onTap));
  };
  notifier.playSound = [this]() { return _s.navigator().playMessageSound(); };
  notifier.openChatFromPushNotification = [this](QString chatId, QString title) {
    return openChatFromPushNotification(std::move(chatId), std::move(title), true);
  };

  // A failed start is logged and the code goes on, so the phase connection below is made in that
  // case too.
  try {
    co_await push.initialize();
  } catch (const std::exception&) {
    // Without a notification service the app works on and tells the user nothing.
    logCaught(lumexAppLog(), "start desktop notifications", std::current_exception());
  }
  if (!alive) co_return;
  // Keeps the connection single: a second one would dismiss the notice twice for each phase
  // change. The flag is tested and set with no await between, so overlapping runs also connect
  // once. With _app as the context object, the connection ends when _app is destroyed.
  if (!_pushInitialized) {
    _pushInitialized = true;
    QObject::connect(&_s.callsService(), &CallsService::phaseChanged, &_app,
                     [this](CallPhase phase) { _onCallPhaseForPush(phase); });
  }
}

void AppPlatformHooks::_onCallPhaseForPush(CallPhase phase) {
  // Only the phases in which no call is left take the notice away. If the service has already let
  // go of the call, the dismissal gets nullopt as its id.
  if (phase != CallPhase::idle && phase != CallPhase::ended) return;
  std::optional<QString> callId;
  if (const std::optional<ActiveCallInfo> call = _s.callsService().activeCall()) callId = call->callId;
  fireAndForget(lumexAppLog(), "dismiss the ringing call notice",
                _s.pushNotificationService().dismissIncomingCallUi(callId));
}

QCoro::Task<> AppPlatformHooks::openChatFromPushNotification(QString chatId, QString title,
                                                             bool focusComposer) {
  // Opens the chat at once when the user is signed in and a navigator exists. In the other cases
  // the request is persisted with its title through the push service, whose pending openings
  // syncCallkitAfterStartup has processed.
  if (chatId.isEmpty()) co_return;
  const auto alive = _lifetime.guard();
  QString shownTitle = title.trimmed();
  if (shownTitle.isEmpty()) shownTitle = QStringLiteral("Чат");
  const bool signedIn = co_await _s.authSessionRepository().isLoggedIn();
  if (!signedIn) {
    co_await _s.pushNotificationService().persistPendingChatOpen(chatId, shownTitle);
    co_return;
  }
  co_await _app.startRealtimeIfLoggedIn(false);
  if (!alive) co_return;
  try {
    const std::optional<QString> stored = co_await storedChatTitle(_s.localChatsDatabase(), chatId);
    // A stored title beats the one from the notice unless it is blank. With "Anna" in the notice,
    // a stored "Anna P" is shown, but a stored "  " leaves "Anna". The trim is only for the test;
    // the stored text is shown as it is.
    if (stored && !stored->trimmed().isEmpty()) shownTitle = *stored;
  } catch (const std::exception&) {
    // The title the notice carried stands.
    logCaught(lumexAppLog(), "read a stored chat title", std::current_exception());
  }
  if (!alive) co_return;
  // Looked up only now, after the awaits, because the navigator may have come or gone meanwhile.
  if (_s.navigator().hasNavigator()) {
    _s.navigator().openChat(chatId, focusComposer, shownTitle);
  } else {
    co_await _s.pushNotificationService().persistPendingChatOpen(chatId, shownTitle);
  }
}

QCoro::Task<> AppPlatformHooks::syncCallkitAfterStartup() {
  PushNotificationService& push = _s.pushNotificationService();
  // The steps run strictly one after another. An exception from one skips those after it and
  // reaches whoever awaits this task.
  co_await push.processPendingNotificationActions();
  co_await push.processPendingChatOpen();
  co_await push.processPendingDeviceLogin();
  co_await push.processPendingLoginCode();
}

// ---- Calls ----

QCoro::Task<> AppPlatformHooks::_onCallLogUpdated(QString chatId) {
  const auto alive = _lifetime.guard();
  // The signal goes out only after the sync has finished, so its listeners find the history
  // already updated. A sync that throws emits nothing.
  co_await _s.callsHistoryRepository().syncChat(chatId);
  if (!alive) co_return;
  emit _app.chatSynced(chatId);
}

QCoro::Task<> AppPlatformHooks::startCallForChat(QString chatId, QString peerName, bool video) {
  const auto alive = _lifetime.guard();
  const bool ready = co_await _app.ensureSignalingForCalls();
  // Tested before the readiness answer: if the object went away during the wait, the task ends
  // quietly instead of reporting a connection error.
  if (!alive) co_return;
  if (!ready) throw StateError(QStringLiteral("Нет соединения для звонка. Проверьте интернет и повторите."));
  co_await _s.callsService().startOutgoingCall(chatId, peerName, video);
}

QCoro::Task<QString> AppPlatformHooks::openDirectChatForContact(QString displayName, QString phone) {
  Q_UNUSED(displayName);
  // The phone alone decides which chat is opened. An answer without an id becomes a StateError, so
  // callers never receive an empty chat id.
  const Json chat = co_await _s.korvoApi().createDirectChat(phone);
  const QString chatId = textOr(chat, "id", QString());
  if (chatId.isEmpty()) throw StateError(QStringLiteral("chat_not_found"));
  co_return chatId;
}

QCoro::Task<> AppPlatformHooks::startCallForContact(QString displayName, QString phone) {
  const QString chatId = co_await openDirectChatForContact(displayName, phone);
  // Contacts are called with voice only. An exception from either step passes to the caller, and
  // no call is started if the chat could not be opened.
  co_await startCallForChat(chatId, displayName, false);
}

QCoro::Task<> AppPlatformHooks::answerIncomingCallFromNotification(QString callId, bool accept) {
  // The order of the tests matters: activeCall() is checked for a value before its id is read.
  // While call "c2" rings, a press on the notice of "c1" fails the id comparison and changes
  // nothing.
  CallsService& calls = _s.callsService();
  // Only the call that rings now: a notice left from an earlier call does
  // nothing.
  if (calls.phase() != CallPhase::incoming || !calls.activeCall() || calls.activeCall()->callId != callId)
    co_return;
  if (accept) {
    co_await calls.acceptIncoming();
  } else {
    co_await calls.rejectIncomingAsync();
  }
}

QCoro::Task<bool> AppPlatformHooks::isCallStillRingingOnServer(QString callId) {
  const bool signedIn = co_await _s.authSessionRepository().isLoggedIn();
  // Signed out, the server is not asked and the call counts as still ringing. Signed in, a missing
  // status or any state other than "ringing" counts as over.
  if (!signedIn) co_return true;
  const std::optional<Json> status = co_await _s.korvoApi().fetchCallStatus(callId);
  if (!status) co_return false;
  co_return memberText(*status, "state") == QStringLiteral("ringing");
}

QCoro::Task<> AppPlatformHooks::onMissedIncomingCall(Json callData) {
  if (!_s.pushSettingsRepository().notifyCalls()) co_return;
  const QString callId = memberText(callData, "callId");
  // A call the user ended here is not reported as missed. Without an id that cannot be checked, so
  // the notice is shown.
  if (!callId.isEmpty() && _s.callsService().wasLocallyEnded(callId)) co_return;
  co_await _s.pushNotificationService().showMissedCallNotification(callData);
}

QCoro::Task<> AppPlatformHooks::_endNativeIncomingCall(QString callId) {
  // The pending call is cleared only after the dismissal has completed. Exceptions are left to the
  // caller.
  co_await _s.pushNotificationService().dismissIncomingCallUi(callId);
  co_await _s.pushNotificationService().clearPendingCall();
}

QCoro::Task<> AppPlatformHooks::_onNativeCallConnected(QString callId) {
  // Answered: the notice of the ringing call goes.
  co_await _s.pushNotificationService().dismissIncomingCallUi(callId);
  co_await _s.pushNotificationService().clearPendingCall();
}

// Does the same work as _endNativeIncomingCall, but a std::exception stops here and does not reach
// the awaiting code.
QCoro::Task<> AppPlatformHooks::dismissStaleIncomingCall(QString callId) {
  // Started and left to run: a notice that could not be taken away stays,
  // with a line in the log.
  try {
    co_await _endNativeIncomingCall(callId);
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "dismiss an ended call's notice", std::current_exception());
  }
}

void AppPlatformHooks::openCallUi(const ActiveCallInfo& call, CallPhase phase) {
  // The notice and the call screen are decided separately: the notice goes out even when the
  // screen is already open or there is no navigator to open it.
  CallsService& calls = _s.callsService();
  // A call that rings while the window is behind others calls the user to it.
  if (phase == CallPhase::incoming && !appInFront()) {
    Json data = Json::object();
    data["callId"] = toJson(call.callId);
    data["chatId"] = toJson(call.chatId);
    data["fromDisplayName"] = toJson(call.peerName);
    data["video"] = call.video;
    fireAndForget(lumexAppLog(), "show the ringing call notice",
                  _s.pushNotificationService().showIncomingCallNotification(data));
  }
  // Keeps the call screen single, as later phases can come through here while it is open. Without
  // a navigator this returns before marking anything, so a later phase can still open the screen.
  if (calls.uiOpen() || !_s.navigator().hasNavigator()) return;
  // Marked before the screen is opened, so a phase change that arrives during the opening is
  // stopped by the test above. The callback given to openCallScreen takes the mark back; without
  // it no later call would get a screen.
  calls.markUiOpen();
  CallScreenRequest request;
  request.peerName = call.peerName;
  request.isOutgoing = call.isOutgoing;
  request.phase = phase;
  request.video = call.video;
  const Lifetime::Guard alive = _lifetime.guard();
  _s.navigator().openCallScreen(request, [this, alive]() {
    if (alive) _s.callsService().markUiClosed();
  });
}

}  // namespace lumex
