// The hooks installed after the first frame, the alert dialogs, and the
// calls and chat openings the screens start.

#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>

#include "app/app_services.h"
#include "app/registry_navigator.h"
#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "core/errors/state_error.h"
#include "core/time/date_texts.h"
#include "core/ui/user_facing_error.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/calls/data/calls_service.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/notifications/incoming_message_notifier.h"
#include "features/notifications/notification_texts.h"
#include "features/notifications/push_notification_service.h"
#include "features/notifications/push_settings_repository.h"
#include "platform/clock.h"

namespace lumex {

namespace {

// Passes an empty fallback to textOr, so the callers here need a single isEmpty() test for a
// member that is not there.
QString memberText(const Json& object, const char* key) { return textOr(object, key, QString()); }

// Keeps "not given" apart from "given but empty": {} and {"expiresAt": null} both yield none,
// while {"expiresAt": ""} yields a value. The tests run from left to right, so at() is reached
// only for a key that exists.
std::optional<QString> optionalMember(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || object.at(key).is_null()) return std::nullopt;
  return textForm(object.at(key));
}

// The title of a local chat, none when it is not stored.
QCoro::Task<std::optional<QString>> storedChatTitle(LocalChatsDatabase& localDb, QString chatId) {
  // Reads the whole chat list and searches it by id. chatId is taken by value so that it survives
  // the await in the coroutine's frame, whereas localDb is a reference and must stay alive until
  // the list arrives.
  const QList<LocalChatRecord> chats = co_await localDb.listChats();
  for (const LocalChatRecord& chat : chats) {
    if (chat.id == chatId) {
      std::optional<QString> title = chat.title;
      co_return title;
    }
  }
  co_return std::nullopt;
}

// Gives the push hook a task without a result, whatever sendTextMessage returns. The texts are
// held by value in this coroutine until the sending ends.
QCoro::Task<> sendTextReply(ChatsRepository& chats, QString chatId, QString text) {
  co_await chats.sendTextMessage(chatId, text);
}

}  // namespace

// ---- Login-code and new-device dialogs ----

QCoro::Task<bool> AppServices::presentLoginCodeDialog(Json data) {
  // The returned flag says whether the dialog was shown. An implausible code, an expired one or
  // the lack of a mounted screen ends the method with false before anything appears.
  const QString code = memberText(data, "code").trimmed();
  const std::optional<QString> expiresAt = optionalMember(data, "expiresAt");
  // Read once and used for both the freshness test and the minutes left, so the text cannot
  // disagree with the test that let it through.
  const QDateTime now = _env.clock->nowUtc();
  if (!LoginCodeAlert::looksLikeCode(code) || !LoginCodeAlert::isFresh(expiresAt, now)) co_return false;
  if (!_navigator.hasMountedScreen()) co_return false;
  const QString fallback = LoginCodeAlert::bodyFor(code, LoginCodeAlert::minutesLeft(expiresAt, now));
  const QString text = userFacingText(memberText(data, "body").trimmed(), fallback);
  const bool shown = co_await _navigator.showLoginCodeDialog(text, code);
  co_return shown;
}

QCoro::Task<bool> AppServices::presentDeviceLoginDialog(Json data) {
  const QString deviceId = memberText(data, "deviceId");
  // The id is required because the result callback below needs it to take away the matching
  // notice.
  if (deviceId.isEmpty() || !_navigator.hasMountedScreen()) co_return false;
  const QString text = userFacingText(memberText(data, "body").trimmed(),
                                      DeviceLoginAlert::bodyFor(optionalMember(data, "deviceName")));
  // The dialog may report its result after the registry has gone. A weak pointer lets the callback
  // notice that without keeping the flag alive itself.
  std::weak_ptr<bool> alive = _alive;
  auto onResult = [this, alive, deviceId](QString message) {
    if (alive.expired()) return;
    // The callback returns nothing and so cannot await. The dismissal is started and left to run,
    // and the feedback appears without waiting for it.
    auto dismissal = pushNotificationService().dismissDeviceLoginNotification(deviceId);
    Q_UNUSED(dismissal);
    showDeviceLoginFeedback(message);
  };
  // The revoke callback carries its own copy of the alert, so it does not depend on this
  // coroutine's frame still existing.
  const Json alert = data;
  auto revoke = [this, alert]() { return pushNotificationService().revokeNewDeviceFromAlert(alert); };
  const bool shown = co_await _navigator.showDeviceLoginDialog(text, deviceId, onResult, revoke);
  co_return shown;
}

