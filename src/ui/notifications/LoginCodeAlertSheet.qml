import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Notifications

// The login-code dialog: the code large and selectable, the text under it,
// "Скопировать" (the dialog stays) and "Закрыть"; a tap outside closes it.
Dialog {
    id: dialog
    objectName: "loginCodeAlert"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 48 : 440)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    leftPadding: 24
    rightPadding: 24
    topPadding: 16
    title: "Код входа в Lumex"

    background: Rectangle { radius: 28; color: Theme.surfaceContainerHigh }
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 24
        bottomPadding: 0
        font: Theme.headlineSmall
        color: Theme.onSurface
    }
    contentItem: Column {
        spacing: 12
        TextEdit {
            objectName: "loginCode"
            width: parent.width
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            text: LoginCodeAlertViewModel.code
            font.pixelSize: 28
            font.weight: Font.Bold
            font.letterSpacing: 6
            color: Theme.onSurface
            selectionColor: Theme.primaryContainer
            selectedTextColor: Theme.onPrimaryContainer
            Accessible.role: Accessible.StaticText
            Accessible.name: LoginCodeAlertViewModel.code
        }
        Label {
            objectName: "loginCodeBody"
            width: parent.width
            textFormat: Text.PlainText
            text: LoginCodeAlertViewModel.body
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }
    }
    footer: Row {
        layoutDirection: Qt.RightToLeft
        padding: 16
        spacing: 8
        AppButton {
            objectName: "loginCodeClose"
            text: "Закрыть"
            onClicked: dialog.close()
        }
        AppButton {
            objectName: "loginCodeCopy"
            variant: "text"
            text: "Скопировать"
            onClicked: LoginCodeAlertViewModel.copyCode(dialog)
        }
    }

    onClosed: LoginCodeAlertViewModel.close()
    Component.onCompleted: LoginCodeAlertViewModel.attach()
    Component.onDestruction: LoginCodeAlertViewModel.detach()

    Connections {
        target: LoginCodeAlertViewModel
        function onOpenChanged() {
            if (LoginCodeAlertViewModel.open)
                dialog.open()
            else
                dialog.close()
        }
    }
}
