#pragma once
// The sign-in screen's model as QML creates it: wired to the app's sign-in
// services and the snack-bar host.

#include <QQmlEngine>
#include <QQmlParserStatus>

#include "ui/auth/auth_screen_model.h"

namespace lumex {

// The base is named with its namespace so the QML type registrar finds it.
class AuthViewModel : public lumex::AuthScreenModel, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT

 public:
  explicit AuthViewModel(QObject* parent = nullptr);

  // The sign-in services of the engine that made it.
  void classBegin() override;
  void componentComplete() override {}

  // The privacy policy link: a page of its own above the sign-in route.
  Q_INVOKABLE void openPrivacyPolicy();
};

}  // namespace lumex
