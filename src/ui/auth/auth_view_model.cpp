#include "ui/auth/auth_view_model.h"

#include "ui/kit/screen_context.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"

namespace lumex {

AuthViewModel::AuthViewModel(QObject* parent)
    : AuthScreenModel(*ScreenContext::port(parent, &ScreenContext::signIn), Clock::system(), parent) {
  connect(this, &AuthScreenModel::snackBarRequested, &UiNotifier::instance(), &UiNotifier::showSnackBar);
}

void AuthViewModel::openPrivacyPolicy() {
  AppRouter::instance().pushScreen(QStringLiteral("/privacy-policy"),
                                   QStringLiteral("Lumex/Auth/PrivacyPolicyPage.qml"));
}

}  // namespace lumex
