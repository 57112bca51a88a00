import QtQuick
import Lumex.Kit
import Lumex.Notifications

// What the notifications put over any screen: the new-message banner, the
// login-code and new-device dialogs and the note of a new app version. Each
// is made the first time it is asked for, not with the window (nothing of
// them shows before); the layer itself tells the models it is there.
Item {
    id: layer
    objectName: "notificationLayer"

    Loader {
        id: banner
        active: false
        sourceComponent: Component {
            InAppMessageBanner {}
        }
    }
    PopupOnDemand {
        id: loginCode
        sourceComponent: Component {
            LoginCodeAlertSheet {}
        }
    }
    PopupOnDemand {
        id: deviceLogin
        sourceComponent: Component {
            DeviceLoginAlertSheet {}
        }
    }
    PopupOnDemand {
        id: updatePrompt
        sourceComponent: Component {
            AppUpdatePromptSheet {}
        }
    }

    // The first request makes the popup and opens it; from then on the popup
    // follows its model itself.
    Connections {
        target: InAppMessageBannerViewModel
        function onChanged() {
            if (InAppMessageBannerViewModel.shown)
                banner.active = true
        }
    }
    Connections {
        target: LoginCodeAlertViewModel
        function onOpenChanged() {
            if (LoginCodeAlertViewModel.open && !loginCode.active) {
                loginCode.show()
            }
        }
    }
    Connections {
        target: DeviceLoginAlertViewModel
        function onOpenChanged() {
            if (DeviceLoginAlertViewModel.open && !deviceLogin.active) {
                deviceLogin.show()
            }
        }
    }
    Connections {
        target: AppUpdatePromptViewModel
        function onOpenChanged() {
            if (AppUpdatePromptViewModel.open && !updatePrompt.active) {
                updatePrompt.show()
            }
        }
    }

    Component.onCompleted: {
        InAppMessageBannerViewModel.attach()
        LoginCodeAlertViewModel.attach()
        DeviceLoginAlertViewModel.attach()
        AppUpdatePromptViewModel.attach()
    }
    Component.onDestruction: {
        InAppMessageBannerViewModel.detach()
        LoginCodeAlertViewModel.detach()
        DeviceLoginAlertViewModel.detach()
        AppUpdatePromptViewModel.detach()
    }
}
