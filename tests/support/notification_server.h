#pragma once
// A freedesktop notification service of the test's own on a private session
// bus: it records what it is asked to show and close, and invokes actions the
// way a desktop does when the user clicks.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace lumex::test {

// Whether this test process has its own session bus (the test main starts
// it), so parallel test processes never share the notification service's
// name. False when no bus daemon could be started.
bool usePrivateSessionBus();

class NotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    uint id = 0;
    QString appName;
    uint replacesId = 0;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = -1;
  };

  explicit NotificationServer(QStringList capabilities = {QStringLiteral("body"), QStringLiteral("actions")},
                              QObject* parent = nullptr);
  ~NotificationServer() override;

  // Registers the service on the session bus over a connection of its own.
  bool start();
  void stop();

  // The user activates the notification `id` (key "default") or an action.
  void invoke(uint id, const QString& actionKey);
  // The notification shown last with this payload type, if any.
  const Shown* lastShown() const { return shown.isEmpty() ? nullptr : &shown.last(); }

  QList<Shown> shown;
  QList<uint> closed;

 public slots:
  QStringList GetCapabilities();
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
  void CloseNotification(uint id);
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

 signals:
  void ActionInvoked(uint id, const QString& actionKey);
  void NotificationClosed(uint id, uint reason);

 private:
  QStringList _capabilities;
  QString _connectionName;
  bool _started = false;
  uint _lastId = 0;
};

// The desktop's screen-saver service on the private session bus: records who
// held the screen saver off and which cookies came back.
class ScreenSaverServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  struct Inhibition {
    QString appName;
    QString reason;
    uint cookie = 0;
  };

  explicit ScreenSaverServer(QObject* parent = nullptr);
  ~ScreenSaverServer() override;
  bool start();
  void stop();
  // Cookies handed out and not given back.
  QList<uint> held() const;

  QList<Inhibition> inhibitions;
  QList<uint> released;

 public slots:
  uint Inhibit(const QString& appName, const QString& reason);
  void UnInhibit(uint cookie);

 private:
  QString _connectionName;
  bool _started = false;
  uint _lastCookie = 0;
};

}  // namespace lumex::test
