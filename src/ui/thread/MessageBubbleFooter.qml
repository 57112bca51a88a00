pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Thread

// Reaction chips and the add-reaction button on the left, the meta row on
// the right.
Item {
    id: footer
    property string timeText
    property bool isOutgoing: false
    property bool edited: false
    property string status
    // [{emoji, count}] in the reactions' own order; undefined or empty without.
    property var reactions: []
    signal reactionTap(string emoji)
    signal addReaction()

    implicitWidth: chips.implicitWidth + metaRow.implicitWidth + 8
    implicitHeight: Math.max(chips.implicitHeight, metaRow.implicitHeight) + 4

    Flow {
        id: chips
        y: 4
        anchors.left: parent.left
        anchors.right: metaRow.left
        anchors.rightMargin: 8
        spacing: 4
        Repeater {
            model: footer.reactions
            AbstractButton {
                id: chip
                required property var modelData
                objectName: "reactionChip"
                Accessible.name: chipLabel.text
                implicitHeight: 26
                implicitWidth: chipLabel.implicitWidth + 16
                onClicked: footer.reactionTap(BubbleParts.chipEmoji(chip.modelData))
                background: Rectangle {
                    radius: height / 2
                    color: Theme.withOpacity(Theme.primary, 0.10)
                }
                contentItem: Text {
                    id: chipLabel
                    textFormat: Text.PlainText
                    text: BubbleParts.chipLabel(chip.modelData)
                    font.pixelSize: 14
                    color: Theme.onSurface
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
        // An icon button without the style's own parts: one is made with every bubble.
        AbstractButton {
            id: addButton
            objectName: "addReaction"
            implicitWidth: 26
            implicitHeight: 26
            padding: 0
            hoverEnabled: true
            text: "Реакция"
            ToolTipHold {
                id: addTip
                button: addButton
            }
            ToolTip.visible: addTip.shown
            ToolTip.text: addButton.text
            ToolTip.delay: 500
            Accessible.role: Accessible.Button
            Accessible.name: addButton.text
            onClicked: footer.addReaction()
            contentItem: Item {
                LineIcon {
                    anchors.centerIn: parent
                    name: "addReaction"
                    color: Theme.withOpacity(Theme.onSurfaceVariant, 0.75)
                    width: 15
                    height: 15
                }
            }
            background: Item {}
        }
    }
    MessageMetaRow {
        id: metaRow
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        timeText: footer.timeText
        isOutgoing: footer.isOutgoing
        edited: footer.edited
        status: footer.status
    }
}
