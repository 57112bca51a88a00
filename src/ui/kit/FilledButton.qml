import QtQuick
import QtQuick.Controls
import Lumex.Kit

// A filled Material 3 button: primary background, on-primary label.
AbstractButton {
    id: button
    implicitHeight: 40
    implicitWidth: Math.max(64, label.implicitWidth + 48)
    hoverEnabled: true
    opacity: enabled ? 1 : 0.38
    font.family: Theme.fontFamily
    font.pixelSize: Theme.labelLargeSize
    font.weight: Font.DemiBold

    background: Rectangle {
        radius: height / 2
        color: Theme.primary
        border.width: "transparent" === "transparent" ? 0 : 1
        border.color: "transparent"
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onPrimary
            opacity: button.pressed ? 0.12 : (button.hovered ? 0.08 : 0)
        }
    }
    contentItem: Text {
        id: label
        textFormat: Text.PlainText
        text: button.text
        font: button.font
        color: Theme.onPrimary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
