import QtQuick
import Lumex.Kit

// The keyboard focus ring of the whole window: a 2 px outline in the primary
// colour around the control that took the focus from the keyboard (Tab,
// Shift+Tab or a shortcut: the control's `visualFocus`). It follows the
// window's focus, so every control shows it without a part of its own; text
// fields show their caret and border instead, lists their current row.
Rectangle {
    id: ring
    objectName: "focusRing"
    // The window whose focus it follows.
    property Window window
    readonly property Item target: {
        const item = ring.window ? ring.window.activeFocusItem : null
        return item && item.visualFocus === true ? item : null
    }
    parent: target
    visible: target !== null
    anchors.fill: parent
    anchors.margins: -3
    z: 10000
    color: "transparent"
    border.width: 2
    border.color: Theme.primary
    // A control's background, when it has one, gives the ring its corners;
    // a round item (an avatar) its own radius.
    readonly property var targetControl: target
    readonly property var targetBackground: targetControl && targetControl.background ? targetControl.background : null
    radius: targetBackground && targetBackground.radius !== undefined
            ? Math.min(targetBackground.radius + 3, height / 2)
            : targetControl && typeof targetControl.radius === "number"
              ? Math.min(targetControl.radius + 3, height / 2) : Math.min(12, height / 2)
}
