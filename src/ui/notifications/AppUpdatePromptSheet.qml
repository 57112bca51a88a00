import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Notifications

// The note of a new app version; "Понятно" or a tap outside closes it.
Dialog {
    id: dialog
    objectName: "appUpdatePrompt"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 48 : 440)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    leftPadding: 24
    rightPadding: 24
    topPadding: 16
    title: AppUpdatePromptViewModel.title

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
        objectName: "appUpdateBody"
        textFormat: Text.PlainText
        text: AppUpdatePromptViewModel.body
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }
    footer: Row {
        layoutDirection: Qt.RightToLeft
        padding: 16
        AppButton {
            objectName: "appUpdateClose"
            text: AppUpdatePromptViewModel.button
            onClicked: dialog.close()
        }
    }

    onOpened: AppUpdatePromptViewModel.markShown()
    onClosed: AppUpdatePromptViewModel.close()
    Component.onCompleted: AppUpdatePromptViewModel.attach()
    Component.onDestruction: AppUpdatePromptViewModel.detach()

    Connections {
        target: AppUpdatePromptViewModel
        function onOpenChanged() {
            if (AppUpdatePromptViewModel.open)
                dialog.open()
            else
                dialog.close()
        }
    }
}
