#pragma once
// The permissions onboarding page: lists what the app may ask for, asks for
// everything in one pass, marks the onboarding done for the active account
// and enters the home shell.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <memory>

#include "platform/cancellable_waits.h"
#include "platform/clock.h"
#include "platform/lifetime.h"

namespace lumex {

class SignInServices;

struct AppPermissionDescription {
  QString title;
  QString description;
  QString iconKey;
};

class PermissionsOnboardingModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  // Maps with "title", "description" and "icon" (the glyph to draw).
  Q_PROPERTY(QVariantList descriptions READ descriptionRows CONSTANT)

 public:
  PermissionsOnboardingModel(SignInServices& services, Clock& clock, QObject* parent = nullptr);
  ~PermissionsOnboardingModel() override;

 protected:
  // Without services until useServices(): for a screen that reads them once
  // its engine is known.
  PermissionsOnboardingModel(Clock& clock, QObject* parent);
  void useServices(SignInServices* services) { _services = services; }

 public:
  bool busy() const { return _busy; }
  const QString& statusText() const { return _statusText; }

  static const QList<AppPermissionDescription>& descriptions();
  static QString iconFor(const QString& key);
  QVariantList descriptionRows() const;

  // Runs the request from the event loop, once the page is on screen.
  Q_INVOKABLE void start();
  // "Повторить".
  Q_INVOKABLE void retry();
  // "Продолжить без всех разрешений".
  Q_INVOKABLE void skip();

  QCoro::Task<> requestAllAndEnter();
  QCoro::Task<> continueWithout();

 signals:
  void changed();

 private:
  void _set(bool busy, const QString& status);

  SignInServices* _services = nullptr;
  Clock& _clock;
  bool _busy = true;
  QString _statusText = QStringLiteral("Подготовка…");
  bool _started = false;
  Lifetime _lifetime;
  // The pauses between the steps end with the model.
  CancellableWaits _waits;
};

}  // namespace lumex
