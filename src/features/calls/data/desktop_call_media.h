#pragma once
// What the running app hands the call service: a WebRTC session on GStreamer
// for each call attempt, and the ringback, audio route and proximity steps of
// the desktop's call audio classes.

#include "features/calls/data/call_device_hooks.h"
#include "features/calls/data/call_session.h"

namespace lumex {

CallSessionFactory webRtcCallSessionFactory();
CallDeviceHooks desktopCallDeviceHooks();

// Starts, once per process, what the first call would otherwise wait for
// (GStreamer, the call plug-ins, the DTLS certificate) on the media thread.
// Several hundred milliseconds of a core: the app asks for it once its window
// is up, not while the window is being made.
void prepareCallMedia();

}  // namespace lumex
