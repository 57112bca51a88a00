import QtQuick
import Lumex.Kit

// A thin line between the parts of the search results.
Item {
    implicitHeight: 9
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        color: Theme.outlineVariant
    }
}
