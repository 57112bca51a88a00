/*
 * Shows one login code at a time for the whole process and keeps the caller that opened it waiting
 * until the dialog closes. The code and text held here feed the dialog, and copyCode() reads the
 * same code. Codes still open are remembered, so a repeat does not open a second dialog.
 */
#include "ui/notifications/login_code_alert_view_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

#include "ui/kit/process_singleton.h"
#include "ui/kit/ui_notifier.h"

namespace lumex {

LoginCodeAlertViewModel& LoginCodeAlertViewModel::instance() {
  static auto* model = new LoginCodeAlertViewModel();  // lives for the process
  return *model;
}

LoginCodeAlertViewModel* LoginCodeAlertViewModel::create(QQmlEngine*, QJSEngine*) {
  return exposeProcessSingleton(instance());
}

QCoro::Task<bool> LoginCodeAlertViewModel::show(QString body, QString code) {
  static const QRegularExpression fiveDigits(QStringLiteral("^[0-9]{5}$"));
  const QString trimmed = code.trimmed();
  if (!fiveDigits.match(trimmed).hasMatch()) co_return false;
  // A repeat returns true at once, without waiting for the open dialog to close.
  if (_openCodes.contains(trimmed)) co_return true;
  if (!attached()) co_return false;
  _openCodes.insert(trimmed);
  // A newer code takes the place of one still on screen.
  close();
  _code = trimmed;
  _body = body;
  emit contentChanged();
  setOpen();
  co_await waitClosed();
  // Until this runs the code counts as open; afterwards it can be shown again.
  _openCodes.remove(trimmed);
  co_return true;
}

void LoginCodeAlertViewModel::copyCode(QObject* sheet) {
  if (_code.isEmpty()) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(_code);
  UiNotifier::showSnackBarFor(sheet, QStringLiteral("Код скопирован"));
}

}  // namespace lumex
