#include "ui/auth/permissions_onboarding_view_model.h"

#include "ui/kit/shell_services.h"

namespace lumex {

PermissionsOnboardingViewModel::PermissionsOnboardingViewModel(QObject* parent)
    : PermissionsOnboardingModel(ShellServices::signIn(), Clock::system(), parent) {}

}  // namespace lumex
