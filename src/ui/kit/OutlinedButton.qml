import QtQuick
import QtQuick.Controls
import Lumex.Kit

// An outlined Material 3 button: 1 px outline, primary label.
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
        color: "transparent"
        border.width: Theme.outline === "transparent" ? 0 : 1
        border.color: Theme.outline
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.primary
            opacity: button.pressed ? 0.12 : (button.hovered ? 0.08 : 0)
        }
    }
    contentItem: Text {
        id: label
        textFormat: Text.PlainText
        text: button.text
        font: button.font
        color: Theme.primary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
