#pragma once
// The permissions onboarding page's model as QML creates it.

#include <QQmlEngine>

#include "ui/auth/permissions_onboarding_model.h"

namespace lumex {

// The base is named with its namespace so the QML type registrar finds it.
class PermissionsOnboardingViewModel : public lumex::PermissionsOnboardingModel {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit PermissionsOnboardingViewModel(QObject* parent = nullptr);
};

}  // namespace lumex
