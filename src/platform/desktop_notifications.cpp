/*
 * Shows notices through the desktop's notification service on the session D-Bus. initialize must
 * succeed first, since show and cancel do nothing until the service has answered. The service
 * assigns its own id to each notice, so the maps tie the caller's id, the service's id and the
 * payload together, and a list keeps them in order of age. Signals coming back are looked up by
 * the service's id, which leads an action to its payload and a closing to the removal of the
 * entry.
 */
#include "platform/desktop_notifications.h"

#include <qcoro/qcorodbuspendingcall.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

#include "base/text/foreign_text.h"
#include "platform/log.h"

namespace lumex {

namespace {

const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage notificationsCall(const QString& method) {
  return QDBusMessage::createMethodCall(DesktopNotifications::serviceName, DesktopNotifications::objectPath,
                                        interfaceName, method);
}

}  // namespace

DesktopNotifications::DesktopNotifications(QString appName, QObject* parent)
    : QObject(parent), _appName(std::move(appName)) {}

DesktopNotifications::~DesktopNotifications() = default;

QCoro::Task<bool> DesktopNotifications::initialize() {
  // The object may be destroyed while the reply is awaited; the guard is a local, so it can be
  // checked before any member is touched again.
  const auto alive = _lifetime.guard();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    _available = false;
    co_return false;
  }
  // initialize may run again, for instance after a failed try; connecting twice would deliver each
  // signal twice.
  if (!_connected) {
    // Signals from whichever process owns the name; our ids filter them.
    bus.connect(QString(), objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                SLOT(_onActionInvoked(uint, QString)));
    bus.connect(QString(), objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                SLOT(_onClosed(uint, uint)));
    _connected = true;
  }
  QDBusPendingCall call = bus.asyncCall(notificationsCall(QStringLiteral("GetCapabilities")));
  const QDBusMessage reply = co_await call;
  if (!alive) co_return false;
  // An error reply, such as when nobody provides the service, turns notices off until a later
  // initialize succeeds.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    qCDebug(lumexPlatformLog) << "no desktop notification service:" << reply.errorName();
    _available = false;
    co_return false;
  }
  QStringList capabilities = reply.arguments().at(0).toStringList();
  // A hostile or broken service may answer anything: keep a bounded list.
  if (capabilities.size() > 64) capabilities = capabilities.mid(0, 64);
  _capabilities = capabilities;
  _available = true;
  co_return true;
}

QString DesktopNotifications::bodyText(const QString& plain) const {
  // Text from other people never becomes markup, and carries no control
  // character: a NUL would cut the rest of the body.
  const QString clean = ForeignText::forNotification(plain);
  // With markup support "a < b" must be sent as "a &lt; b" to appear as typed; without it,
  // escaping would show the entity itself.
  return hasBodyMarkup() ? clean.toHtmlEscaped() : clean;
}

QCoro::Task<> DesktopNotifications::show(DesktopNotification notification) {
  if (!_available) co_return;
  const auto alive = _lifetime.guard();
  QStringList actions;
  // The protocol takes actions as one flat list of key, label, key, label, so the two must stay
  // paired and in this order.
  if (hasActions()) {
    for (const DesktopNotificationAction& action : notification.actions)
      actions << action.key << action.label;
  }
  QVariantMap hints;
  // The urgency hint has to travel as a D-Bus byte, hence uchar rather than int.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notification.urgency)));
  if (!notification.category.isEmpty()) hints.insert(QStringLiteral("category"), notification.category);
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("lumex"));
  // Passing the earlier service id updates that notice in place; 0 asks for a new one.
  const quint32 replaces = _serverIdById.value(notification.id, 0);
  QDBusMessage message = notificationsCall(QStringLiteral("Notify"));
  // The argument order and types are the Notify signature: name, replaced id, icon, title, body,
  // actions, hints, timeout. The casts to uint matter, because D-Bus does not convert a signed
  // number.
  message << _appName << QVariant::fromValue(uint(replaces)) << QString()
          << ForeignText::forNotification(notification.title) << bodyText(notification.body) << actions
          << hints << notification.expireTimeoutMs;
  QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(message);
  const QDBusMessage reply = co_await call;
  if (!alive) co_return;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    qCWarning(lumexPlatformLog) << "the notification service did not show a notice:" << reply.errorName();
    co_return;
  }
  const quint32 serverId = reply.arguments().at(0).toUInt();
  // The service does not hand out 0 as an id, and here 0 already means nothing to replace, so it
  // is not tracked.
  if (serverId == 0) co_return;
  _track(notification.id, serverId, notification.payload);
}

QCoro::Task<> DesktopNotifications::cancel(quint32 id) {
  const auto found = _serverIdById.constFind(id);
  if (!_available || found == _serverIdById.constEnd()) co_return;
  // Copied out, because _forget removes the entry the iterator points to. Forgetting before the
  // call means an action arriving meanwhile is ignored.
  const quint32 serverId = *found;
  _forget(serverId);
  QDBusMessage message = notificationsCall(QStringLiteral("CloseNotification"));
  message << QVariant::fromValue(uint(serverId));
  QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(message);
  // The answer changes nothing here: the notice is forgotten either way.
  co_await call;
}

// If id 7 was notice 20 and the service now answers 21, 20 is forgotten. If it answers 20 again,
// the entry moves to the end of the order as the newest. Past maxTracked the oldest entries go, so
// notices whose closing is never signalled cannot pile up.
void DesktopNotifications::_track(quint32 id, quint32 serverId, const QString& payload) {
  const auto previous = _serverIdById.constFind(id);
  if (previous != _serverIdById.constEnd() && *previous != serverId) _forget(*previous);
  if (_idByServerId.contains(serverId)) _order.removeOne(serverId);
  _serverIdById.insert(id, serverId);
  _idByServerId.insert(serverId, id);
  _payloadByServerId.insert(serverId, payload);
  _order.append(serverId);
  while (_order.size() > maxTracked) _forget(_order.first());
}

void DesktopNotifications::_forget(quint32 serverId) {
  const auto id = _idByServerId.constFind(serverId);
  if (id != _idByServerId.constEnd()) {
    // The caller's id is released only while it still points to this notice, so a newer notice
    // under the same id keeps its link.
    if (_serverIdById.value(*id) == serverId) _serverIdById.remove(*id);
    _idByServerId.remove(serverId);
  }
  _payloadByServerId.remove(serverId);
  _order.removeOne(serverId);
}

void DesktopNotifications::_onActionInvoked(uint serverId, const QString& action) {
  const auto payload = _payloadByServerId.constFind(serverId);
  if (payload == _payloadByServerId.constEnd()) return;  // another app's notification
  // A copy, since a receiver of the signal may call back in and change the map.
  const QString text = *payload;
  // A click on the notice itself arrives as the default action and is passed on as an empty action
  // name.
  emit activated(text, action == defaultAction ? QString() : action);
}

// The reason for closing is ignored: however the notice went, its payload is no longer needed.
void DesktopNotifications::_onClosed(uint serverId, uint) { _forget(serverId); }

}  // namespace lumex
