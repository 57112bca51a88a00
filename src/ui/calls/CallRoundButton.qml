import QtQuick
import Lumex.Kit

// A large round call button with its label below that acts as soon as the
// pointer goes down on it: hang up, decline, accept.
Item {
    id: button
    property string label
    property string iconName
    property color fill: "#E11D48"
    property real diameter: 68
    property bool actsOnPress: true
    signal activated()
    implicitWidth: Math.max(diameter, caption.implicitWidth)
    implicitHeight: diameter + 6 + caption.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: button.label
    Accessible.onPressAction: button.activated()
    Rectangle {
        id: circle
        anchors.horizontalCenter: parent.horizontalCenter
        width: button.diameter
        height: button.diameter
        radius: width / 2
        color: button.fill
        border.color: Qt.rgba(1, 1, 1, 0.18)
        Icon {
            anchors.centerIn: parent
            name: button.iconName
            font.pixelSize: 30
            color: "white"
        }
    }
    Text {
        id: caption
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: circle.bottom
        anchors.topMargin: 6
        text: button.label
        color: "white"
        font: Theme.labelMedium
        textFormat: Text.PlainText
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onPressed: if (button.actsOnPress) button.activated()
        onClicked: if (!button.actsOnPress) button.activated()
    }
}