void AppServices::showDeviceLoginFeedback(const QString& message) {
  // Without a mounted screen the message is dropped, not kept for later.
  if (_navigator.hasMountedScreen()) _navigator.showSnackBar(message);
}

// ---- Installed after the first frame ----

QCoro::Task<> AppServices::initializePush() {
  // All hooks are assigned before push.initialize() is awaited, so an action that the
  // initialization sets off finds them in place. The shared flag is copied because after that
  // await it must be readable even if the registry has gone.
  const std::shared_ptr<bool> alive = _alive;
  PushNotificationService& push = pushNotificationService();
  push.hasActiveCall = [this]() { return callsService().hasActiveCall(); };
  push.isCallStillRingingOnServer = [this](QString callId) {
    return isCallStillRingingOnServer(std::move(callId));
  };
  push.presentPendingIncomingFromPush = [this](Json data) -> QCoro::Task<> {
    // A call saved by a push message; none is ever saved on this platform.
    Q_UNUSED(data);
    // The bool that tells whether signalling is ready is ignored, since this hook has no result to
    // pass it on.
    co_await ensureSignalingForCalls();
  };
  push.openChatFromPushNotification = [this](QString chatId, QString title) {
    return openChatFromPushNotification(std::move(chatId), std::move(title), true);
  };
  push.markChatAsRead = [this](QString chatId) {
    return chatsRepository().markChatAsRead(std::move(chatId));
  };
  push.muteChat = [this](QString chatId) { return chatsRepository().muteChat(std::move(chatId)); };
  push.sendTextReply = [this](QString chatId, QString text) {
    return sendTextReply(chatsRepository(), std::move(chatId), std::move(text));
  };
  push.presentDeviceLoginDialog = [this](Json data) { return presentDeviceLoginDialog(std::move(data)); };
  push.presentLoginCodeDialog = [this](Json data) { return presentLoginCodeDialog(std::move(data)); };
  push.showDeviceLoginFeedback = [this](QString message) { showDeviceLoginFeedback(message); };
  push.isAppInFront = [this]() { return appInFront(); };
  push.answerIncomingCall = [this](QString callId, bool accept) {
    return answerIncomingCallFromNotification(std::move(callId), accept);
  };

  std::weak_ptr<bool> weak = _alive;
  // This hook is a static member, shared by the whole process, so the registry that ran this last
  // receives the call. The sign-out is started without waiting, because the hook returns nothing.
  ApiClient::onDeviceRevoked = [this, weak]() {
    if (weak.expired()) return;
    auto signOut = signOutBecauseDeviceRevoked();
    Q_UNUSED(signOut);
  };

  IncomingMessageNotifier& notifier = incomingMessageNotifier();
  // Captures the push service by reference, so that service must live for as long as the notifier
  // can call this.
  notifier.showNewMessageNotification = [&push](QString chatId, QString messageId,
                                                std::optional<QString> title,
                                                std::optional<QString> preview) {
    return push.showNewMessageNotification(std::move(chatId), std::move(messageId), std::move(title),
                                           std::move(preview));
  };
  notifier.isAppInFront = [this]() { return appInFront(); };
  notifier.showBanner = [this](QString title, QString body, std::function<void()> onTap) {
    _navigator.showMessageBanner(title, body, std::move(onTap));
  };
  notifier.playSound = [this]() { return _navigator.playMessageSound(); };
  notifier.openChatFromPushNotification = [this](QString chatId, QString title) {
    return openChatFromPushNotification(std::move(chatId), std::move(title), true);
  };

  try {
    // The catch block falls through, so even a failed initialization goes on to connect the phase
    // signal below.
    co_await push.initialize();
  } catch (...) {
    // Without a notification service the app works on and says nothing.
  }
  if (!*alive) co_return;
  // Assigning the hooks again on a second run is harmless, but connect() would add another
  // connection: after two runs each phase change would be handled twice. The flag limits it to
  // one.
  if (!_pushInitialized) {
    _pushInitialized = true;
    connect(&callsService(), &CallsService::phaseChanged, this,
            [this](CallPhase phase) { _onCallPhaseForPush(phase); });
  }
}

