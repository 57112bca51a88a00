import QtQuick
import QtQuick.Controls
import Lumex.Kit

// One compact icon button of the composer's row, with its tooltip; without
// an action it shows disabled.
ToolButton {
    id: button
    property string glyph
    property string tooltip
    property color iconColor: Theme.onSurfaceVariant
    property bool actionable: true
    enabled: actionable
    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    contentItem: Text {
        textFormat: Text.PlainText
        text: button.glyph
        font.family: "Material Icons"
        font.pixelSize: 24
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: button.iconColor
        opacity: button.enabled ? 1 : 0.38
    }
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.text: tooltip
    ToolTip.delay: 500
}
