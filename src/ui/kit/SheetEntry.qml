import QtQuick
import QtQuick.Layouts
import Lumex.Kit

// One entry of a bottom sheet: an icon (by name) and a text; a tap closes the sheet
// with the entry's value (the sheet does that on `clicked`).
Item {
    id: entry
    property string icon
    property string text
    signal clicked()
    width: parent ? parent.width : 320
    implicitHeight: 56
    Rectangle {
        anchors.fill: parent
        color: Theme.onSurface
        opacity: area.pressed ? 0.10 : area.containsMouse ? 0.06 : 0
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        spacing: 20
        Icon {
            name: entry.icon
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: entry.text
            color: Theme.onSurface
            font: Theme.bodyLarge
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: entry.clicked()
    }
}