void AppServices::_onCallPhaseForPush(CallPhase phase) {
  // The other phases leave the notice alone; it is withdrawn from here only once the call is over
  // or none exists.
  if (phase != CallPhase::idle && phase != CallPhase::ended) return;
  std::optional<QString> callId;
  // When no call is active the id stays empty, and the dismissal is still requested, without
  // naming a call.
  if (const std::optional<ActiveCallInfo> call = callsService().activeCall()) callId = call->callId;
  auto dismissal = pushNotificationService().dismissIncomingCallUi(callId);
  Q_UNUSED(dismissal);
}

QCoro::Task<> AppServices::openChatFromPushNotification(QString chatId, QString title, bool focusComposer) {
  // The opening either reaches the navigator or is saved as pending: it is saved when nobody is
  // signed in or there is no navigator yet. syncCallkitAfterStartup later has the push service
  // process what is pending.
  if (chatId.isEmpty()) co_return;
  const std::shared_ptr<bool> alive = _alive;
  // The title is picked in steps: "  Team " becomes "Team", a blank one becomes the general word
  // for a chat, and a non-blank title in the local database replaces either. A failed lookup keeps
  // the title found so far.
  QString shownTitle = title.trimmed();
  if (shownTitle.isEmpty()) shownTitle = QStringLiteral("Чат");
  const bool signedIn = co_await authSessionRepository().isLoggedIn();
  if (!signedIn) {
    co_await pushNotificationService().persistPendingChatOpen(chatId, shownTitle);
    co_return;
  }
  // Stands outside the try block below, so an exception from it ends the opening, while one from
  // the title lookup does not.
  co_await startRealtimeIfLoggedIn(false);
  if (!*alive) co_return;
  try {
    const std::optional<QString> stored = co_await storedChatTitle(localChatsDatabase(), chatId);
    if (stored && !stored->trimmed().isEmpty()) shownTitle = *stored;
  } catch (...) {
  }
  if (!*alive) co_return;
  if (_navigator.hasNavigator()) {
    _navigator.openChat(chatId, focusComposer, shownTitle);
  } else {
    co_await pushNotificationService().persistPendingChatOpen(chatId, shownTitle);
  }
}

QCoro::Task<> AppServices::syncCallkitAfterStartup() {
  PushNotificationService& push = pushNotificationService();
  // The steps run one after another, and an exception in one keeps the later ones from running.
  co_await push.processPendingNotificationActions();
  co_await push.processPendingChatOpen();
  co_await push.processPendingDeviceLogin();
  co_await push.processPendingLoginCode();
}

// ---- Calls ----

QCoro::Task<> AppServices::startCallForChat(QString chatId, QString peerName, bool video) {
  const std::shared_ptr<bool> alive = _alive;
  const bool ready = co_await ensureSignalingForCalls();
  if (!*alive) co_return;
  // Tested after the lifetime flag, so a registry that has gone ends the call quietly, and only a
  // live one reports the missing connection.
  if (!ready) throw StateError(QStringLiteral("Нет соединения для звонка. Проверьте интернет и повторите."));
  co_await callsService().startOutgoingCall(chatId, peerName, video);
}

QCoro::Task<QString> AppServices::openDirectChatForContact(QString displayName, QString phone) {
  Q_UNUSED(displayName);
  // The phone alone decides which chat is opened. A reply without an id becomes a StateError, so
  // callers never receive an empty chat id.
  const Json chat = co_await korvoApi().createDirectChat(phone);
  const QString chatId = textOr(chat, "id", QString());
  if (chatId.isEmpty()) throw StateError(QStringLiteral("chat_not_found"));
  co_return chatId;
}

