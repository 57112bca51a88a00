import QtQuick
import Lumex.Thread

// A notice of the chat itself (a deleted message, a member who joined).
MessageRow {
    id: row
    required property string text

    SystemNoticePill {
        objectName: row.pooled ? "" : "notice_" + row.messageId
        width: row.width
        text: row.text
        onLongPressed: row.longPressed()
    }
}
