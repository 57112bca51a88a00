import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// The thread's top bar: close or back, the avatar with title and presence
// (tappable as a whole), then search, the two call buttons for one-to-one
// chats with people, and the "Ещё" menu button.
Rectangle {
    id: header
    property bool embedded: false
    property string title
    property string avatar
    property string peerUserId
    property bool isGroupLike: false
    property bool isChannel: false
    property bool isBot: false
    property string presenceLabel
    property bool typing: false
    readonly property bool showsCallButtons: !isGroupLike && !isBot
    signal leadingClicked()
    signal titleClicked()
    signal searchClicked()
    signal callClicked(bool video)
    signal menuClicked(Item anchor)

    implicitHeight: 64
    color: Theme.surface

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.withOpacity(Theme.outlineVariant, 0.7)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 8
        spacing: 4

        IconButton {
            objectName: "threadLeadingButton"
            icon.name: header.embedded ? "close" : "arrow_back"
            icon.width: 22
            text: header.embedded ? "Закрыть" : "Назад"
            onClicked: header.leadingClicked()
        }

        Item {
            objectName: "threadTitleArea"
            Accessible.role: Accessible.Button
            Accessible.name: header.title
            Accessible.description: header.presenceLabel
            Layout.fillWidth: true
            Layout.fillHeight: true
            RowLayout {
                anchors.fill: parent
                spacing: 12
                UserAvatar {
                    id: avatarView
                    objectName: "threadAvatar"
                    photo: header.avatar
                    userId: header.peerUserId !== "" ? header.peerUserId : undefined
                    radius: 20
                    name: header.title
                    kind: header.isChannel ? 2 : header.isGroupLike ? 1 : 0
                    previewOnTap: true
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        textFormat: Text.PlainText
                        objectName: "chatThreadTitle"
                        Layout.fillWidth: true
                        text: header.title
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.onSurface
                        font.pixelSize: 19
                        font.weight: Font.DemiBold
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "threadPresence"
                        Layout.fillWidth: true
                        text: header.presenceLabel
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: header.typing ? Theme.primary : Theme.onSurfaceVariant
                        font: Theme.bodySmall
                    }
                }
            }
            TapHandler {
                // The avatar's own tap opens its preview; the rest opens the profile.
                onTapped: (point) => {
                    const p = avatarView.mapFromItem(parent, point.position.x, point.position.y)
                    if (avatarView.tapOpensPreview && avatarView.contains(p))
                        return
                    header.titleClicked()
                }
            }
        }

        IconButton {
            objectName: "threadSearchButton"
            icon.name: "search"
            icon.width: 22
            text: "Поиск по чату"
            onClicked: header.searchClicked()
        }
        IconButton {
            objectName: "threadCallButton"
            visible: header.showsCallButtons
            icon.name: "call"
            icon.width: 22
            text: "Позвонить"
            onClicked: header.callClicked(false)
        }
        IconButton {
            objectName: "threadVideoCallButton"
            visible: header.showsCallButtons
            icon.name: "videocam"
            icon.width: 22
            text: "Видеозвонок"
            onClicked: header.callClicked(true)
        }
        IconButton {
            id: menuButton
            objectName: "threadMenuButton"
            icon.name: "more_vert"
            icon.width: 22
            text: "Ещё"
            onClicked: header.menuClicked(menuButton)
        }
    }
}
