#include "ui/auth/auth_view_model.h"

#include "ui/kit/shell_services.h"
#include "ui/kit/ui_notifier.h"

namespace lumex {

AuthViewModel::AuthViewModel(QObject* parent)
    : AuthScreenModel(ShellServices::signIn(), Clock::system(), parent) {
  connect(this, &AuthScreenModel::snackBarRequested, &UiNotifier::instance(), &UiNotifier::showSnackBar);
}

}  // namespace lumex
