pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Composer

// The grid of one smile pack in the smile picker; a click reports the smile
// through the picker.
GridView {
    id: grid
    required property var pack
    required property int packIndex
    required property SmilePicker picker
    objectName: "smileGrid_" + grid.pack.id
    readonly property int columns: grid.pack.columns
    clip: true
    leftMargin: 8
    rightMargin: 8
    topMargin: 8
    bottomMargin: 8
    cellWidth: (width - 16) / columns
    cellHeight: grid.pack.size + 4 + 6
    model: Smiles.packItems(grid.packIndex)
    delegate: Item {
        id: cell
        required property var modelData
        width: grid.cellWidth
        height: grid.cellHeight
        Rectangle {
            anchors.fill: parent
            anchors.margins: 3
            radius: 10
            color: Theme.onSurface
            opacity: area.containsMouse ? 0.08 : 0
        }
        SmileImage {
            anchors.centerIn: parent
            width: cell.modelData.size
            height: cell.modelData.size
            smileId: cell.modelData.smileId
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: grid.picker.selected(cell.modelData.smileId)
        }
        ToolTip.visible: area.containsMouse
        ToolTip.text: cell.modelData.label
        ToolTip.delay: 500
    }
}
