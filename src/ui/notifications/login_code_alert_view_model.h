#pragma once
// The login-code dialog: the code in large selectable digits with the text
// under it, "Скопировать" and "Закрыть".

#include <qcoro/qcorotask.h>

#include <QQmlEngine>
#include <QSet>

#include "ui/notifications/notification_dialog_base.h"

namespace lumex {

class LoginCodeAlertViewModel : public lumex::NotificationDialogBase {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString code READ code NOTIFY contentChanged)
  Q_PROPERTY(QString body READ body NOTIFY contentChanged)

 public:
  static LoginCodeAlertViewModel& instance();
  static LoginCodeAlertViewModel* create(QQmlEngine*, QJSEngine*);

  QString code() const { return _code; }
  QString body() const { return _body; }

  // Shows the dialog and finishes once it is closed: true when it was shown
  // or one for this code is already open, false when none can be shown.
  QCoro::Task<bool> show(QString body, QString code);
  // Puts the code on the clipboard and says so in the window of `sheet`; the
  // dialog stays open.
  Q_INVOKABLE void copyCode(QObject* sheet);

 signals:
  void contentChanged();

 private:
  explicit LoginCodeAlertViewModel(QObject* parent = nullptr) : NotificationDialogBase(parent) {}

  QString _code;
  QString _body;
  QSet<QString> _openCodes;
};

// The operation as the registry calls it.
class LoginCodeAlertDialog {
 public:
  static QCoro::Task<bool> show(QString body, QString code) {
    return LoginCodeAlertViewModel::instance().show(body, code);
  }
};

}  // namespace lumex
