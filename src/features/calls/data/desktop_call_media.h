#pragma once
// What the running app hands the call service: a WebRTC session on GStreamer
// for each call attempt, and the ringback, audio route and proximity steps of
// the desktop's call audio classes.

#include "features/calls/data/call_device_hooks.h"
#include "features/calls/data/call_session.h"

namespace lumex {

CallSessionFactory webRtcCallSessionFactory();
CallDeviceHooks desktopCallDeviceHooks();

}  // namespace lumex
