import QtQuick
import Lumex.ChatList

// A chat row of the chat list model: the tile, fed by the row's roles.
ChatListTile {
    id: row
    required chatId
    required title
    required avatar
    required isGroup
    required isChannel
    required isBot
    required isMuted
    required isPinned
    required preview
    required timeLabel
    required badgeText
    required peerUserId
    required selected
    // The row's unread count; the tile only marks whether there is one.
    required unread
    signal openChat(string chatId)
    signal longPressChat(string chatId)

    objectName: "chatRow_" + row.chatId
    onTapped: row.openChat(row.chatId)
    onLongPressed: row.longPressChat(row.chatId)
}
