#pragma once
// The new-device dialog: "Новое устройство", the text, "Оставить" and
// "Отключить". A tap outside closes it without a choice.

#include <qcoro/qcorotask.h>

#include <QQmlEngine>
#include <QSet>
#include <functional>

#include "ui/notifications/notification_dialog_base.h"

namespace lumex {

class DeviceLoginAlertViewModel : public lumex::NotificationDialogBase {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString body READ body NOTIFY contentChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

 public:
  static DeviceLoginAlertViewModel& instance();
  static DeviceLoginAlertViewModel* create(QQmlEngine*, QJSEngine*);

  QString body() const { return _body; }
  bool busy() const { return _busy; }

  // Shows the dialog and finishes once it is closed and the chosen action has
  // run: true when shown or one for this device is already open.
  QCoro::Task<bool> show(QString body, QString deviceId, std::function<void(QString)> onResult,
                         std::function<QCoro::Task<bool>()> revoke);
  Q_INVOKABLE void keep();
  Q_INVOKABLE void revoke();

 signals:
  void contentChanged();
  void busyChanged();

 private:
  explicit DeviceLoginAlertViewModel(QObject* parent = nullptr) : NotificationDialogBase(parent) {}

  QString _body;
  bool _busy = false;
  // The choice of the dialog on screen: "device_keep", "device_revoke" or none.
  QString _choice;
  std::function<void(QString)> _onResult;
  std::function<QCoro::Task<bool>()> _revokeAction;
  QSet<QString> _openDeviceIds;
};

class DeviceLoginAlertDialog {
 public:
  static QCoro::Task<bool> show(QString body, QString deviceId, std::function<void(QString)> onResult,
                                std::function<QCoro::Task<bool>()> revoke) {
    return DeviceLoginAlertViewModel::instance().show(body, deviceId, std::move(onResult), std::move(revoke));
  }
};

}  // namespace lumex
