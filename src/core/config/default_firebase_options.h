#pragma once
// Push messaging options. Push never starts on this platform: `initialize`
// answers false and `currentPlatform` fails.

#include <QString>

namespace lumex {

struct PushOptions {
  QString apiKey;
  QString appId;
  QString messagingSenderId;
  QString projectId;
};

class DefaultFirebaseOptions {
 public:
  DefaultFirebaseOptions() = delete;

  // True at once when the push service already holds an initialised app;
  // otherwise false on a platform without push. Never throws.
  static bool initialize();
  // The running platform's options; throws UnsupportedOperationError here.
  static PushOptions currentPlatform();

 private:
  static bool pushAppInitialized();
  static bool platformSupportsPush();
};

}  // namespace lumex
