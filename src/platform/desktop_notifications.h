#pragma once
// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Without a bus or a
// service the app keeps working: nothing is shown and nothing is reported.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/lifetime.h"

namespace lumex {

struct DesktopNotificationAction {
  QString key;
  QString label;
};

struct DesktopNotification {
  // The app's own id: a later showing with the same id replaces this one.
  quint32 id = 0;
  QString title;
  // Plain text; escaped where the service reads markup in the body.
  QString body;
  // Handed back when the notification or one of its actions is activated.
  QString payload;
  // Shown only where the service has actions; the key "default" is the
  // activation of the notification itself.
  QList<DesktopNotificationAction> actions;
  // Milliseconds; -1 leaves it to the service.
  int expireTimeoutMs = -1;
  // The freedesktop category hint ("im.received", "call.unanswered", ...).
  QString category;
  // 0 low, 1 normal, 2 critical.
  int urgency = 1;
};

class DesktopNotifications : public QObject {
  Q_OBJECT
 public:
  static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
  static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
  static inline const QString defaultAction = QStringLiteral("default");
  static constexpr int maxTracked = 512;

  explicit DesktopNotifications(QString appName, QObject* parent = nullptr);
  ~DesktopNotifications() override;

  // Asks the service for its capabilities; false when there is no service.
  // Again after a failure: a service may have started since.
  QCoro::Task<bool> initialize();
  bool available() const { return _available; }
  bool hasActions() const { return _capabilities.contains(QStringLiteral("actions")); }
  bool hasBodyMarkup() const { return _capabilities.contains(QStringLiteral("body-markup")); }

  // Shows or replaces the notification of `notification.id`. Without a
  // service it does nothing.
  QCoro::Task<> show(DesktopNotification notification);
  QCoro::Task<> cancel(quint32 id);

  // The text as the service should receive it for a body.
  QString bodyText(const QString& plain) const;

 signals:
  // The notification with `payload` was activated: `action` is empty for the
  // notification itself, else the key of the chosen action.
  void activated(const QString& payload, const QString& action);

 private slots:
  void _onActionInvoked(uint serverId, const QString& action);
  void _onClosed(uint serverId, uint reason);

 private:
  void _track(quint32 id, quint32 serverId, const QString& payload);
  void _forget(quint32 serverId);

  QString _appName;
  bool _available = false;
  bool _connected = false;
  QStringList _capabilities;
  // The service's id of each shown notification of ours, and back.
  QHash<quint32, quint32> _serverIdById;
  QHash<quint32, quint32> _idByServerId;
  QHash<quint32, QString> _payloadByServerId;
  // Oldest first, so the maps stay bounded when a service never reports closing.
  QList<quint32> _order;
  Lifetime _lifetime;
};

}  // namespace lumex
