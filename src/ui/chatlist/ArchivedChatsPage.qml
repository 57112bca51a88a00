pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Shell
import Lumex.ChatList

// The archived chats: rows with thin dividers between them, a tap opens the
// chat, a long press offers to take it back out of the archive.
Page {
    id: page
    objectName: "archivedChatsPage"
    title: "Архив чатов"
    background: Rectangle { color: Theme.surface }

    ArchivedChatsViewModel {
        id: screenModel
        onSheetChanged: if (sheetAsked) unarchiveSheet.open()
    }

    header: PageHeader {
        title: page.title
        onBack: AppRouter.pop()
    }

    BusyIndicator {
        objectName: "archiveLoading"
        anchors.centerIn: parent
        visible: screenModel.loading
        running: visible
    }
    Text {
        textFormat: Text.PlainText
        objectName: "archiveEmpty"
        anchors.centerIn: parent
        visible: !screenModel.loading && list.count === 0
        text: "Архив пуст"
        color: Theme.onSurfaceVariant
        font: Theme.bodyLarge
    }
    ListView {
        id: list
        objectName: "archivedList"
        anchors.fill: parent
        visible: !screenModel.loading
        clip: true
        model: screenModel.rows
        delegate: Item {
            id: entry
            required property int index
            required property string chatId
            required property string title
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
            required property string peerUserId
            width: list.width
            height: tile.implicitHeight
            Rectangle {
                objectName: "archiveDivider"
                visible: entry.index > 0
                x: 78
                width: parent.width - 78
                height: 1
                color: Theme.withOpacity(Theme.outlineVariant, 0.35)
            }
            ChatListTile {
                id: tile
                objectName: "archivedRow_" + entry.chatId
                width: parent.width
                chatId: entry.chatId
                title: entry.title
                avatar: entry.avatar
                isGroup: entry.isGroup
                isChannel: entry.isChannel
                isBot: entry.isBot
                isMuted: entry.isMuted
                isPinned: entry.isPinned
                preview: entry.preview
                timeLabel: entry.timeLabel
                badgeText: entry.badgeText
                peerUserId: entry.peerUserId
                unread: entry.unread > 0
                selected: false
                onTapped: screenModel.openChat(entry.chatId)
                onLongPressed: screenModel.longPress(entry.chatId)
            }
        }
    }

    BottomSheet {
        id: unarchiveSheet
        objectName: "unarchiveSheet"
        outcome: screenModel.sheetAnswer
        ListRow { iconName: "unarchive"; text: "Вернуть из архива"; onClicked: unarchiveSheet.finish("unarchive") }
    }
}
