#pragma once
// The one-time information dialog of a new app version: a title, a text and
// one filled button.

#include <qcoro/qcorotask.h>

#include <QQmlEngine>
#include <functional>

#include "ui/notifications/notification_dialog_base.h"

namespace lumex {

class AppUpdatePromptViewModel : public lumex::NotificationDialogBase {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString title READ title NOTIFY contentChanged)
  Q_PROPERTY(QString body READ body NOTIFY contentChanged)
  Q_PROPERTY(QString button READ button NOTIFY contentChanged)

 public:
  static AppUpdatePromptViewModel& instance();
  static AppUpdatePromptViewModel* create(QQmlEngine*, QJSEngine*);

  QString title() const { return _title; }
  QString body() const { return _body; }
  QString button() const { return _button; }

  // False at once when no dialog can be shown; otherwise `onShown` runs once
  // the dialog is on screen and the answer, true, comes when it is closed.
  QCoro::Task<bool> show(QString title, QString body, QString button, std::function<void()> onShown);
  // The dialog reports that it is on screen.
  Q_INVOKABLE void markShown();

 signals:
  void contentChanged();

 private:
  explicit AppUpdatePromptViewModel(QObject* parent = nullptr) : NotificationDialogBase(parent) {}

  QString _title;
  QString _body;
  QString _button;
  std::function<void()> _onShown;
};

}  // namespace lumex
