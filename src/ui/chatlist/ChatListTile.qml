import QtQuick
import QtQuick.Layouts
import Lumex.Kit
import Lumex.ChatList

// One chat in a list: avatar, kind icons, title and time, then the muted and
// pinned marks, the preview with smiles and the unread counter.
Item {
    id: tile
    property string chatId
    property string title
    property string avatar
    property bool isGroup
    property bool isChannel
    property bool isBot
    property bool isMuted
    property bool isPinned
    property string preview
    property string timeLabel
    property string badgeText
    property string peerUserId
    property bool unread
    property bool selected
    signal tapped()
    signal longPressed()

    implicitHeight: 78
    implicitWidth: 360
    Accessible.role: Accessible.ListItem
    Accessible.name: tile.title
    Accessible.description: tile.preview
    Accessible.selected: tile.selected
    Accessible.onPressAction: tile.tapped()

    Rectangle {
        objectName: "tileBackground"
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        radius: 18
        color: tile.selected ? Theme.primaryContainer
             : tile.unread ? Theme.withOpacity(Theme.primary, 0.06)
             : Theme.surfaceContainerLow
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        pressAndHoldInterval: 500
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton) {
                tile.longPressed()
                return
            }
            // The avatar's own tap opens its preview, not the chat.
            const p = mapToItem(rowAvatar, mouse.x, mouse.y)
            if (rowAvatar.tapOpensPreview && rowAvatar.contains(p))
                return
            tile.tapped()
        }
        onPressAndHold: tile.longPressed()
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12
        UserAvatar {
            id: rowAvatar
            objectName: "rowAvatar"
            photo: tile.avatar
            userId: tile.peerUserId !== "" ? tile.peerUserId : undefined
            radius: 27
            fontSize: tile.isGroup || tile.isChannel ? 22 : 20
            name: tile.title
            kind: tile.isChannel ? 2 : tile.isGroup ? 1 : 0
            previewOnTap: true
            tabStop: false
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Icon {
                    objectName: "channelIcon"
                    visible: tile.isChannel
                    name: "campaign"
                    font.pixelSize: 18
                    color: Theme.withOpacity(Theme.primary, 0.85)
                }
                Icon {
                    objectName: "botIcon"
                    visible: tile.isBot
                    name: "smart_toy"
                    font.pixelSize: 18
                    color: Theme.withOpacity(Theme.primary, 0.85)
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "tileTitle"
                    Layout.fillWidth: true
                    text: tile.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.onSurface
                    font.pixelSize: 19
                    font.weight: Font.DemiBold
                    font.letterSpacing: -0.2
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "tileTime"
                    visible: tile.timeLabel !== ""
                    text: tile.timeLabel
                    color: tile.unread ? Theme.primary : Theme.onSurfaceVariant
                    font.pixelSize: 15
                    font.weight: tile.unread ? Font.DemiBold : Font.Normal
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Icon {
                    objectName: "mutedIcon"
                    visible: tile.isMuted
                    Layout.alignment: Qt.AlignTop
                    name: "volume_off"
                    font.pixelSize: 16
                    color: Theme.withOpacity(Theme.onSurfaceVariant, 0.7)
                }
                Icon {
                    objectName: "pinnedIcon"
                    visible: tile.isPinned
                    Layout.alignment: Qt.AlignTop
                    name: "push_pin"
                    font.pixelSize: 16
                    color: Theme.withOpacity(Theme.primary, 0.75)
                }
                SmileText {
                    objectName: "tilePreview"
                    Layout.fillWidth: true
                    compact: true
                    text: tile.preview
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: tile.unread ? Theme.onSurface : Theme.onSurfaceVariant
                    font.pixelSize: 17
                    font.weight: tile.unread ? Font.Medium : Font.Normal
                }
                ChatUnreadBadge {
                    visible: tile.unread
                    Layout.alignment: Qt.AlignTop
                    text: tile.badgeText
                }
            }
        }
    }
}
