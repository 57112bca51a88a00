/*
 * Starts on the system clock without services; classBegin, which QML calls before setting
 * properties, supplies those of its engine.
 */
#include "ui/auth/permissions_onboarding_view_model.h"

#include "ui/kit/screen_context.h"

namespace lumex {

PermissionsOnboardingViewModel::PermissionsOnboardingViewModel(QObject* parent)
    : PermissionsOnboardingModel(Clock::system(), parent) {}

void PermissionsOnboardingViewModel::classBegin() {
  useServices(ScreenContext::port(this, &ScreenContext::signIn));
}

}  // namespace lumex
