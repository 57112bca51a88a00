import QtQuick
import QtQuick.Controls
import Lumex.Kit

// A large round call button with its label below that acts as soon as the
// pointer goes down on it (the whole area counts): hang up, decline, accept.
// Tab reaches it; Space acts as the pointer does, Enter too.
AbstractButton {
    id: button
    property string label
    property string iconName
    property color fill: Theme.callEnd
    property real diameter: 68
    property bool actsOnPress: true
    signal activated()
    focusPolicy: Qt.StrongFocus
    padding: 0
    implicitWidth: Math.max(diameter, caption.implicitWidth)
    implicitHeight: diameter + 6 + caption.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: button.label
    Accessible.onPressAction: button.activated()
    onPressed: if (button.actsOnPress) button.activated()
    onClicked: if (!button.actsOnPress) button.activated()
    Keys.onReturnPressed: button.activated()
    Keys.onEnterPressed: button.activated()
    background: Item {}
    contentItem: Item {
        Rectangle {
            id: circle
            anchors.horizontalCenter: parent.horizontalCenter
            width: button.diameter
            height: button.diameter
            radius: width / 2
            color: button.fill
            border.color: Theme.withOpacity(Theme.callOnDark, 0.18)
            Icon {
                anchors.centerIn: parent
                name: button.iconName
                font.pixelSize: 30
                color: Theme.callOnDark
            }
        }
        Text {
            id: caption
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: circle.bottom
            anchors.topMargin: 6
            text: button.label
            color: Theme.callOnDark
            font: Theme.labelMedium
            textFormat: Text.PlainText
        }
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
