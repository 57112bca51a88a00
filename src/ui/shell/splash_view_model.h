#pragma once
// The splash screen's start-up run: the database key, the session check,
// settings and the per-user services, in that order, each step's status on
// screen; a failure only limits start-up, the run routes on all the same.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include "platform/lifetime.h"

namespace lumex {

class SplashViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
  Q_PROPERTY(bool startupLimited READ startupLimited NOTIFY startupLimitedChanged)

 public:
  explicit SplashViewModel(QObject* parent = nullptr);
  ~SplashViewModel() override;

  QString statusText() const { return _statusText; }
  bool startupLimited() const { return _startupError; }

  void classBegin() override {}
  // The run starts as soon as QML has built the screen.
  void componentComplete() override;
  // Runs start-up; what QML does on creation.
  void start();

 signals:
  void statusTextChanged();
  void startupLimitedChanged();
  void finished(const QString& route);

 private:
  QCoro::Task<> _bootstrap();
  void _setStatus(const QString& text);
  void _recordError();

  QString _statusText = QStringLiteral("Подготовка...");
  bool _startupError = false;
  bool _started = false;
  // Guards every step after a wait: the screen may be gone.
  Lifetime _lifetime;
};

}  // namespace lumex
