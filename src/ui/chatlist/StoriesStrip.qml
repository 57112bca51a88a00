import QtQuick
import Lumex.Kit
import Lumex.ChatList

// The stories strip: the user's own circle first, then one per author.
ListView {
    id: strip
    property var buckets: []
    signal ownStoryTapped()
    signal bucketTapped(int index)

    objectName: "storiesStrip"
    implicitHeight: 92
    orientation: ListView.Horizontal
    spacing: 4
    leftMargin: 10
    rightMargin: 10
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: [{ own: true }].concat(buckets)

    delegate: Item {
        id: circle
        required property var modelData
        required property int index
        readonly property bool own: modelData.own === true
        readonly property string label: own ? "Моя" : modelData.authorDisplayName
        readonly property color ringColor: own || modelData.hasUnseen ? Theme.primary : Theme.outline
        objectName: own ? "ownStoryCircle" : "storyCircle" + (index - 1)
        width: 68
        height: strip.height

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
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "\ue145"
                    font.family: "Material Icons"
                    font.pixelSize: 26
                    color: Theme.primary
                }
            }
            UserAvatar {
                anchors.centerIn: parent
                visible: !circle.own
                photo: circle.own ? "" : (circle.modelData.authorAvatarUrl || "")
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
            font.family: Theme.fontFamily
            font.pixelSize: Theme.labelSmallSize
        }
        MouseArea {
            anchors.fill: parent
            onClicked: circle.own ? strip.ownStoryTapped() : strip.bucketTapped(circle.index - 1)
        }
    }
}
