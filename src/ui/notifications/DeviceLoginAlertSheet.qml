import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Notifications

// The new-device dialog: keep the device or sign it out; a tap outside
// closes it without a choice.
Dialog {
    id: dialog
    objectName: "deviceLoginAlert"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 48 : 440)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    leftPadding: 24
    rightPadding: 24
    topPadding: 16
    title: "Новое устройство"

    background: Rectangle { radius: 28; color: Theme.surfaceContainerHigh }
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 24
        bottomPadding: 0
        font: Theme.headlineSmall
        color: Theme.onSurface
    }
    contentItem: Label {
        objectName: "deviceLoginBody"
        textFormat: Text.PlainText
        text: DeviceLoginAlertViewModel.body
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }
    footer: Row {
        layoutDirection: Qt.RightToLeft
        padding: 16
        spacing: 8
        AppButton {
            objectName: "deviceRevoke"
            text: "Отключить"
            onClicked: DeviceLoginAlertViewModel.revoke()
        }
        AppButton {
            objectName: "deviceKeep"
            variant: "text"
            text: "Оставить"
            onClicked: DeviceLoginAlertViewModel.keep()
        }
    }

    onClosed: DeviceLoginAlertViewModel.close()
    Component.onCompleted: DeviceLoginAlertViewModel.attach()
    Component.onDestruction: DeviceLoginAlertViewModel.detach()

    Connections {
        target: DeviceLoginAlertViewModel
        function onOpenChanged() {
            if (DeviceLoginAlertViewModel.open)
                dialog.open()
            else
                dialog.close()
        }
    }
}
