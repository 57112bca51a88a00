/*
 * Ties the sign-in model to the QML engine that creates it: snack bars, services and the router
 * are all looked up from this object.
 */
#include "ui/auth/auth_view_model.h"

#include "ui/kit/screen_context.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"

namespace lumex {

AuthViewModel::AuthViewModel(QObject* parent) : AuthScreenModel(Clock::system(), parent) {
  connect(this, &AuthScreenModel::snackBarRequested, this,
          [this](const QString& text) { UiNotifier::showSnackBarFor(this, text); });
}

// QML calls this after construction and before it sets properties, so the services are there for
// the first binding.
void AuthViewModel::classBegin() { useServices(ScreenContext::port(this, &ScreenContext::signIn)); }

void AuthViewModel::openPrivacyPolicy() {
  // Without a router the link does nothing.
  if (AppRouter* router = AppRouter::of(this)) {
    router->pushScreen(QStringLiteral("/privacy-policy"), QStringLiteral("Lumex/Auth/PrivacyPolicyPage.qml"));
  }
}

}  // namespace lumex
