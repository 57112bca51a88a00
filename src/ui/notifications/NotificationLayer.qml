import QtQuick
import Lumex.Notifications

// What the notifications put over any screen: the new-message banner, the
// login-code and new-device dialogs and the note of a new app version.
Item {
    id: layer
    objectName: "notificationLayer"

    InAppMessageBanner {}
    LoginCodeAlertSheet {}
    DeviceLoginAlertSheet {}
    AppUpdatePromptSheet {}
}
