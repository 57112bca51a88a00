#pragma once
// The permissions onboarding page's model as QML creates it.

#include <QQmlEngine>
#include <QQmlParserStatus>

#include "ui/auth/permissions_onboarding_model.h"

namespace lumex {

// The base is named with its namespace so the QML type registrar finds it.
class PermissionsOnboardingViewModel : public lumex::PermissionsOnboardingModel, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT

 public:
  explicit PermissionsOnboardingViewModel(QObject* parent = nullptr);

  // The sign-in services of the engine that made it.
  void classBegin() override;
  void componentComplete() override {}
};

}  // namespace lumex
