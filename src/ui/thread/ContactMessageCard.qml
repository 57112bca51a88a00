import QtQuick
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// A shared contact: avatar, name and phone, then "Добавить" and "Написать".
Item {
    id: card
    property string phone
    property string name
    property string userId
    property string avatar

    implicitWidth: 280
    Accessible.role: Accessible.Button
    Accessible.name: card.name !== "" ? card.name : card.phone
    Accessible.description: card.phone
    implicitHeight: column.implicitHeight + 24

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.surfaceContainerHighest
        opacity: 0.55
    }
    MouseArea {
        anchors.fill: parent
        onClicked: ContactCardActions.openChat(card, card.name, card.phone)
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            UserAvatar {
                photo: card.avatar
                name: card.name
                userId: card.userId !== "" ? card.userId : undefined
                radius: 22
                fontSize: 20
                previewOnTap: true
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    textFormat: Text.PlainText
                    objectName: "contactName"
                    Layout.fillWidth: true
                    text: card.name
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.onSurface
                    font: Theme.titleSmall
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "contactPhone"
                    text: BubbleParts.normalizedPhone(card.phone)
                    color: Theme.onSurfaceVariant
                    font: Theme.bodySmall
                }
            }
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            AppButton {
                variant: "outlined"
                objectName: "contactAdd"
                text: "Добавить"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: ContactCardActions.addToContacts(card, card.name, card.phone)
            }
            AppButton {
                objectName: "contactWrite"
                text: "Написать"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: ContactCardActions.openChat(card, card.name, card.phone)
            }
        }
    }
}
