import QtQuick
import QtQuick.Layouts
import Lumex.Kit

// A rounded card that stacks its rows.
Rectangle {
    id: card
    default property alias rows: column.data
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 8
    radius: 18
    color: Theme.surfaceContainerLow

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        spacing: 0
    }
}
