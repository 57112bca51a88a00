#pragma once
// The app's desktop notifications: a new message, a missed call, a login
// code and a sign-in on a new device, each with its id, texts and payload;
// the state that stops duplicates; what a tap or an action on one does; and
// the pending items kept in the preferences until the app can show them.
// Every notification here is raised by the running app: there is no push
// service on this desktop.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "base/containers/ordered_map.h"
#include "base/json/json.h"
#include "platform/lifetime.h"

namespace lumex {

class Clock;
class DesktopNotifications;
class KorvoApi;
class Preferences;
class PushSettingsRepository;

// Hooks the registry installs once after the first frame; an absent hook
// makes its step fall back (usually to a pending item).
class PushNotificationHooks {
 public:
  std::function<bool()> hasActiveCall;
  std::function<QCoro::Task<bool>(QString callId)> isCallStillRingingOnServer;
  std::function<QCoro::Task<>(Json callData)> presentPendingIncomingFromPush;
  std::function<QCoro::Task<>(QString chatId, QString title)> openChatFromPushNotification;
  std::function<QCoro::Task<>(QString chatId)> markChatAsRead;
  std::function<QCoro::Task<>(QString chatId)> muteChat;
  std::function<QCoro::Task<>(QString chatId, QString text)> sendTextReply;
  std::function<QCoro::Task<bool>(Json data)> presentDeviceLoginDialog;
  std::function<QCoro::Task<bool>(Json data)> presentLoginCodeDialog;
  std::function<void(QString message)> showDeviceLoginFeedback;
  // Whether the app's window is in front (the alerts then open their dialog).
  std::function<bool()> isAppInFront;
  // "Принять" (true) or "Отклонить" (false) on the notice of the call that
  // rings.
  std::function<QCoro::Task<>(QString callId, bool accept)> answerIncomingCall;
};

// Chat actions saved for later; filled only where notifications can be
// answered without the app's window, drained at start-up and on resume.
class NotificationActionQueue {
 public:
  static inline const QString key = QStringLiteral("notification.pending_actions");
  // At most this many actions are taken from one saved list.
  static constexpr int maxDrained = 256;

  static void enqueue(Preferences& preferences, const Json& action);
  static QList<Json> drain(Preferences& preferences);
};

class PushNotificationService : public PushNotificationHooks {
 public:
  static inline const QString acceptCallAction = QStringLiteral("call_accept");
  static inline const QString declineCallAction = QStringLiteral("call_decline");
  static inline const QString pendingOpenChatKey = QStringLiteral("push.pending_open_chat");
  static inline const QString pendingLoginCodeKey = QStringLiteral("push.pending_login_code");
  static inline const QString pendingDeviceLoginKey = QStringLiteral("push.pending_device_login");
  static inline const QString pendingIncomingCallKey = QStringLiteral("push.pending_incoming_call");
  static constexpr quint32 loginCodeNotificationId = 740021;
  static constexpr int maxNotifiedMessages = 500;

  PushNotificationService(KorvoApi& api, PushSettingsRepository& settings, Preferences& preferences,
                          DesktopNotifications& notifications, Clock& clock);
  ~PushNotificationService() = default;
  PushNotificationService(const PushNotificationService&) = delete;
  PushNotificationService& operator=(const PushNotificationService&) = delete;

  QCoro::Task<> initialize();
  bool initialized() const { return _initialized; }

  // Message notifications (the notifier calls this when the app is not in front).
  QCoro::Task<> showNewMessageNotification(QString chatId, QString messageId,
                                           std::optional<QString> chatTitle,
                                           std::optional<QString> previewText);
  QCoro::Task<> showMissedCallNotification(Json callData);
  // A call ringing here while the window is in the background:
  // {"callId", "chatId", "fromDisplayName", "video"}; gone with the ringing.
  QCoro::Task<> showIncomingCallNotification(Json callData);
  QCoro::Task<> clearRegisteredToken();
  QCoro::Task<> refreshNotificationPlatformSetup() { co_return; }

  // Security alerts.
  QCoro::Task<> presentLoginCode(Json event);
  QCoro::Task<> presentNewDeviceLogin(Json event);
  QCoro::Task<bool> revokeNewDeviceFromAlert(Json event);
  QCoro::Task<> dismissDeviceLoginNotification(QString deviceId);

  // A tap on a notification (empty action) or one of its actions.
  QCoro::Task<> handleNotificationResponse(QString payload, QString actionId);

  // Pending items.
  QCoro::Task<> persistPendingChatOpen(QString chatId, QString title);
  QCoro::Task<> processPendingNotificationActions();
  QCoro::Task<> processPendingChatOpen();
  QCoro::Task<> processPendingDeviceLogin();
  QCoro::Task<> processPendingLoginCode();
  QCoro::Task<> restorePendingIncomingCallUi();
  QCoro::Task<> clearPendingCall();
  // Takes back the incoming-call notification of the call (of any call for none).
  QCoro::Task<> dismissIncomingCallUi(std::optional<QString> callId);

  // The id of a message's notification: by message id, else by chat id.
  static quint32 messageNotificationId(const QString& chatId, const QString& messageId);

 private:
  QCoro::Task<> _showLoginCodeNotification(Json event);
  QCoro::Task<> _presentLoginCode(Json event, bool forced);
  QCoro::Task<> _showDeviceLoginNotification(Json event);
  QCoro::Task<> _presentDeviceLogin(Json event, bool forced);
  QCoro::Task<> _onDeviceLoginResponse(Json payload, QString actionId);
  QCoro::Task<> _openChatFromPush(QString chatId, QString title);
  QCoro::Task<> _executeNotificationAction(Json action);
  void _savePendingLoginCode(const Json& event);
  void _savePendingDeviceLogin(const Json& event);
  std::optional<Json> _readItem(const QString& key) const;
  // Notified within `window` before now; entries older than a minute are dropped.
  bool _recentlyShown(QHash<QString, qint64>& shownAt, const QString& key, qint64 windowMs);
  QCoro::Task<> _ensureLibrary();

  KorvoApi& _api;
  PushSettingsRepository& _settings;
  Preferences& _preferences;
  DesktopNotifications& _notifications;
  Clock& _clock;
  bool _initialized = false;
  OrderedSet _notifiedMessageIds;
  // The body last shown for a message; bounded far above the notified set.
  OrderedMap<QString, QString> _shownBodies;
  OrderedSet _presentedDeviceIds;
  QHash<QString, qint64> _loginCodeShownAt;
  QHash<QString, qint64> _deviceLoginShownAt;
  // The call whose incoming-call notification is shown, if any.
  std::optional<QString> _incomingCallShown;
  Lifetime _lifetime;
};

}  // namespace lumex
