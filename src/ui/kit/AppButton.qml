import QtQuick
import QtQuick.Controls
import Lumex.Kit

// The app's Material 3 button in one of four variants: "filled" (primary
// background), "tonal" (secondary container), "outlined" (1 px outline) or
// "text" (label only). `icon.name` puts an icon (by name, see Icons) before
// the label; `busy` shows a small progress ring there instead.
AbstractButton {
    id: button
    property string variant: "filled"
    property bool busy: false

    readonly property color containerColor: variant === "filled" ? Theme.primary : variant === "tonal" ? Theme.secondaryContainer : "transparent"
    readonly property color contentColor: variant === "filled" ? Theme.onPrimary : variant === "tonal" ? Theme.onSecondaryContainer : Theme.primary

    implicitHeight: 40
    implicitWidth: Math.max(64, content.implicitWidth + 48)
    hoverEnabled: true
    opacity: enabled ? 1 : 0.38
    font: Theme.labelLarge
    Accessible.role: Accessible.Button
    Accessible.name: text

    background: Rectangle {
        radius: height / 2
        color: button.containerColor
        border.width: button.variant === "outlined" ? 1 : 0
        border.color: Theme.outline
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.contentColor
            opacity: button.pressed ? 0.12 : (button.hovered ? 0.08 : 0)
        }
    }
    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 8
            Icon {
                objectName: "appButtonIcon"
                anchors.verticalCenter: parent.verticalCenter
                visible: button.icon.name !== "" && !button.busy
                name: button.icon.name
                font.pixelSize: 18
                color: button.contentColor
            }
            BusyIndicator {
                objectName: "appButtonBusy"
                anchors.verticalCenter: parent.verticalCenter
                visible: button.busy
                running: visible
                width: 18
                height: 18
                padding: 0
            }
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: button.text
                font: button.font
                color: button.contentColor
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
