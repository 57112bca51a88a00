import QtQuick
import Lumex.Kit

// One circle of the stories strip: a ring, the avatar or the add sign for
// the user's own, and the name under it.
Item {
    id: circle
    property string label
    property string photo
    property color ringColor: Theme.outline
    property bool own: false
    signal tapped()

    width: 68
    Accessible.role: Accessible.Button
    Accessible.name: circle.own ? "Моя история" : "История: " + circle.label
    Accessible.onPressAction: circle.tapped()
    // Tab reaches it; Enter or Space opens it as a click does.
    activeFocusOnTab: true
    // Only the keyboard gives it the focus: the focus ring shows then.
    readonly property bool visualFocus: circle.activeFocus
    Keys.onReturnPressed: circle.tapped()
    Keys.onEnterPressed: circle.tapped()
    Keys.onSpacePressed: circle.tapped()

    Rectangle {
        id: ring
        anchors.horizontalCenter: parent.horizontalCenter
        y: 6
        width: 61
        height: 61
        radius: width / 2
        gradient: Gradient {
            GradientStop { position: 0; color: circle.ringColor }
            GradientStop { position: 1; color: Theme.withOpacity(circle.ringColor, 0.55) }
        }
        Rectangle {
            anchors.centerIn: parent
            width: 56
            height: 56
            radius: 28
            color: Theme.surface
            visible: circle.own
            Icon {
                anchors.centerIn: parent
                name: "add"
                font.pixelSize: 26
                color: Theme.primary
            }
        }
        UserAvatar {
            anchors.centerIn: parent
            visible: !circle.own
            photo: circle.photo
            radius: 28
            name: circle.label
            kind: 0
            previewOnTap: false
        }
    }
    Text {
        textFormat: Text.PlainText
        anchors.top: ring.bottom
        anchors.topMargin: 4
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: circle.label
        elide: Text.ElideRight
        maximumLineCount: 1
        color: Theme.onSurface
        font: Theme.labelSmall
    }
    MouseArea {
        anchors.fill: parent
        onClicked: circle.tapped()
    }
}
