/*
 * Shows the new-device dialog and carries out the choice made in it. keep() and revoke() only
 * record the choice and close the dialog; show(), waiting for that, then reports the result or
 * first awaits the revocation.
 */
#include "ui/notifications/device_login_alert_view_model.h"

#include "ui/kit/process_singleton.h"

namespace lumex {

DeviceLoginAlertViewModel& DeviceLoginAlertViewModel::instance() {
  static auto* model = new DeviceLoginAlertViewModel();  // lives for the process
  return *model;
}

DeviceLoginAlertViewModel* DeviceLoginAlertViewModel::create(QQmlEngine*, QJSEngine*) {
  return exposeProcessSingleton(instance());
}

QCoro::Task<bool> DeviceLoginAlertViewModel::show(QString body, QString deviceId,
                                                  std::function<void(QString)> onResult,
                                                  std::function<QCoro::Task<bool>()> revoke) {
  if (deviceId.isEmpty()) co_return false;
  // A repeated alert for the same device counts as shown, but its own callbacks are dropped.
  if (_openDeviceIds.contains(deviceId)) co_return true;
  // One dialog at a time: another device's alert waits for its turn.
  if (isOpen() || _busy) co_return false;
  if (!attached()) co_return false;
  _openDeviceIds.insert(deviceId);
  _body = body;
  // Closing without a choice must leave this empty, or the previous dialog's choice would be acted
  // on.
  _choice.clear();
  _onResult = std::move(onResult);
  _revokeAction = std::move(revoke);
  emit contentChanged();
  setOpen();
  co_await waitClosed();
  const QString choice = _choice;
  const auto result = _onResult;
  // The copy in the coroutine keeps the callable and its captures alive while its task is awaited,
  // after the member is cleared.
  const auto revokeAction = _revokeAction;
  _onResult = nullptr;
  _revokeAction = nullptr;
  try {
    if (choice == QStringLiteral("device_keep")) {
      if (result) result(QStringLiteral("Устройство оставлено в аккаунте"));
    } else if (choice == QStringLiteral("device_revoke")) {
      // The dialog is already closed here, so it is _busy that makes other devices' alerts wait
      // until the revocation ends.
      _busy = true;
      emit busyChanged();
      bool revoked = false;
      if (revokeAction) revoked = co_await revokeAction();
      _busy = false;
      emit busyChanged();
      if (result)
        result(revoked ? QStringLiteral("Устройство отключено")
                       : QStringLiteral("Не удалось отключить устройство"));
    }
  } catch (...) {
    // A throwing callback or revocation must not leave the model busy or the device marked open,
    // which would block later alerts. The exception still reaches the awaiter.
    _busy = false;
    emit busyChanged();
    _openDeviceIds.remove(deviceId);
    throw;
  }
  _openDeviceIds.remove(deviceId);
  co_return true;
}

void DeviceLoginAlertViewModel::keep() {
  if (!isOpen()) return;
  // Set before close(), since show() reads it once the wait ends.
  _choice = QStringLiteral("device_keep");
  close();
}

void DeviceLoginAlertViewModel::revoke() {
  if (!isOpen()) return;
  _choice = QStringLiteral("device_revoke");
  close();
}

}  // namespace lumex
