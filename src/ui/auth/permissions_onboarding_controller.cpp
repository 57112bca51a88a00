/*
 * Gives QML the permissions onboarding model, built on the app-wide services and the system clock.
 */
#include "app/permissions_onboarding_controller.h"

#include "app/shell_services.h"

namespace lumex {

PermissionsOnboardingController::PermissionsOnboardingController(QObject* parent)
    : PermissionsOnboardingModel(ShellServices::signIn(), Clock::system(), parent) {}

}  // namespace lumex
