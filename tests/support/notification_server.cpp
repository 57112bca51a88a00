/*
 * Plays the desktop's notification and screen-saver services on the session bus, so a test can see
 * what a client asked for. start() opens a connection, exports the object and claims the
 * well-known name; calls from the bus then arrive in the slots, which record them in public lists
 * and hand out ids or cookies from a counter. stop() undoes this.
 */
#include "support/notification_server.h"

#include <QDBusConnectionInterface>

#include "support/test_environment.h"

namespace lumex::test {

bool usePrivateSessionBus() { return startPrivateSessionBus(); }

NotificationServer::NotificationServer(QStringList capabilities, QObject* parent)
    : QObject(parent), _capabilities(std::move(capabilities)) {
  // connectToBus returns the existing connection when a name is reused, so the count gives each
  // server its own and stopping one leaves the others connected.
  static int count = 0;
  _connectionName = QStringLiteral("lumex-test-notification-server-%1").arg(++count);
}

NotificationServer::~NotificationServer() { stop(); }

bool NotificationServer::start() {
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, _connectionName);
  if (!bus.isConnected()) return false;
  // The object is exported before the name is claimed, so a client that sees the name appear finds
  // the object already there.
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
    return false;
  _started = bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
  return _started;
}

void NotificationServer::stop() {
  // Makes a repeated call harmless, such as the destructor's after a test has stopped the server
  // itself.
  if (!_started) return;
  _started = false;
  QDBusConnection bus(_connectionName);
  bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
  QDBusConnection::disconnectFromBus(_connectionName);
}

// The action goes out before the closing, so a client that forgets a notification once it closes
// still gets the action. Reason 2 means dismissed by the user.
void NotificationServer::invoke(uint id, const QString& actionKey) {
  emit ActionInvoked(id, actionKey);
  emit NotificationClosed(id, 2);
}

QStringList NotificationServer::GetCapabilities() { return _capabilities; }

uint NotificationServer::Notify(const QString& appName, uint replacesId, const QString&,
                                const QString& summary, const QString& body, const QStringList& actions,
                                const QVariantMap& hints, int expireTimeout) {
  Shown item;
  // A replacement keeps its id and leaves the counter alone: calls replacing 0, 0, 1, 0 return 1,
  // 2, 1, 3. Each call adds its own entry to shown, so an id can occur there twice.
  item.id = replacesId != 0 ? replacesId : ++_lastId;
  item.appName = appName;
  item.replacesId = replacesId;
  item.summary = summary;
  item.body = body;
  item.actions = actions;
  item.hints = hints;
  item.expireTimeout = expireTimeout;
  shown.append(item);
  return item.id;
}

void NotificationServer::CloseNotification(uint id) {
  closed.append(id);
  // Reason 3 means closed by a call to CloseNotification.
  emit NotificationClosed(id, 3);
}

// Qt sends the return value first and then the reference parameters as further output values of
// the same reply.
QString NotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
  vendor = QStringLiteral("lumex-tests");
  version = QStringLiteral("1");
  specVersion = QStringLiteral("1.2");
  return QStringLiteral("lumex-test-notifications");
}

ScreenSaverServer::ScreenSaverServer(QObject* parent) : QObject(parent) {
  static int count = 0;
  _connectionName = QStringLiteral("lumex-test-screen-saver-%1").arg(++count);
}

ScreenSaverServer::~ScreenSaverServer() { stop(); }

bool ScreenSaverServer::start() {
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, _connectionName);
  if (!bus.isConnected()) return false;
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), this,
                          QDBusConnection::ExportAllSlots))
    return false;
  _started = bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
  return _started;
}

void ScreenSaverServer::stop() {
  if (!_started) return;
  _started = false;
  QDBusConnection bus(_connectionName);
  bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
  bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
  QDBusConnection::disconnectFromBus(_connectionName);
}

// Keeps the order in which cookies were handed out: with 1, 2 and 3 given and 2 released, it
// returns 1 and 3. A released cookie that was never given out changes nothing.
QList<uint> ScreenSaverServer::held() const {
  QList<uint> cookies;
  for (const Inhibition& inhibition : inhibitions) {
    if (!released.contains(inhibition.cookie)) cookies.append(inhibition.cookie);
  }
  return cookies;
}

uint ScreenSaverServer::Inhibit(const QString& appName, const QString& reason) {
  inhibitions.append({appName, reason, ++_lastCookie});
  return _lastCookie;
}

void ScreenSaverServer::UnInhibit(uint cookie) { released.append(cookie); }

}  // namespace lumex::test
