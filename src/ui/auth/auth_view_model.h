#pragma once
// The sign-in screen's model as QML creates it: wired to the app's sign-in
// services and the snack-bar host.

#include <QQmlEngine>

#include "ui/auth/auth_screen_model.h"

namespace lumex {

// The base is named with its namespace so the QML type registrar finds it.
class AuthViewModel : public lumex::AuthScreenModel {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit AuthViewModel(QObject* parent = nullptr);

  // The privacy policy link: a page of its own above the sign-in route.
  Q_INVOKABLE void openPrivacyPolicy();
};

}  // namespace lumex
