import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Composer

// The smile picker: one tab per pack, "Title (n)", and a lazily built grid
// of the chosen pack. A click reports the smile; the picker stays open.
Rectangle {
    id: picker
    signal selected(string smileId)
    color: Theme.surfaceContainerLow
    // Raised surface: a soft shadow line on top stands in for elevation 4.
    border.width: 0
    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.top }
        height: 4
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Theme.withOpacity("black", 0.10) }
        }
    }
    onVisibleChanged: if (visible) tabs.currentIndex = 0

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        // A scrolling strip of tabs, as written ("Title (n)"), under-lined
        // in the primary colour when chosen.
        ListView {
            id: tabs
            objectName: "smileTabs"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            orientation: ListView.Horizontal
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            highlightFollowsCurrentItem: false
            // Eight tabs: keep them all built, also those scrolled away.
            cacheBuffer: 4000
            model: Smiles.packs
            delegate: Item {
                id: tab
                required property var modelData
                required property int index
                readonly property bool current: ListView.isCurrentItem
                readonly property string text: modelData.tabLabel
                objectName: "smileTab_" + modelData.id
                width: label.implicitWidth + 32
                height: tabs.height
                Text {
                    id: label
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: tab.text
                    color: tab.current ? Theme.primary : Theme.onSurfaceVariant
                    font.pixelSize: Theme.titleSmallSize
                    font.weight: Font.Medium
                }
                Rectangle {
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 8; bottomMargin: 0 }
                    height: 3
                    radius: 1.5
                    visible: tab.current
                    color: Theme.primary
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: tabs.currentIndex = tab.index
                }
            }
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: 1
                color: Theme.outlineVariant
            }
        }
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex
            Repeater {
                model: Smiles.packs
                Loader {
                    required property var modelData
                    required property int index
                    active: tabs.currentIndex === index
                    sourceComponent: GridView {
                        id: grid
                        objectName: "smileGrid_" + modelData.id
                        readonly property int columns: modelData.columns
                        clip: true
                        leftMargin: 8; rightMargin: 8; topMargin: 8; bottomMargin: 8
                        cellWidth: (width - 16) / columns
                        cellHeight: modelData.size + 4 + 6
                        model: Smiles.packItems(index)
                        delegate: Item {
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
                                width: modelData.size
                                height: modelData.size
                                smileId: modelData.smileId
                            }
                            MouseArea {
                                id: area
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: picker.selected(modelData.smileId)
                            }
                            ToolTip.visible: area.containsMouse
                            ToolTip.text: modelData.label
                            ToolTip.delay: 500
                        }
                    }
                }
            }
        }
    }
}
