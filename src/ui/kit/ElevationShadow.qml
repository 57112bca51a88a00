pragma ComponentBehavior: Bound
import QtQuick

// The kit's stand-in for the Material style's elevation effect (a layer
// effect of popups, menus, drop-down lists, dialogs and switch knobs). The
// style's own effect draws the item it lifts through a shader, which the
// software scene graph cannot run: there the item vanished and left its
// contents over the page. This one draws the item through a plain texture
// and a soft shadow of stacked rounded rectangles, which every scene graph
// draws alike. Its properties are those the style sets on its effect.
Item {
    id: effect
    // The layer's texture; the lifted item is its source item.
    property var source
    property int elevation: 0
    property bool fullWidth: false
    property bool fullHeight: false
    readonly property Item sourceItem: source ? source.sourceItem : null
    // The lifted item's corners (a rectangle's radius, 0 for other items).
    readonly property real cornerRadius: {
        const lifted = effect.source ? effect.source.sourceItem : null
        return lifted && lifted.radius !== undefined ? lifted.radius : 0
    }
    readonly property int depth: Math.max(0, Math.min(elevation, 24))

    Repeater {
        objectName: "elevationShadow"
        model: effect.depth > 0 ? 4 : 0
        Rectangle {
            required property int index
            readonly property real spread: (index + 1) * Math.max(1, effect.depth / 4)
            x: effect.fullWidth ? 0 : -spread
            y: -spread + Math.ceil(effect.depth / 3)
            width: effect.width + (effect.fullWidth ? 0 : 2 * spread)
            height: effect.height + (effect.fullHeight ? 0 : 2 * spread)
            radius: effect.cornerRadius + spread
            color: Qt.rgba(0, 0, 0, 0.07 - index * 0.015)
        }
    }
    ShaderEffectSource {
        anchors.fill: parent
        sourceItem: effect.sourceItem
    }
}
