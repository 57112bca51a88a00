#pragma once

#include <QString>

#include "features/calls/data/call_device_hooks.h"
#include "features/calls/data/call_session.h"
#include "platform/app_directories.h"

namespace lumex {

class Clock;
class Preferences;
class SecureStorage;

// Where the registry's services keep their data and which server they use.
struct AppServicesEnvironment {
  QString apiBaseUrl;
  SecureStorage* secureStorage = nullptr;
  Preferences* preferences = nullptr;
  AppDirectories directories;
  Clock* clock = nullptr;
  // False keeps the realtime connection from starting (a build without server).
  bool useRemoteApi = true;
  // Makes the media session of each call (the app: the WebRTC session); none
  // fails a call's set-up.
  CallSessionFactory callSessionFactory;
  // The ringback, audio route and proximity steps of calls (the app: the
  // desktop's call audio classes); unbound steps do nothing.
  CallDeviceHooks callDevices;
};

}  // namespace lumex
