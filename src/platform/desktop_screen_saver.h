#pragma once
// Keeps the desktop's screen saver away while the app asks it to, through the
// freedesktop screen-saver service (org.freedesktop.ScreenSaver on the
// session bus: Inhibit, and UnInhibit with the cookie it gave). Without a bus
// or a service nothing happens and nothing is reported. One wish for the
// whole process, on the UI thread.

#include <qcoro/qcorotask.h>

#include <QString>

namespace lumex {

class DesktopScreenSaver {
 public:
  static inline const QString serviceName = QStringLiteral("org.freedesktop.ScreenSaver");
  static inline const QString objectPath = QStringLiteral("/org/freedesktop/ScreenSaver");

  // Asks the service to hold the screen saver off; nothing more while it
  // already does or the question is on its way.
  static QCoro::Task<> inhibit(QString appName, QString reason);
  // Lets the screen saver come again; an answer to a question still on its
  // way is given back as soon as it comes.
  static QCoro::Task<> uninhibit();
  // The service holds the screen saver off for the app.
  static bool inhibited();
};

}  // namespace lumex
