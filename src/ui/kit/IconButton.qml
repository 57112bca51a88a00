import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Lumex.Kit

// An icon-only button: `icon.name` picks its icon by name (see Icons), and its
// Russian `text` is both its tooltip and its accessible name. A compact one
// (the composer's row, sheet rows) is 40 × 40 in on-surface-variant and fades
// when disabled.
ToolButton {
    id: button
    property bool compact: false

    display: AbstractButton.IconOnly
    icon.width: 24
    icon.color: compact ? Theme.onSurfaceVariant : !enabled ? Material.hintTextColor : (checked || highlighted) ? Material.accent : Material.foreground
    implicitWidth: compact ? 40 : Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: compact ? 40 : Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)
    padding: compact ? 0 : 6
    hoverEnabled: true
    ToolTip.visible: hovered && text.length > 0
    ToolTip.text: text
    ToolTip.delay: 500
    Accessible.role: Accessible.Button
    Accessible.name: text

    contentItem: Icon {
        name: button.icon.name
        font.pixelSize: button.icon.width
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: button.icon.color
        opacity: button.compact && !button.enabled ? 0.38 : 1
    }
}
