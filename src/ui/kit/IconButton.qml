import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Lumex.Kit

// An icon-only button: `icon.name` picks its icon by name (see Icons), and its
// Russian `text` is both its tooltip and its accessible name; the tooltip
// keeps away from what the button opens (ToolTipHold). A compact one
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
    ToolTipHold {
        id: tipHold
        button: button
    }
    ToolTip.visible: tipHold.shown && text.length > 0
    ToolTip.text: text
    ToolTip.delay: 500
    Accessible.role: Accessible.Button
    Accessible.name: text
    // Enter and Return click a focused button, as Space does.
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    contentItem: Icon {
        name: button.icon.name
        font.pixelSize: button.icon.width
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: button.icon.color
        opacity: button.compact && !button.enabled ? 0.38 : 1
    }
}
