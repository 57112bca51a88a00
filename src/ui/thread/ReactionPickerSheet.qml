pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Lumex.Kit

// The reaction choices for one message, in a centred wrapping row: a tap
// answers `outcome` with that emoji; closing the sheet otherwise gives none.
BottomSheet {
    id: reactionSheet
    objectName: "reactionPicker"
    property var choices: []
    onOutcomeChanged: if (!outcome && visible) {
        answered = true;
        close();
    }

    // The choices never change: the sheet's height is known before it opens.
    function openNow() {
        openOrDismiss();
    }

    Item {
        width: parent.width
        implicitHeight: choiceRow.implicitHeight + 16
        Flow {
            id: choiceRow
            objectName: "reactionChoices"
            anchors.top: parent.top
            anchors.topMargin: 16
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width - 32, implicitRowWidth)
            readonly property real implicitRowWidth: choiceButtons.count * 56 - 12
            spacing: 12
            Repeater {
                id: choiceButtons
                model: reactionSheet.choices
                AbstractButton {
                    id: choice
                    required property string modelData
                    required property int index
                    objectName: "reactionChoice_" + index
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData
                    implicitWidth: 44
                    implicitHeight: 44
                    background: Rectangle {
                        radius: width / 2
                        color: Theme.onSurface
                        opacity: choice.pressed ? 0.12 : choice.hovered ? 0.06 : 0
                    }
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: choice.modelData
                        font.pixelSize: 28
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: reactionSheet.finish(choice.modelData)
                }
            }
        }
    }
}