QCoro::Task<> AppServices::startCallForContact(QString displayName, QString phone) {
  const QString chatId = co_await openDirectChatForContact(displayName, phone);
  // Calls to a contact start without video. An error from either step reaches the caller, and no
  // call is started if the chat could not be opened.
  co_await startCallForChat(chatId, displayName, false);
}

QCoro::Task<> AppServices::answerIncomingCallFromNotification(QString callId, bool accept) {
  CallsService& calls = callsService();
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

QCoro::Task<bool> AppServices::isCallStillRingingOnServer(QString callId) {
  const bool signedIn = co_await authSessionRepository().isLoggedIn();
  // Without a sign-in the server is not asked, and the call is taken to be still ringing. With
  // one, a missing status or any state other than "ringing" counts as over.
  if (!signedIn) co_return true;
  const std::optional<Json> status = co_await korvoApi().fetchCallStatus(callId);
  if (!status) co_return false;
  co_return memberText(*status, "state") == QStringLiteral("ringing");
}

QCoro::Task<> AppServices::onMissedIncomingCall(Json callData) {
  if (!pushSettingsRepository().notifyCalls()) co_return;
  const QString callId = memberText(callData, "callId");
  // A call ended on this device was not missed, so it gets no notice. Without an id that cannot be
  // checked, and the notice is shown.
  if (!callId.isEmpty() && callsService().wasLocallyEnded(callId)) co_return;
  co_await pushNotificationService().showMissedCallNotification(callData);
}

QCoro::Task<> AppServices::_endNativeIncomingCall(QString callId) {
  // The pending call is cleared only after the dismissal succeeds; if that throws, the record
  // stays.
  co_await pushNotificationService().dismissIncomingCallUi(callId);
  co_await pushNotificationService().clearPendingCall();
}

QCoro::Task<> AppServices::_onNativeCallConnected(QString callId) {
  // Answered: the notice of the ringing call goes.
  co_await pushNotificationService().dismissIncomingCallUi(callId);
  co_await pushNotificationService().clearPendingCall();
}

QCoro::Task<> AppServices::dismissStaleIncomingCall(QString callId) {
  // Started and left to run: a notice that could not be taken away stays,
  // with a line in the log.
  try {
    co_await _endNativeIncomingCall(callId);
  } catch (const std::exception& error) {
    qWarning() << "the ended call's notice could not be dismissed:" << error.what();
  }
}

void AppServices::openCallUi(const ActiveCallInfo& call, CallPhase phase) {
  // The notice and the call screen are decided separately: a ringing call behind other windows
  // gets its notice even when the screen is already open or cannot be opened.
  CallsService& calls = callsService();
  // A call that rings while the window is behind others calls the user to it.
  if (phase == CallPhase::incoming && !appInFront()) {
    Json data = Json::object();
    data["callId"] = toJson(call.callId);
    data["chatId"] = toJson(call.chatId);
    data["fromDisplayName"] = toJson(call.peerName);
    data["video"] = call.video;
    auto notice = pushNotificationService().showIncomingCallNotification(data);
    Q_UNUSED(notice);
  }
  if (calls.uiOpen() || !_navigator.hasNavigator()) return;
  // Marked before the screen is opened, so a further phase of the same call returns at the test
  // above instead of opening a second screen. With no navigator the mark is not set, and a later
  // phase can still open it.
  calls.markUiOpen();
  CallScreenRequest request;
  request.peerName = call.peerName;
  request.isOutgoing = call.isOutgoing;
  request.phase = phase;
  request.video = call.video;
  std::weak_ptr<bool> alive = _alive;
  // Closing the screen must clear the mark, or uiOpen() would keep the next call from getting a
  // screen.
  _navigator.openCallScreen(request, [this, alive]() {
    if (!alive.expired()) callsService().markUiClosed();
  });
}

}  // namespace lumex
