import QtQuick
import QtQuick.Controls
import Lumex.Kit

// A square 48 × 48 icon button of the rail on the brand colours; its text is
// its tooltip and accessible name.
IconButton {
    id: button
    implicitWidth: 48
    implicitHeight: 48
    padding: 0
    ToolTip.delay: 400
    icon.color: highlighted ? Theme.brandBackground : Theme.brandLightText

    background: Rectangle {
        radius: 14
        color: button.highlighted ? Theme.brandAccent : (button.hovered ? Qt.rgba(1, 1, 1, 0.10) : "transparent")
    }
}
