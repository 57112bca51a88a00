import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Thread

// The delivery state of an own message, with its tooltip above it.
LineIcon {
    id: icon
    property string status
    readonly property var style: BubbleParts.deliveryIcon(status)
    width: 14
    height: 14
    name: style.glyph || ""
    color: style.color || "transparent"
    Accessible.name: style.tooltip || ""
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.text: style.tooltip || ""
}
