import QtQuick
import Lumex.Thread

// A call of the chat, shown among its messages.
MessageRow {
    id: row
    property string text
    property string timeText
    property bool callOutgoing: false
    property bool callVideo: false
    property string callStatus

    CallEntryBubble {
        objectName: "callEntry_" + row.messageId
        width: row.width
        hasCall: true
        isOutgoing: row.callOutgoing
        video: row.callVideo
        status: row.callStatus
        text: row.text
        timeText: row.timeText
    }
}
