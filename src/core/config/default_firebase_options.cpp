#include "core/config/default_firebase_options.h"

#include "core/errors/state_error.h"

namespace lumex {

bool DefaultFirebaseOptions::initialize() {
  try {
    if (pushAppInitialized()) return true;
    // Without platform support there is nothing to initialise.
    if (!platformSupportsPush()) return false;
    currentPlatform();  // No options exist for any platform this build runs on.
    return true;
  } catch (const UnsupportedOperationError&) {
    // No push options for this platform: not initialised, by rule (this
    // floor has no log to tell).
    return false;
  }
}

PushOptions DefaultFirebaseOptions::currentPlatform() {
  throw UnsupportedOperationError(QStringLiteral("Push не поддерживается на этой платформе."));
}

// No push client exists in this build, so no app is ever initialised.
bool DefaultFirebaseOptions::pushAppInitialized() { return false; }

bool DefaultFirebaseOptions::platformSupportsPush() { return false; }

}  // namespace lumex
