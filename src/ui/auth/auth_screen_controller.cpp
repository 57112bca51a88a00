/*
 * Builds the sign-in model on the app-wide services and the system clock, and passes its snack
 * bars to the shared notifier.
 */
#include "app/auth_screen_controller.h"

#include "app/shell_services.h"
#include "app/ui_notifier.h"

namespace lumex {

AuthScreenController::AuthScreenController(QObject* parent)
    : AuthScreenModel(ShellServices::signIn(), Clock::system(), parent) {
  connect(this, &AuthScreenModel::snackBarRequested, &UiNotifier::instance(), &UiNotifier::showSnackBar);
}

}  // namespace lumex
