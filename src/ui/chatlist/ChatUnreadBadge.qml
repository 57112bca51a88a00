import QtQuick
import Lumex.Kit
import Lumex.ChatList

// The unread counter: a primary pill, "99+" from 100 on (the text comes in
// ready from the row).
Rectangle {
    id: badge
    property string text
    objectName: "unreadBadge"
    implicitWidth: Math.max(22, label.implicitWidth + 12)
    implicitHeight: 22
    radius: 11
    color: Theme.primary
    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: badge.text
        color: Theme.onPrimary
        font.pixelSize: 13
        font.weight: Font.Bold
    }
}
