import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Thread

// The poster of a video (240 wide, 16:9, rounded) or a video note (88 across,
// round) in a bubble; a tap fetches the file and opens the player. Without a
// reference it is a placeholder saying the video is unavailable.
AbstractButton {
    id: poster
    property bool circular: false
    property bool unavailable: false
    property bool resolving: false
    property string label

    objectName: "videoPreview"
    Accessible.role: Accessible.Button
    Accessible.name: poster.circular ? "Видеосообщение" : (poster.label !== "" ? poster.label : "Видео")
    implicitWidth: poster.circular ? 88 : 240
    implicitHeight: poster.unavailable ? placeholderColumn.implicitHeight + 16
                    : poster.circular ? 88 : Math.round(240 * 9 / 16)
    enabled: !poster.resolving
    padding: 0

    background: Rectangle {
        id: backdrop
        radius: poster.circular ? width / 2 : 16
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: Theme.withOpacity(Theme.primary, 0.55) }
            GradientStop { position: 1.0; color: Theme.withOpacity(Theme.primary, 0.85) }
        }
        Rectangle {
            anchors.fill: parent
            radius: backdrop.radius
            color: "#000000"
            opacity: poster.pressed ? 0.35 : 0.2
        }
    }
    contentItem: Item {
        Icon {
            visible: !poster.unavailable
            anchors.centerIn: parent
            name: poster.circular ? "videocam" : "movie"
            font.pixelSize: poster.circular ? 22 : 72
            color: "#33FFFFFF"
        }
        Rectangle {
            objectName: "videoPlayButton"
            visible: !poster.unavailable && !poster.resolving
            anchors.centerIn: parent
            width: poster.circular ? 46 : 52
            height: width
            radius: width / 2
            color: "#99000000"
            Icon {
                anchors.centerIn: parent
                name: "play_arrow"
                color: "#FFFFFF"
                font.pixelSize: 28
            }
        }
        BusyIndicator {
            visible: poster.resolving
            running: visible
            anchors.centerIn: parent
            width: 36
            height: 36
        }
        Text {
            visible: !poster.unavailable && !poster.circular && poster.label.trim() !== ""
            textFormat: Text.PlainText
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 10 }
            text: poster.label
            elide: Text.ElideRight
            maximumLineCount: 1
            color: "#FFFFFF"
            font.pixelSize: Theme.bodySmallSize
            font.bold: true
        }
        Column {
            id: placeholderColumn
            visible: poster.unavailable
            anchors.centerIn: parent
            width: parent.width - 16
            spacing: 4
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "videocam_off"
                color: "#FFFFFF"
            }
            Text {
                objectName: "videoUnavailable"
                width: parent.width
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                text: poster.label.trim() !== "" && !poster.circular ? poster.label : "Видео недоступно"
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: "#FFFFFF"
                font: Theme.bodySmall
            }
        }
    }
}
