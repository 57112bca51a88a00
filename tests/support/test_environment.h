#pragma once
// The machine a test process sees. Everything outside the process that the
// code would otherwise find on the computer by chance is handed to it here,
// so a test passes alike on a bare machine and on a full desktop: a home and
// XDG folders of the process's own (the download folder, the app's data),
// a private runtime folder, a session bus with no services of the desktop
// on it (no notification, screen-saver or keyring service unless a test
// registers one), no sound server (PULSE_SERVER names a socket no one
// listens on; a test that needs one starts its own), no camera, the C.UTF-8
// locale and UTC. A test that cares about one of these sets its own.

#include <QString>

namespace lumex::test {

// Sets the environment above; the test main calls it before any static
// initialiser of the test program runs.
void handTheDesktopToTests();

// Starts this process's session bus (once, after the application object is
// made) and points DBUS_SESSION_BUS_ADDRESS at it: its own, so parallel test
// processes never share a service's name, and without the desktop's
// activatable services. False when no bus daemon could be started; the
// address then names a bus that is not there.
bool startPrivateSessionBus();

// The process's private folder (home, XDG folders, runtime folder).
QString testHomeRoot();

}  // namespace lumex::test
