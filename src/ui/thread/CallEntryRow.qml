import QtQuick
import Lumex.Thread

// A call of the chat, shown among its messages.
MessageRow {
    id: row
    required property string text
    required property string timeText
    required property bool callOutgoing
    required property bool callVideo
    required property string callStatus

    CallEntryBubble {
        objectName: row.pooled ? "" : "callEntry_" + row.messageId
        width: row.width
        hasCall: true
        isOutgoing: row.callOutgoing
        video: row.callVideo
        status: row.callStatus
        text: row.text
        timeText: row.timeText
    }
}
