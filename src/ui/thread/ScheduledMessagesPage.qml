pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.Thread

// The scheduled messages of one chat, in due order: each can be sent at
// once or cancelled. The list follows the scheduled sending service.
Page {
    id: page
    objectName: "scheduledMessagesPage"
    property string chatId
    title: "Отложенные сообщения"
    background: Rectangle { color: Theme.surface }

    ScheduledMessagesViewModel {
        id: screenModel
        chatId: page.chatId
        onSnack: text => UiNotifier.showSnackBar(text)
    }

    header: PageHeader {
        backObjectName: "scheduledBack"
        title: page.title
        onBack: AppRouter.pop()
    }

    Text {
        textFormat: Text.PlainText
        objectName: "scheduledEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: list.count === 0
        text: "Нет отложенных сообщений в этом чате.\nНажмите на часы в поле ввода или удерживайте кнопку отправки."
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font: Theme.bodyLarge
    }

    ListView {
        id: list
        objectName: "scheduledList"
        anchors.fill: parent
        clip: true
        model: screenModel.rows
        delegate: Item {
            id: row
            required property int index
            required property string itemId
            required property string preview
            required property string due
            objectName: "scheduledRow_" + itemId
            width: ListView.view.width
            implicitHeight: Math.max(64, content.implicitHeight + 16)
            RowLayout {
                id: content
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 16; rightMargin: 8 }
                spacing: 16
                Icon {
                    name: "schedule"
                    font.pixelSize: 24
                    color: Theme.onSurfaceVariant
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        objectName: "scheduledPreview"
                        width: parent.width
                        text: row.preview
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        color: Theme.onSurface
                        font: Theme.bodyLarge
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "scheduledDue"
                        width: parent.width
                        text: row.due
                        elide: Text.ElideRight
                        color: Theme.onSurfaceVariant
                        font: Theme.bodyMedium
                    }
                }
                IconButton {
                    compact: true
                    objectName: "scheduledSendNow"
                    icon.name: "send"
                    text: "Отправить сейчас"
                    onClicked: screenModel.sendNow(row.itemId)
                }
                IconButton {
                    compact: true
                    objectName: "scheduledCancel"
                    icon.name: "delete"
                    text: "Отменить"
                    onClicked: screenModel.cancel(row.itemId)
                }
            }
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: 56 }
                height: 1
                color: Theme.outlineVariant
                visible: row.index < list.count - 1
            }
        }
    }
}
