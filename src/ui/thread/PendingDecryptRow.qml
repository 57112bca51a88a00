import QtQuick
import Lumex.Thread

// A message that is still being decrypted: its bubble with a grey bar.
MessageRow {
    id: row
    required property bool isOwn

    Item {
        objectName: row.pooled ? "" : "pending_" + row.messageId
        width: row.width
        implicitHeight: shell.implicitHeight + 4
        MessageBubbleShell {
            id: shell
            y: 2
            width: parent.width - 24
            x: 12
            isOutgoing: row.isOwn
            padding: 0
            PendingDecryptBar {}
        }
    }
}
