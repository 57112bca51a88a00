import QtQuick
import QtQuick.Controls
import Lumex.Kit

// The app's Material 3 button in one of four variants: "filled" (primary
// background), "tonal" (secondary container), "outlined" (1 px outline) or
// "text" (label only).
AbstractButton {
    id: button
    property string variant: "filled"

    readonly property color containerColor: variant === "filled" ? Theme.primary : variant === "tonal" ? Theme.secondaryContainer : "transparent"
    readonly property color contentColor: variant === "filled" ? Theme.onPrimary : variant === "tonal" ? Theme.onSecondaryContainer : Theme.primary

    implicitHeight: 40
    implicitWidth: Math.max(64, label.implicitWidth + 48)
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
    contentItem: Text {
        id: label
        textFormat: Text.PlainText
        text: button.text
        font: button.font
        color: button.contentColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
