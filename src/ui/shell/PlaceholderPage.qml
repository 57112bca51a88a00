import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Shell

// A route whose screen belongs to a later part of the app: its title and a
// way back.
Page {
    id: screen
    property var intent
    property var peerName
    property var peerUserId
    property var chatId
    property var avatar
    property var isChannel
    property var paths
    property var names
    property var displayName
    property var userId
    background: Rectangle { color: Theme.surface }
    header: ToolBar {
        background: Rectangle { color: Theme.surface }
        Row {
            spacing: 8
            IconButton { icon.name: "arrow_back"; icon.width: 16; text: "Назад"; onClicked: AppRouter.pop() }
            Label {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: screen.title
                font: Theme.titleLarge
                color: Theme.onSurface
            }
        }
    }
}
