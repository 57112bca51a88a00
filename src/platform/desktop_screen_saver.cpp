/*
 * Sends requests to the screen-saver service and keeps their outcome in one process-wide record
 * that both coroutines share. inhibit() stores the cookie from the reply and uninhibit() returns
 * it. The two can overlap, so each records the wish before it awaits, and inhibit() reads it again
 * after the reply.
 */
#include "platform/desktop_screen_saver.h"

#include <qcoro/qcorodbuspendingcall.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <optional>

namespace lumex {

namespace {

struct Wish {
  bool wanted = false;
  bool asking = false;
  std::optional<uint> cookie;
};

Wish& wish() {
  static Wish state;
  return state;
}

QDBusMessage screenSaverCall(const QString& method) {
  return QDBusMessage::createMethodCall(DesktopScreenSaver::serviceName, DesktopScreenSaver::objectPath,
                                        DesktopScreenSaver::serviceName, method);
}

void giveBack(uint cookie) {
  QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
  call << cookie;
  QDBusConnection::sessionBus().asyncCall(call);
}

}  // namespace

QCoro::Task<> DesktopScreenSaver::inhibit(QString appName, QString reason) {
  Wish& state = wish();
  state.wanted = true;
  // A second request would overwrite the first cookie, which could then no longer be returned.
  if (state.asking || state.cookie) co_return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) co_return;
  state.asking = true;
  QDBusMessage call = screenSaverCall(QStringLiteral("Inhibit"));
  call << appName << reason;
  QDBusPendingCall pending = bus.asyncCall(call);
  const QDBusMessage reply = co_await pending;
  // Cleared before the reply is checked, so after a failure a later inhibit() can ask again.
  state.asking = false;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return;
  bool isNumber = false;
  const uint cookie = reply.arguments().constFirst().toUInt(&isNumber);
  if (!isNumber) co_return;
  // uninhibit() ran during the await and found no cookie, so this one is returned here.
  if (!state.wanted) {
    giveBack(cookie);
    co_return;
  }
  state.cookie = cookie;
}

QCoro::Task<> DesktopScreenSaver::uninhibit() {
  Wish& state = wish();
  state.wanted = false;
  if (!state.cookie) co_return;
  const uint cookie = *state.cookie;
  // Emptied before the await, so an overlapping uninhibit() does not send the same cookie twice.
  state.cookie.reset();
  QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
  call << cookie;
  QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
  co_await pending;
}

bool DesktopScreenSaver::inhibited() { return wish().cookie.has_value(); }

}  // namespace lumex
