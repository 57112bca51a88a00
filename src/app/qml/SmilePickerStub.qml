import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.App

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
        TabBar {
            id: tabs
            objectName: "smileTabs"
            Layout.fillWidth: true
            Repeater {
                model: Smiles.packs
                TabButton {
                    required property var modelData
                    objectName: "smileTab_" + modelData.id
                    text: modelData.tabLabel
                    width: implicitWidth
                    font.family: Theme.fontFamily
                }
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
