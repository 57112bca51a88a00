#pragma once
// What the alert dialogs and the update prompt share: a dialog shown by the
// notification layer of the window, opened from C++ and awaited until the
// user closes it. Without a layer (no window yet) nothing can be shown.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>

namespace lumex {

class NotificationDialogBase : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)

 public:
  bool isOpen() const { return _open; }
  bool attached() const { return _layers > 0; }

  // The layer's dialog is there, or gone.
  Q_INVOKABLE void attach() { ++_layers; }
  Q_INVOKABLE void detach();
  // The dialog closed, by a button or by a tap outside.
  Q_INVOKABLE void close();

 signals:
  void openChanged();
  // The dialog is on screen.
  void shown();

 protected:
  explicit NotificationDialogBase(QObject* parent = nullptr) : QObject(parent) {}
  void setOpen();
  // Finishes once this showing was closed.
  QCoro::Task<> waitClosed();
  virtual void closed() {}

 private:
  bool _open = false;
  int _layers = 0;
  quint64 _showing = 0;
};

}  // namespace lumex
