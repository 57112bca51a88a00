#pragma once
// The permissions onboarding page's model as QML creates it.

#include <QQmlEngine>

#include "features/auth/widgets/permissions_onboarding_model.h"

namespace lumex {

class PermissionsOnboardingController : public PermissionsOnboardingModel {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit PermissionsOnboardingController(QObject* parent = nullptr);
};

}  // namespace lumex
