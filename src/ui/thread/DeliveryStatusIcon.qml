import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Thread

// The delivery state of an own message, with its tooltip above it.
LineIcon {
    id: icon
    property string status
    width: 14
    height: 14
    name: BubbleParts.deliveryGlyph(icon.status)
    color: BubbleParts.deliveryColor(icon.status)
    Accessible.name: BubbleParts.deliveryTooltip(icon.status)
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.text: BubbleParts.deliveryTooltip(icon.status)
}
