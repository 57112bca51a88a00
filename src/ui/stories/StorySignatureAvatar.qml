pragma ComponentBehavior: Bound
import QtQuick
import Lumex.Kit

// An author's avatar with a small pill of three bars over its lower edge:
// the more unseen stories, the taller the bars; in the primary colour while
// some are unseen, else in the outline colour.
Item {
    id: signature
    property string photo
    property string name
    property bool hasUnseen: false
    property var bars: [3, 3, 3]
    readonly property color markColor: signature.hasUnseen ? Theme.primary : Theme.outline
    width: 46
    height: 46

    UserAvatar {
        anchors.centerIn: parent
        photo: signature.photo
        name: signature.name
        radius: 20
        kind: 0
        previewOnTap: false
    }
    Rectangle {
        objectName: "signaturePill"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        width: barRow.implicitWidth + 10
        height: barRow.implicitHeight + 2
        radius: height / 2
        color: Theme.withOpacity(signature.markColor, 0.18)
        border.width: 1
        border.color: Theme.withOpacity(signature.markColor, 0.5)
        Row {
            id: barRow
            anchors.centerIn: parent
            Repeater {
                model: signature.bars
                delegate: Item {
                    id: bar
                    required property var modelData
                    width: 4.1
                    height: 9
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.bottom: parent.bottom
                        width: 2.5
                        height: Number(bar.modelData)
                        radius: 2
                        color: signature.markColor
                    }
                }
            }
        }
    }
}
