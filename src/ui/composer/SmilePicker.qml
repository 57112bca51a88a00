pragma ComponentBehavior: Bound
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
                    id: page
                    required property var modelData
                    required property int index
                    active: tabs.currentIndex === page.index
                    // A file of its own: Qt 6.4's Loader refuses this bound file's components.
                    Component.onCompleted: page.setSource("SmileGrid.qml", { pack: page.modelData, packIndex: page.index,
                                                                             picker: picker })
                }
            }
        }
    }
}
