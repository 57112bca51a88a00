import QtQuick
import Lumex.Kit
import Lumex.Thread

// Places, colours and shapes one message bubble: own messages on the right,
// others' on the left, at most 480 px wide.
Item {
    id: shell
    property bool isOutgoing: false
    default property alias child: content.data
    property real padding: 10
    readonly property real cornerRadius: Theme.bubbleCornerRadius(isOutgoing, true)
    readonly property real maxWidth: Math.min(480, width)

    implicitWidth: bubble.width
    implicitHeight: bubble.height + 1

    // Soft shadow: no blur on the software renderer, so a faint copy one
    // pixel lower stands in for it.
    Rectangle {
        x: bubble.x
        y: bubble.y + 1
        width: bubble.width
        height: bubble.height
        radius: bubble.radius
        color: Theme.withOpacity("black", 0.06)
    }
    Rectangle {
        id: bubble
        objectName: "bubble"
        // Placed by x, not by anchors: a row the list reuses for a message of
        // the other side would switch both anchors, and for a moment the two
        // together stretch the bubble over the whole row, a width it kept.
        x: shell.isOutgoing ? shell.width - width : 0
        width: Math.min(shell.maxWidth, content.childrenRect.width + 2 * shell.padding)
        height: content.childrenRect.height + 2 * shell.padding
        radius: shell.cornerRadius
        color: shell.isOutgoing ? Theme.outgoingBubble : Theme.incomingBubble
        Item {
            id: content
            x: shell.padding
            y: shell.padding
            width: shell.maxWidth - 2 * shell.padding
        }
    }
}
