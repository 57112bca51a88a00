import QtQuick
import Lumex.Kit

// A pane of the shell: a card in the surface colour, radius 28, with a soft
// shadow. Content is inset so square clipping never shows at the corners.
Item {
    id: sheet
    default property alias content: body.data
    property color color: Theme.surface

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 3
        anchors.leftMargin: -1
        anchors.rightMargin: -1
        anchors.bottomMargin: -4
        radius: 30
        color: Qt.rgba(0, 0, 0, 0.18)
    }
    Rectangle {
        anchors.fill: parent
        radius: 28
        color: sheet.color
    }
    Item {
        id: body
        anchors.fill: parent
        anchors.margins: 10
    }
}
