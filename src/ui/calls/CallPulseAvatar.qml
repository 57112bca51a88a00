pragma ComponentBehavior: Bound
import QtQuick
import Lumex.Kit

// The peer's avatar with a breathing halo and three rings expanding a third
// of a cycle apart.
Item {
    id: root
    property real size: 132
    // The ringing screen's rings are larger and brighter.
    property bool strong: false
    property string photo
    property string name
    property real pulse
    implicitWidth: size * 1.6
    implicitHeight: size * 1.6
    NumberAnimation on pulse {
        from: 0
        to: 1
        duration: 2400
        loops: Animation.Infinite
    }
    Repeater {
        model: 3
        delegate: Rectangle {
            required property int index
            readonly property real phase: (root.pulse + index / 3) % 1
            anchors.centerIn: parent
            width: root.size * (1 + phase * (root.strong ? 0.6 : 0.45))
            height: width
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.callAccent
            opacity: (1 - phase) * (root.strong ? 0.5 : 0.3)
        }
    }
    Rectangle {
        anchors.centerIn: parent
        width: root.size * (1.08 + 0.04 * Math.sin(root.pulse * Math.PI * 2))
        height: width
        radius: width / 2
        color: Theme.callAccent
        opacity: 0.14
    }
    UserAvatar {
        anchors.centerIn: parent
        radius: root.size / 2
        fontSize: root.size * 0.36
        photo: root.photo
        name: root.name
        previewOnTap: false
    }
}
