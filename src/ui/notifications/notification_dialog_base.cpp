/*
 * Tracks whether a dialog is open and whether a layer is there to show it; losing the last layer
 * closes the dialog, and openChanged wakes whoever waits in waitClosed().
 */
#include "ui/notifications/notification_dialog_base.h"

#include "platform/signal_until.h"

namespace lumex {

void NotificationDialogBase::detach() {
  if (_layers > 0) --_layers;
  if (_layers == 0) close();
}

void NotificationDialogBase::close() {
  if (!_open) return;
  _open = false;
  closed();
  emit openChanged();
}

void NotificationDialogBase::setOpen() {
  ++_showing;
  _open = true;
  emit openChanged();
}

QCoro::Task<> NotificationDialogBase::waitClosed() {
  const quint64 showing = _showing;
  // Comparing the number ends an old wait even when a newer showing has already set _open again:
  // the wait for showing 1 is over once _showing is 2.
  const std::function<bool()> over = [this, showing] { return !_open || _showing != showing; };
  SignalUntil<NotificationDialogBase, void (NotificationDialogBase::*)()> awaiter{
      this, &NotificationDialogBase::openChanged, over};
  co_await awaiter;
}

}  // namespace lumex
