/*
 * Turns messages, calls, login codes and new-device logins into desktop notifications and acts on
 * the answers that come back. A notification carries a JSON payload whose "type" leads
 * handleNotificationResponse to the right handler, which then calls a hook set on the service. A
 * chat to open, a login code or a device login that cannot be presented yet is stored in
 * preferences, and the processPending methods replay it later. Message, call and device ids are
 * hashed into notification ids, so a notification can be cancelled without its id being kept.
 * Members are touched after a wait only once a lifetime guard has been checked.
 */
#include "features/notifications/push_notification_service.h"

#include <limits>

#include "core/api/korvo_api.h"
#include "core/time/date_texts.h"
#include "features/chats/data/chat_metadata_store.h"
#include "features/notifications/notification_texts.h"
#include "features/notifications/notifications_log.h"
#include "features/notifications/push_settings_repository.h"
#include "platform/clock.h"
#include "platform/desktop_notifications.h"
#include "platform/log.h"
#include "platform/preferences.h"

namespace lumex {

namespace {

constexpr int maxShownBodies = 5000;
constexpr int maxPresentedDevices = 1000;
// Both repeat windows must stay below the 60000 ms after which _recentlyShown forgets an entry; a
// longer window would be cut short there.
constexpr qint64 notificationRepeatMs = 4000;
constexpr qint64 dialogRepeatMs = 8000;
// A stored incoming call older than 65 s is dropped by restorePendingIncomingCallUi instead of
// being presented.
constexpr qint64 pendingCallFreshMs = 65000;

QString text(const Json& object, std::string_view key) { return textOr(object, key, QString()); }

// Text members of an object in the given order, each as text or empty.
Json payloadOf(std::initializer_list<std::pair<const char*, QString>> members) {
  Json payload = Json::object();
  for (const auto& [key, value] : members) payload[key] = toJson(value);
  return payload;
}

// An id without a mapping passes through unchanged, and _executeNotificationAction does nothing
// for a type it does not know.
QString actionTypeFor(const QString& actionId) {
  if (actionId == QStringLiteral("push_action_reply")) return QStringLiteral("reply");
  if (actionId == QStringLiteral("push_action_mark_read")) return QStringLiteral("mark_read");
  if (actionId == QStringLiteral("push_action_mute")) return QStringLiteral("mute");
  return actionId;
}

}  // namespace

// ---- The action queue ----

void NotificationActionQueue::enqueue(Preferences& preferences, const Json& action) {
  // A stored value that is not a JSON array counts as an empty queue and is overwritten below;
  // entries that are not objects are dropped on the way.
  Json list = Json::array();
  if (const std::optional<QString> stored = preferences.getString(key)) {
    const std::optional<Json> parsed = parseJsonText(*stored);
    if (parsed && parsed->is_array()) {
      for (const Json& item : *parsed) {
        if (item.is_object()) list.push_back(item);
      }
    }
  }
  list.push_back(action);
  preferences.setString(key, dumpJsonText(list));
}

QList<Json> NotificationActionQueue::drain(Preferences& preferences) {
  const std::optional<QString> stored = preferences.getString(key);
  // The key goes before the text is parsed, so an action is handed out at most once and a broken
  // value does not come back on the next start.
  preferences.remove(key);
  QList<Json> actions;
  if (!stored || stored->isEmpty()) return actions;
  const std::optional<Json> parsed = parseJsonText(*stored);
  if (!parsed || !parsed->is_array()) return actions;
  for (const Json& item : *parsed) {
    if (!item.is_object()) continue;
    // Only objects count towards the limit. Whatever lies behind it is dropped, as the stored list
    // has already been removed.
    if (actions.size() >= maxDrained) break;
    actions.append(item);
  }
  return actions;
}

// ---- The service ----

PushNotificationService::PushNotificationService(KorvoApi& api, PushSettingsRepository& settings,
                                                 Preferences& preferences,
                                                 DesktopNotifications& notifications, Clock& clock)
    : _api(api),
      _settings(settings),
      _preferences(preferences),
      _notifications(notifications),
      _clock(clock) {
  // The connection belongs to the notifications object and can outlast this service, so the slot
  // checks a guard before it uses `this`.
  QObject::connect(&notifications, &DesktopNotifications::activated, &notifications,
                   [this, alive = _lifetime.guard()](const QString& payload, const QString& action) {
                     if (!alive) return;
                     fireAndForget(lumexNotificationsLog(), "answer a notification",
                                   handleNotificationResponse(payload, action));
                   });
}

// Each message gets a notification of its own; messages without an id share one per chat. The
// mark-read and mute actions compute the same id again to cancel it.
quint32 PushNotificationService::messageNotificationId(const QString& chatId, const QString& messageId) {
  return notificationIdHash(messageId.isEmpty() ? chatId : messageId);
}

QCoro::Task<> PushNotificationService::initialize() {
  if (_initialized) co_return;
  const auto alive = _lifetime.guard();
  // Without a notification service the app still runs; nothing is shown.
  co_await _notifications.initialize();
  if (!alive) co_return;
  // Set only after the wait, so until then showNewMessageNotification and clearRegisteredToken
  // return at once. If the wait throws, the flag stays false and a later call tries again.
  _initialized = true;
}

// Tries to connect once more when the service is not available. A failure is logged and swallowed,
// so callers go on to show() in either case.
QCoro::Task<> PushNotificationService::_ensureLibrary() {
  if (_notifications.available()) co_return;
  try {
    co_await _notifications.initialize();
  } catch (const std::exception&) {
    logCaught(lumexNotificationsLog(), "reach the notification service", std::current_exception());
  }
}

// Only answers the question and drops stale entries; the caller records the new time itself. With
// a window of 4000, an entry made at 10000 still blocks at 13999 and no longer at 14000.
bool PushNotificationService::_recentlyShown(QHash<QString, qint64>& shownAt, const QString& key,
                                             qint64 windowMs) {
  const qint64 now = _clock.nowMillis();
  // Only the last minute matters to the guards: older entries go.
  for (auto it = shownAt.begin(); it != shownAt.end();) {
    if (now - it.value() > 60000)
      it = shownAt.erase(it);
    else
      ++it;
  }
  const auto found = shownAt.constFind(key);
  return found != shownAt.constEnd() && now - *found < windowMs;
}

// ---- Messages and missed calls ----

QCoro::Task<> PushNotificationService::showNewMessageNotification(QString chatId, QString messageId,
                                                                  std::optional<QString> chatTitle,
                                                                  std::optional<QString> previewText) {
  if (!_initialized || chatId.isEmpty() || !_settings.notifyMessages()) co_return;
  if (ChatMetadataStore::isChatSilentForPush(_preferences, chatId)) co_return;
  QString chat = chatTitle.value_or(QString()).trimmed();
  if (chat.isEmpty()) chat = QStringLiteral("Чат");
  const PushPreviewPolicy policy = _settings.previewPolicy();
  const bool plaintext = _settings.plaintextAllowed();
  const QString title = resolveMessageNotificationTitle(chat, chat, policy, plaintext);
  const QString body = resolveMessageNotificationBody(previewText, policy, plaintext);
  if (!messageId.isEmpty()) {
    // No wait between these steps: two calls for one message cannot both pass.
    const std::optional<QString> shown = _shownBodies.value(messageId);
    // A message already notified passes again only to put a real preview in place of a
    // placeholder. First "Новое сообщение", then "Привет" shows both in turn; a second "Привет"
    // stops here.
    if (_notifiedMessageIds.contains(messageId) && !shouldUpgradeNotificationBody(shown, body)) co_return;
    // Matters when the id has already left the bounded `_notifiedMessageIds` while its body is
    // still remembered: a placeholder must not replace a real text.
    if (shown && !isPlaceholderNotificationPreview(*shown) && isPlaceholderNotificationPreview(body))
      co_return;
    // Removing the entry first puts a refreshed body at the back of the order, so the trimming
    // from the front reaches it last.
    _shownBodies.remove(messageId);
    _shownBodies.insert(messageId, body);
    while (_shownBodies.size() > maxShownBodies) _shownBodies.remove(_shownBodies.begin()->first);
    _notifiedMessageIds.insert(messageId);
    while (_notifiedMessageIds.size() > maxNotifiedMessages)
      _notifiedMessageIds.remove(_notifiedMessageIds.toList().first());
    if (!isPlaceholderNotificationPreview(body))
      _preferences.setBool(QStringLiteral("push.rich_msg.") + messageId, true);
  }
  DesktopNotification notification;
  // An upgraded body goes out under the same id as the placeholder before it.
  notification.id = messageNotificationId(chatId, messageId);
  notification.title = title.trimmed().isEmpty() ? QStringLiteral("Lumex") : title.trimmed();
  notification.body = body.trimmed().isEmpty() ? QStringLiteral("Новое сообщение") : body.trimmed();
  // The payload keeps the chat's own title even when the shown title is hidden by the policy,
  // because a tap passes it on to the handler that opens the chat.
  notification.payload = dumpJsonText(payloadOf({{"type", QStringLiteral("new_message")},
                                                 {"chatId", chatId},
                                                 {"messageId", messageId},
                                                 {"title", chat}}));
  notification.category = QStringLiteral("im.received");
  notification.actions = {{DesktopNotifications::defaultAction, QStringLiteral("Открыть")},
                          {QStringLiteral("push_action_mark_read"), QStringLiteral("Прочитано")}};
  // A notification service that started after the app is found here too.
  const auto alive = _lifetime.guard();
  // The bookkeeping above is finished before this first wait; moving a wait up between those steps
  // would let a second call for the same message through.
  co_await _ensureLibrary();
  if (!alive) co_return;
  co_await _notifications.show(notification);
}

QCoro::Task<> PushNotificationService::showMissedCallNotification(Json callData) {
  if (!_settings.notifyCalls()) co_return;
  const auto alive = _lifetime.guard();
  co_await _ensureLibrary();
  if (!alive) co_return;
  QString title = text(callData, "fromDisplayName").trimmed();
  if (title.isEmpty()) title = QStringLiteral("Пропущенный звонок");
  const Json* video = member(callData, "video");
  bool isVideo = false;
  // The flag counts as set when it is boolean true or when its text form is "true" or "1";
  // anything else makes it a voice call.
  if (video) {
    const QString form = textForm(*video);
    isVideo = (video->is_boolean() && video->get<bool>()) || form == QStringLiteral("true") ||
              form == QStringLiteral("1");
  }
  const QString callId = text(callData, "callId");
  const QString chatId = text(callData, "chatId");
  DesktopNotification notification;
  // The prefix keeps this id apart from the "incoming-" id of the same call. Without a call id the
  // current time stands in, so such calls do not all share one notification.
  notification.id = notificationIdHash(QStringLiteral("missed-") +
                                       (callId.isEmpty() ? QString::number(_clock.nowMillis()) : callId));
  notification.title = title;
  notification.body =
      isVideo ? QStringLiteral("Пропущенный видеозвонок") : QStringLiteral("Пропущенный звонок");
  notification.payload = dumpJsonText(payloadOf(
      {{"type", QStringLiteral("missed_call")}, {"callId", callId}, {"chatId", chatId}, {"title", title}}));
  notification.category = QStringLiteral("call.unanswered");
  // A tap on a missed call does nothing, so it offers no action.
  co_await _notifications.show(notification);
}

QCoro::Task<> PushNotificationService::showIncomingCallNotification(Json callData) {
  const QString callId = text(callData, "callId");
  // Without a call id the buttons could not say which call they answer, and dismissIncomingCallUi
  // could not find the notification.
  if (callId.isEmpty()) co_return;
  const auto alive = _lifetime.guard();
  co_await _ensureLibrary();
  if (!alive) co_return;
  QString title = text(callData, "fromDisplayName").trimmed();
  if (title.isEmpty()) title = QStringLiteral("Звонок");
  const Json* video = member(callData, "video");
  DesktopNotification notification;
  // dismissIncomingCallUi builds the same "incoming-" text to cancel it; the two must stay alike.
  notification.id = notificationIdHash(QStringLiteral("incoming-") + callId);
  notification.title = title;
  notification.body = video && video->is_boolean() && video->get<bool>()
                          ? QStringLiteral("Входящий видеозвонок")
                          : QStringLiteral("Входящий звонок");
  notification.payload = dumpJsonText(payloadOf(
      {{"type", QStringLiteral("incoming_call")}, {"callId", callId}, {"chatId", text(callData, "chatId")}}));
  notification.category = QStringLiteral("call");
  notification.urgency = 2;
  notification.actions = {{acceptCallAction, QStringLiteral("Принять")},
                          {declineCallAction, QStringLiteral("Отклонить")}};
  // Set before the wait so that dismissIncomingCallUi can clear it while show() is still running.
  // The comparison after the wait notices that, or a newer call that took the place, and cancels
  // this notification.
  _incomingCallShown = callId;
  co_await _notifications.show(notification);
  if (!alive) co_return;
  // Taken back while the service was still showing it.
  if (_incomingCallShown != callId) co_await _notifications.cancel(notification.id);
}

QCoro::Task<> PushNotificationService::clearRegisteredToken() {
  if (!_initialized) co_return;
  // A failure is logged and goes no further, so the caller need not handle it.
  try {
    co_await _api.clearPushToken();
  } catch (const std::exception&) {
    logCaught(lumexNotificationsLog(), "clear the push token", std::current_exception());
  }
  // There is no push messaging token on this desktop to delete.
}

// ---- Login codes ----

QCoro::Task<> PushNotificationService::presentLoginCode(Json event) {
  const QString code = text(event, "code").trimmed();
  const QDateTime now = _clock.nowUtc();
  if (!LoginCodeAlert::looksLikeCode(code) || !LoginCodeAlert::isFresh(optionalText(event, "expiresAt"), now))
    co_return;
  const auto alive = _lifetime.guard();
  co_await _showLoginCodeNotification(event);
  if (!alive) co_return;
  // The dialog follows the notification only when the app is known to be in front. A missing hook
  // counts as not in front here, the reverse of IncomingMessageNotifier.
  if (isAppInFront && isAppInFront()) co_await _presentLoginCode(event, false);
}

QCoro::Task<> PushNotificationService::_showLoginCodeNotification(Json event) {
  const QString code = text(event, "code").trimmed();
  const std::optional<QString> expiresAt = optionalText(event, "expiresAt");
  const QDateTime now = _clock.nowUtc();
  if (!LoginCodeAlert::looksLikeCode(code) || !LoginCodeAlert::isFresh(expiresAt, now)) co_return;
  if (_recentlyShown(_loginCodeShownAt, code, notificationRepeatMs)) co_return;
  // Recorded before the first wait, so the same code arriving again in the meantime is dropped by
  // the check above.
  _loginCodeShownAt.insert(code, _clock.nowMillis());
  const auto alive = _lifetime.guard();
  co_await _ensureLibrary();
  if (!alive) co_return;
  QString title = text(event, "title").trimmed();
  if (title.isEmpty()) title = QStringLiteral("Код входа в Lumex");
  QString body = text(event, "body").trimmed();
  // A body sent with the event wins. Otherwise it is built from the time left: an expiry 5 min 30
  // s away says 5 minutes, and a missing one says 20.
  if (body.isEmpty()) body = LoginCodeAlert::bodyFor(code, LoginCodeAlert::minutesLeft(expiresAt, now));
  DesktopNotification notification;
  // All login codes share this one id, while messages and devices get one each.
  notification.id = loginCodeNotificationId;
  notification.title = title;
  notification.body = body;
  notification.payload = dumpJsonText(payloadOf({{"type", QStringLiteral("login_code")},
                                                 {"code", code},
                                                 {"expiresAt", expiresAt.value_or(QString())},
                                                 {"title", title},
                                                 {"body", body}}));
  // Lets the notification end together with its code. The cap keeps the cast in range for an
  // expiry more than about 24 days away; without an expiry the timeout stays at its default.
  if (const std::optional<qint64> left = LoginCodeAlert::millisLeft(expiresAt, now))
    notification.expireTimeoutMs = int(std::min<qint64>(*left, std::numeric_limits<int>::max()));
  notification.urgency = 2;
  notification.actions = {{DesktopNotifications::defaultAction, QStringLiteral("Показать код")}};
  co_await _notifications.show(notification);
}

// `forced` is true for a tap and for a stored code, where the user must not be held back by the
// repeat window; the code must still be fresh. When the dialog hook is missing or answers false,
// the code is stored for processPendingLoginCode.
QCoro::Task<> PushNotificationService::_presentLoginCode(Json event, bool forced) {
  const QString code = text(event, "code").trimmed();
  if (!LoginCodeAlert::looksLikeCode(code) ||
      !LoginCodeAlert::isFresh(optionalText(event, "expiresAt"), _clock.nowUtc()))
    co_return;
  // The prefix keeps the dialog's entry apart from the notification's in the shared map. With one
  // key, showing the notification would at once block the dialog that follows it.
  const QString dialogKey = QStringLiteral("dialog:") + code;
  if (!forced && _recentlyShown(_loginCodeShownAt, dialogKey, dialogRepeatMs)) co_return;
  const auto alive = _lifetime.guard();
  if (presentLoginCodeDialog) {
    const bool shown = co_await presentLoginCodeDialog(event);
    if (!alive) co_return;
    if (shown) {
      // Counted from the dialog's end: it returns once the dialog is closed.
      _loginCodeShownAt.insert(dialogKey, _clock.nowMillis());
      co_return;
    }
  }
  _savePendingLoginCode(event);
}

void PushNotificationService::_savePendingLoginCode(const Json& event) {
  const QString code = text(event, "code").trimmed();
  const std::optional<QString> expiresAt = optionalText(event, "expiresAt");
  const QDateTime now = _clock.nowUtc();
  // Checked again because the code may have expired while the dialog hook was being waited for.
  if (!LoginCodeAlert::looksLikeCode(code) || !LoginCodeAlert::isFresh(expiresAt, now)) return;
  const Json item = payloadOf(
      {{"type", QStringLiteral("login_code")},
       {"code", code},
       {"expiresAt", expiresAt.value_or(QString())},
       {"title", textOr(event, "title", QStringLiteral("Код входа в Lumex"))},
       {"body",
        textOr(event, "body", LoginCodeAlert::bodyFor(code, LoginCodeAlert::minutesLeft(expiresAt, now)))}});
  // There is one slot, so a newer code overwrites an older one that is still waiting.
  _preferences.setString(pendingLoginCodeKey, dumpJsonText(item));
}

// ---- New devices ----

QCoro::Task<> PushNotificationService::presentNewDeviceLogin(Json event) {
  if (text(event, "deviceId").isEmpty()) co_return;
  const auto alive = _lifetime.guard();
  co_await _showDeviceLoginNotification(event);
  if (!alive) co_return;
  if (isAppInFront && isAppInFront()) co_await _presentDeviceLogin(event, false);
}

QCoro::Task<> PushNotificationService::_showDeviceLoginNotification(Json event) {
  const QString deviceId = text(event, "deviceId");
  if (deviceId.isEmpty() || _recentlyShown(_deviceLoginShownAt, deviceId, notificationRepeatMs)) co_return;
  // As with login codes, the time is recorded before the wait, so a repeated event for this device
  // cannot slip past.
  _deviceLoginShownAt.insert(deviceId, _clock.nowMillis());
  const auto alive = _lifetime.guard();
  co_await _ensureLibrary();
  if (!alive) co_return;
  QString title = text(event, "title").trimmed();
  if (title.isEmpty()) title = QStringLiteral("Новое устройство");
  QString body = text(event, "body").trimmed();
  if (body.isEmpty()) body = DeviceLoginAlert::bodyFor(optionalText(event, "deviceName"));
  DesktopNotification notification;
  // Derived from the device id alone, which lets dismissDeviceLoginNotification cancel it knowing
  // nothing else.
  notification.id = DeviceLoginAlert::notificationId(deviceId);
  notification.title = title;
  notification.body = body;
  // The alert token travels in the payload because the "device_revoke" button has only this
  // payload to work from.
  notification.payload = dumpJsonText(payloadOf({{"type", QStringLiteral("new_device")},
                                                 {"deviceId", deviceId},
                                                 {"deviceName", text(event, "deviceName")},
                                                 {"alertToken", text(event, "alertToken")},
                                                 {"title", title},
                                                 {"body", body}}));
  notification.urgency = 2;
  // _onDeviceLoginResponse compares with these two "device_" ids literally; any other action opens
  // the dialog there.
  notification.actions = {{DesktopNotifications::defaultAction, QStringLiteral("Подробнее")},
                          {QStringLiteral("device_keep"), QStringLiteral("Оставить")},
                          {QStringLiteral("device_revoke"), QStringLiteral("Отключить")}};
  co_await _notifications.show(notification);
}

QCoro::Task<> PushNotificationService::_presentDeviceLogin(Json event, bool forced) {
  const QString deviceId = text(event, "deviceId");
  if (deviceId.isEmpty()) co_return;
  // An unforced event presents a device only while its id is not in `_presentedDeviceIds`; a tap
  // or a stored login presents it again.
  if (!forced && _presentedDeviceIds.contains(deviceId)) co_return;
  if (!presentDeviceLoginDialog) {
    _savePendingDeviceLogin(event);
    co_return;
  }
  const auto alive = _lifetime.guard();
  const bool shown = co_await presentDeviceLoginDialog(event);
  if (!alive) co_return;
  // A dialog that was not shown leaves the device unmarked and stores the event, so
  // processPendingDeviceLogin can present it later.
  if (!shown) {
    _savePendingDeviceLogin(event);
  } else if (!forced) {
    // A forced showing is not recorded, so it does not hold back a later live event for the same
    // device.
    _presentedDeviceIds.insert(deviceId);
    while (_presentedDeviceIds.size() > maxPresentedDevices)
      _presentedDeviceIds.remove(_presentedDeviceIds.toList().first());
  }
}

void PushNotificationService::_savePendingDeviceLogin(const Json& event) {
  // Both callers have already made sure of a device id, so it is not tested here. There is one
  // slot, and the newest login wins.
  const Json item = payloadOf(
      {{"type", QStringLiteral("new_device")},
       {"deviceId", text(event, "deviceId")},
       {"deviceName", text(event, "deviceName")},
       {"alertToken", text(event, "alertToken")},
       {"title", textOr(event, "title", QStringLiteral("Новое устройство"))},
       {"body", textOr(event, "body", DeviceLoginAlert::bodyFor(optionalText(event, "deviceName")))}});
  _preferences.setString(pendingDeviceLoginKey, dumpJsonText(item));
}

// A missing token and a failed request both come back as false, so the caller has a single failure
// case to report.
QCoro::Task<bool> PushNotificationService::revokeNewDeviceFromAlert(Json event) {
  const QString token = text(event, "alertToken");
  if (token.isEmpty()) co_return false;
  try {
    const bool revoked = co_await _api.revokeDeviceByLoginAlert(token);
    co_return revoked;
  } catch (const std::exception&) {
    logCaught(lumexNotificationsLog(), "sign the new device out", std::current_exception());
    co_return false;
  }
}

QCoro::Task<> PushNotificationService::dismissDeviceLoginNotification(QString deviceId) {
  co_await _notifications.cancel(DeviceLoginAlert::notificationId(deviceId));
}

QCoro::Task<> PushNotificationService::_onDeviceLoginResponse(Json payload, QString actionId) {
  const QString deviceId = text(payload, "deviceId");
  const auto alive = _lifetime.guard();
  if (actionId == QStringLiteral("device_keep")) {
    co_await dismissDeviceLoginNotification(deviceId);
    if (!alive) co_return;
    if (showDeviceLoginFeedback) showDeviceLoginFeedback(QStringLiteral("Устройство оставлено в аккаунте"));
    co_return;
  }
  if (actionId == QStringLiteral("device_revoke")) {
    const bool revoked = co_await revokeNewDeviceFromAlert(payload);
    if (!alive) co_return;
    // The notification goes whether or not the sign-out worked; the feedback text below tells the
    // user which it was.
    co_await dismissDeviceLoginNotification(deviceId);
    if (!alive) co_return;
    if (showDeviceLoginFeedback)
      showDeviceLoginFeedback(revoked ? QStringLiteral("Устройство отключено")
                                      : QStringLiteral("Не удалось отключить устройство"));
    co_return;
  }
  // A plain tap, or any action other than the two buttons, brings up the dialog even if this
  // device was presented before.
  co_await _presentDeviceLogin(payload, true);
}

// ---- Taps and actions ----

QCoro::Task<> PushNotificationService::handleNotificationResponse(QString payload, QString actionId) {
  if (payload.isEmpty()) co_return;
  const std::optional<Json> parsed = parseJsonText(payload);
  // Text that is not a JSON object is ignored without a log entry.
  if (!parsed || !parsed->is_object()) co_return;
  const Json data = *parsed;
  try {
    const QString type = text(data, "type");
    if (type == QStringLiteral("new_device")) {
      co_await _onDeviceLoginResponse(data, actionId);
      co_return;
    }
    if (type == QStringLiteral("login_code")) {
      // Forced, so a tap is not held back by a dialog closed a moment ago; a code that has expired
      // since still shows nothing.
      co_await _presentLoginCode(data, true);
      co_return;
    }
    if (type == QStringLiteral("incoming_call")) {
      const QString callId = text(data, "callId");
      const bool accept = actionId == acceptCallAction;
      // Only the two buttons answer a call: a plain tap is neither accept nor decline and ends
      // here.
      if (callId.isEmpty() || (!accept && actionId != declineCallAction) || !answerIncomingCall) co_return;
      co_await answerIncomingCall(callId, accept);
      co_return;
    }
    if (type == QStringLiteral("new_message")) {
      const QString chatId = text(data, "chatId");
      if (chatId.isEmpty()) co_return;
      // An empty action id opens the chat; anything else is run as a button's action.
      if (actionId.isEmpty()) {
        co_await _openChatFromPush(chatId, text(data, "title"));
        co_return;
      }
      // No text comes with the button, so a "reply" from here has nothing to send and ends without
      // a message.
      const Json action = payloadOf({{"type", actionTypeFor(actionId)},
                                     {"chatId", chatId},
                                     {"text", QString()},
                                     {"messageId", text(data, "messageId")}});
      co_await _executeNotificationAction(action);
    }
  } catch (const std::exception&) {
    // A tap has nobody to report to but the log.
    logCaught(lumexNotificationsLog(), "answer a notification", std::current_exception());
  }
}

QCoro::Task<> PushNotificationService::_openChatFromPush(QString chatId, QString title) {
  QString shown = title.trimmed();
  if (shown.isEmpty()) shown = QStringLiteral("Чат");
  // Until the hook is set, the request is stored, and processPendingChatOpen carries it out later.
  if (!openChatFromPushNotification) {
    co_await persistPendingChatOpen(chatId, shown);
    co_return;
  }
  co_await openChatFromPushNotification(chatId, shown);
}

// Runs actions from notification buttons as well as those drained from the queue. A missing hook
// is skipped, but the notification is still cancelled where the branch does so.
QCoro::Task<> PushNotificationService::_executeNotificationAction(Json action) {
  const QString type = text(action, "type");
  const QString chatId = text(action, "chatId");
  if (chatId.isEmpty()) co_return;
  const QString messageId = text(action, "messageId");
  const auto alive = _lifetime.guard();
  if (type == QStringLiteral("open_chat")) {
    co_await _openChatFromPush(chatId, text(action, "title"));
    co_return;
  }
  if (type == QStringLiteral("mark_read")) {
    if (markChatAsRead) co_await markChatAsRead(chatId);
    if (!alive) co_return;
    // Without a message id this cancels the chat's shared notification, the same fallback that
    // messageNotificationId used when showing it.
    co_await _notifications.cancel(messageNotificationId(chatId, messageId));
    co_return;
  }
  if (type == QStringLiteral("mute")) {
    if (muteChat) co_await muteChat(chatId);
    if (!alive) co_return;
    // Unlike mark_read, muting without a message id leaves the chat's shared notification where it
    // is.
    if (!messageId.isEmpty()) co_await _notifications.cancel(messageNotificationId(chatId, messageId));
    co_return;
  }
  if (type == QStringLiteral("reply")) {
    const QString reply = text(action, "text").trimmed();
    if (!reply.isEmpty() && sendTextReply) co_await sendTextReply(chatId, reply);
  }
}

// ---- Pending items ----

std::optional<Json> PushNotificationService::_readItem(const QString& key) const {
  const std::optional<QString> stored = _preferences.getString(key);
  if (!stored || stored->isEmpty()) return std::nullopt;
  std::optional<Json> parsed = parseJsonText(*stored);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

QCoro::Task<> PushNotificationService::persistPendingChatOpen(QString chatId, QString title) {
  if (chatId.isEmpty()) co_return;
  QString shown = title.trimmed();
  if (shown.isEmpty()) shown = QStringLiteral("Чат");
  // A single slot: a later chat replaces one that has not been opened yet.
  _preferences.setString(pendingOpenChatKey, dumpJsonText(payloadOf({{"chatId", chatId}, {"title", shown}})));
}

QCoro::Task<> PushNotificationService::processPendingNotificationActions() {
  // The queue is emptied before the first action runs, so an action enqueued during the waits
  // below lands in a fresh list and is not lost.
  const QList<Json> actions = NotificationActionQueue::drain(_preferences);
  const auto alive = _lifetime.guard();
  for (const Json& action : actions) {
    const Json next = action;
    co_await _executeNotificationAction(next);
    if (!alive) co_return;
  }
}

QCoro::Task<> PushNotificationService::processPendingChatOpen() {
  const std::optional<Json> item = _readItem(pendingOpenChatKey);
  if (!item) co_return;
  const QString chatId = text(*item, "chatId");
  if (chatId.isEmpty()) co_return;
  // Removed before the opening, not after: with no hook set, _openChatFromPush stores the chat
  // under this same key again, and a later removal would erase it.
  _preferences.remove(pendingOpenChatKey);
  co_await _openChatFromPush(chatId, textOr(*item, "title", QStringLiteral("Чат")));
}

QCoro::Task<> PushNotificationService::processPendingDeviceLogin() {
  const std::optional<Json> item = _readItem(pendingDeviceLoginKey);
  if (!item) co_return;
  // Removed first for the same reason: _presentDeviceLogin may store the event again when no
  // dialog can be shown.
  _preferences.remove(pendingDeviceLoginKey);
  const Json event = *item;
  co_await _presentDeviceLogin(event, true);
}

QCoro::Task<> PushNotificationService::processPendingLoginCode() {
  const std::optional<Json> item = _readItem(pendingLoginCodeKey);
  if (!item) co_return;
  // Also removed first, since _presentLoginCode may put the code back.
  _preferences.remove(pendingLoginCodeKey);
  // An expired code is dropped.
  if (!LoginCodeAlert::isFresh(optionalText(*item, "expiresAt"), _clock.nowUtc())) co_return;
  const Json event = *item;
  co_await _presentLoginCode(event, true);
}

QCoro::Task<> PushNotificationService::restorePendingIncomingCallUi() {
  // With a call already active the stored one is left untouched, neither presented nor dropped.
  if (hasActiveCall && hasActiveCall()) co_return;
  const std::optional<Json> item = _readItem(pendingIncomingCallKey);
  if (!item) co_return;
  const std::optional<QDateTime> receivedAt = parseUtcIso(optionalText(*item, "receivedAt"));
  const QDateTime now = _clock.nowUtc();
  // A call received 70 s ago is dropped, and one received 60 s ago goes on. A missing or
  // unreadable time is dropped too, while a time ahead of this clock gives a negative age and
  // counts as fresh.
  if (!receivedAt || receivedAt->msecsTo(now) > pendingCallFreshMs) {
    _preferences.remove(pendingIncomingCallKey);
    co_return;
  }
  const auto alive = _lifetime.guard();
  const QString callId = text(*item, "callId");
  // Without a call id or the hook there is nobody to ask, and the call is presented as it is.
  if (!callId.isEmpty() && isCallStillRingingOnServer) {
    bool ringing = true;
    try {
      ringing = co_await isCallStillRingingOnServer(callId);
    } catch (const std::exception&) {
      // Not knowing counts as still ringing: the call is presented.
      logCaught(lumexNotificationsLog(), "ask whether the call still rings", std::current_exception());
    }
    if (!alive) co_return;
    if (!ringing) {
      _preferences.remove(pendingIncomingCallKey);
      // The call has stopped ringing, so a notification still shown for it is taken down too.
      co_await dismissIncomingCallUi(callId);
      co_return;
    }
  }
  const Json call = *item;
  // The stored call is not removed here; it stays until clearPendingCall, or until a later run
  // finds it too old or no longer ringing.
  if (presentPendingIncomingFromPush) co_await presentPendingIncomingFromPush(call);
}

QCoro::Task<> PushNotificationService::clearPendingCall() {
  _preferences.remove(pendingIncomingCallKey);
  co_return;
}

QCoro::Task<> PushNotificationService::dismissIncomingCallUi(std::optional<QString> callId) {
  // No id, or an empty one, means whichever call is shown; the id of another call leaves the
  // notification alone.
  if (!_incomingCallShown || (callId && !callId->isEmpty() && *callId != *_incomingCallShown)) co_return;
  const quint32 id = notificationIdHash(QStringLiteral("incoming-") + *_incomingCallShown);
  // Cleared before the cancel, so a showIncomingCallNotification still waiting in show() sees the
  // change and cancels its notification once it is up.
  _incomingCallShown.reset();
  co_await _notifications.cancel(id);
}

}  // namespace lumex
