import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Shell

// A square 48 × 48 icon button of the rail, its label as tooltip.
AbstractButton {
    id: button
    property string glyph
    property string label
    property bool highlighted: false
    implicitWidth: 48
    implicitHeight: 48
    hoverEnabled: true
    ToolTip.visible: hovered
    ToolTip.text: label
    ToolTip.delay: 400
    Accessible.name: label

    background: Rectangle {
        radius: 14
        color: button.highlighted ? Theme.brandAccent
             : (button.hovered ? Qt.rgba(1, 1, 1, 0.10) : "transparent")
    }
    contentItem: Text {
        textFormat: Text.PlainText
        text: button.glyph
        font.family: "Material Icons"
        font.pixelSize: 24
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: button.highlighted ? Theme.brandBackground : Theme.brandLightText
    }
}
