import QtQuick
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// A call in the chat as a centred pill; nothing when the message carries no
// call record.
Item {
    id: entry
    property bool hasCall: false
    property bool isOutgoing: false
    property bool video: false
    // A call status name: "completed", "missed", "rejected", "cancelled", "busy", "failed".
    property string status
    property string text
    property string timeText
    readonly property color statusColor: BubbleParts.callStatusColor(status)

    implicitWidth: hasCall ? Math.min(320, row.implicitWidth + 24) : 0
    implicitHeight: hasCall ? pill.height + 16 : 0

    Rectangle {
        id: pill
        objectName: "callPill"
        visible: entry.hasCall
        anchors.centerIn: parent
        width: Math.min(entry.implicitWidth, entry.width)
        height: row.implicitHeight + 12
        radius: height / 2
        color: Theme.surfaceContainerHighest
        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 6
            LineIcon {
                objectName: "callDirection"
                name: entry.isOutgoing ? "callOutgoing" : "callIncoming"
                color: entry.statusColor
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            LineIcon {
                objectName: "callKind"
                name: entry.video ? "videocam" : "phone"
                color: Theme.onSurfaceVariant
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Text {
                textFormat: Text.PlainText
                objectName: "callLabel"
                Layout.fillWidth: true
                text: entry.text
                color: entry.statusColor
                font: Theme.bodySmall
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Text {
                textFormat: Text.PlainText
                text: entry.timeText
                color: Theme.onSurfaceVariant
                font: Theme.labelSmall
            }
        }
    }
}
