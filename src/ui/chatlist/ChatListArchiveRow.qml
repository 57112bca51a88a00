import QtQuick
import QtQuick.Layouts
import Lumex.Kit
import Lumex.ChatList

// The archive entry of the chat list: its title, what it holds, and the
// unread counter or a chevron.
ListRow {
    id: row
    required property string title
    required property string subtitle
    required property var unread
    required property string badgeText
    signal openArchive()

    objectName: "archiveEntry"
    text: row.title
    Accessible.description: row.subtitle
    implicitHeight: 72
    leftPadding: 16
    rightPadding: 20
    onClicked: row.openArchive()
    // A card of its own, without a press shade.
    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.margins: 6
            anchors.topMargin: 2
            anchors.bottomMargin: 2
            radius: 18
            color: Theme.surfaceContainerLow
        }
    }
    contentItem: RowLayout {
        spacing: 12
        Rectangle {
            width: 54
            height: 54
            radius: 27
            color: Theme.secondaryContainer
            Icon {
                anchors.centerIn: parent
                name: "archive"
                font.pixelSize: 26
                color: Theme.onSecondaryContainer
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: row.title
                color: Theme.onSurface
                font.pixelSize: 19
                font.weight: Font.DemiBold
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                objectName: "archiveSubtitle"
                text: row.subtitle
                color: Theme.onSurfaceVariant
                font.pixelSize: 15
            }
        }
        Icon {
            objectName: "archiveChevron"
            visible: row.unread <= 0
            name: "chevron_right"
            font.pixelSize: 24
            color: Theme.onSurfaceVariant
        }
        ChatUnreadBadge {
            visible: row.unread > 0
            text: row.badgeText
        }
    }
}
