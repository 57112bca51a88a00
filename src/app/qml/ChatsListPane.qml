import QtQuick
import QtQuick.Controls
import Lumex.App

// The chat list in its embedded form. The list itself arrives with the chat
// list screen; until then the pane shows its heading only.
Item {
    id: pane
    objectName: "chatsListPane"
    property bool embedded: true
    property string selectedChatId

    Text {
        x: 14
        y: 10
        text: "Чаты"
        color: Theme.onSurface
        font.family: Theme.fontFamily
        font.pixelSize: Theme.headlineSmallSize
        font.bold: true
    }
    ListView {
        objectName: "chatsList"
        anchors.fill: parent
        anchors.topMargin: 56
        clip: true
        model: 0
    }
}
