#include "ui/auth/permissions_onboarding_view_model.h"

#include "ui/kit/screen_context.h"

namespace lumex {

PermissionsOnboardingViewModel::PermissionsOnboardingViewModel(QObject* parent)
    : PermissionsOnboardingModel(*ScreenContext::port(parent, &ScreenContext::signIn), Clock::system(),
                                 parent) {}

}  // namespace lumex
