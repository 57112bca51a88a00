import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.ChatList

// One row of the chat list model, drawn by its kind: a chat, a section
// title, the archive entry, a message hit, or a title, text or spinner of
// the search form.
Item {
    id: row
    required property int kind
    required property string title
    required property string subtitle
    required property string chatId
    required property string avatar
    required property bool isGroup
    required property bool isChannel
    required property bool isBot
    required property bool isMuted
    required property bool isPinned
    required property var unread
    required property string badgeText
    required property string preview
    required property string timeLabel
    required property bool selected
    required property string peerUserId
    required property bool isFileHit
    required property string snippetHtml
    required property int index
    signal openChat(string chatId)
    signal openHit(int row)
    signal openArchive()
    signal longPressChat(string chatId)

    implicitHeight: loader.item ? loader.item.implicitHeight : 0
    height: implicitHeight

    Loader {
        id: loader
        width: parent.width
        sourceComponent: row.kind === ChatListModel.Chat ? chatTile
                       : row.kind === ChatListModel.Section || row.kind === ChatListModel.MessagesTitle ? sectionTitle
                       : row.kind === ChatListModel.Archive ? archiveEntry
                       : row.kind === ChatListModel.Hit ? hitTile
                       : row.kind === ChatListModel.Divider ? divider
                       : row.kind === ChatListModel.Progress ? progress
                       : centredText
    }

    Component {
        id: chatTile
        ChatListTile {
            objectName: "chatRow_" + row.chatId
            chatId: row.chatId
            title: row.title
            avatar: row.avatar
            isGroup: row.isGroup
            isChannel: row.isChannel
            isBot: row.isBot
            isMuted: row.isMuted
            isPinned: row.isPinned
            preview: row.preview
            timeLabel: row.timeLabel
            badgeText: row.badgeText
            peerUserId: row.peerUserId
            unread: row.unread > 0
            selected: row.selected
            onTapped: row.openChat(row.chatId)
            onLongPressed: row.longPressChat(row.chatId)
        }
    }
    Component {
        id: sectionTitle
        Text {
            textFormat: Text.PlainText
            objectName: "sectionTitle"
            leftPadding: 20
            topPadding: 12
            bottomPadding: 6
            text: row.title
            color: Theme.primary
            font: Theme.titleSmall
        }
    }
    Component {
        id: archiveEntry
        Item {
            objectName: "archiveEntry"
            Accessible.role: Accessible.ListItem
            Accessible.name: row.title
            Accessible.description: row.subtitle
            implicitHeight: 72
            Rectangle {
                anchors.fill: parent
                anchors.margins: 6
                anchors.topMargin: 2
                anchors.bottomMargin: 2
                radius: 18
                color: Theme.surfaceContainerLow
            }
            MouseArea { anchors.fill: parent; onClicked: row.openArchive() }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 20
                spacing: 12
                Rectangle {
                    width: 54; height: 54; radius: 27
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
    }
    Component {
        id: hitTile
        Item {
            objectName: "hitRow"
            Accessible.role: Accessible.ListItem
            Accessible.name: row.title
            implicitHeight: hitColumn.implicitHeight + 20
            MouseArea { anchors.fill: parent; onClicked: row.openHit(row.index) }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 16
                spacing: 14
                Icon {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 12
                    name: row.isFileHit ? "file" : "message"
                    font.pixelSize: 22
                    color: Theme.onSurfaceVariant
                }
                ColumnLayout {
                    id: hitColumn
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: row.title
                        elide: Text.ElideRight
                        color: Theme.onSurface
                        font: Theme.titleSmall
                    }
                    Text {
                        objectName: "hitSnippet"
                        Layout.fillWidth: true
                        textFormat: Text.RichText
                        text: row.snippetHtml
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: Theme.onSurface
                        font: Theme.bodyMedium
                    }
                }
            }
        }
    }
    Component {
        id: divider
        Item {
            implicitHeight: 9
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 1
                color: Theme.outlineVariant
            }
        }
    }
    Component {
        id: progress
        Item {
            implicitHeight: 48
            BusyIndicator {
                objectName: "messageSearchProgress"
                anchors.centerIn: parent
                width: 28; height: 28
                running: true
            }
        }
    }
    Component {
        id: centredText
        Text {
            textFormat: Text.PlainText
            objectName: "listText"
            topPadding: 24
            bottomPadding: 24
            horizontalAlignment: Text.AlignHCenter
            text: row.title
            color: Theme.onSurfaceVariant
            font: Theme.bodyLarge
        }
    }
}
