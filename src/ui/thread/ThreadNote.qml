import QtQuick
import Lumex.Kit
import Lumex.Thread

// A centred note in place of the composer of a read-only chat.
Rectangle {
    id: note
    property string text
    implicitHeight: label.implicitHeight + 32
    color: Theme.withOpacity(Theme.surface, 0.94)
    Rectangle {
        width: parent.width
        height: 1
        color: Theme.withOpacity(Theme.outlineVariant, 0.6)
    }
    Text {
        id: label
        textFormat: Text.PlainText
        objectName: "threadReadOnlyNote"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 32)
        text: note.text
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }
}
