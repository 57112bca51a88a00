pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.ChatList
import Lumex.CallHistory

// The call recordings kept on this device, newest first: listen, forward
// into a chat, save a copy, delete after a question.
Page {
    id: page
    objectName: "callRecordingsPage"
    title: "Записи звонков"
    background: Rectangle { color: Theme.surface }

    CallRecordingsViewModel {
        id: screenModel
        picker: pickers.picker
        onSnack: text => UiNotifier.showSnackBar(text)
        onConfirmChanged: {
            if (confirmAnswer)
                confirmDialog.open()
            else
                confirmDialog.close()
        }
    }

    PickChatSheet {
        id: pickers
    }

    header: PageHeader {
        backObjectName: "callRecordingsBack"
        title: page.title
        onBack: AppRouter.pop()
    }

    BusyIndicator {
        objectName: "callRecordingsLoading"
        anchors.centerIn: parent
        visible: screenModel.loading
        running: visible
    }
    Text {
        textFormat: Text.PlainText
        objectName: "callRecordingsEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: !screenModel.loading && list.count === 0
        text: "Пока нет записей.\nВключите запись в настройках или нажмите «Запись» во время звонка.\nФайлы хранятся только на этом устройстве."
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        lineHeight: 1.2
        color: Theme.onSurfaceVariant
        font: Theme.bodyLarge
    }

    ListView {
        id: list
        objectName: "callRecordingsList"
        anchors.fill: parent
        visible: !screenModel.loading
        clip: true
        model: screenModel.rows
        Accessible.role: Accessible.List
        Accessible.name: "Записи звонков"
        delegate: Item {
            id: row
            required property int index
            required property string key
            required property string title
            required property string subtitle
            required property bool playing
            objectName: "callRecording_" + key
            width: ListView.view.width
            implicitHeight: 72
            Rectangle {
                visible: row.index > 0
                x: 72
                width: parent.width - 72
                height: 1
                color: Theme.withOpacity(Theme.outlineVariant, 0.35)
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                IconButton {
                    objectName: "callRecordingPlay"
                    icon.name: row.playing ? "stop" : "play_arrow"
                    icon.color: Theme.primary
                    text: row.playing ? "Стоп" : "Слушать"
                    onClicked: screenModel.togglePlay(row.key)
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        objectName: "callRecordingTitle"
                        width: parent.width
                        text: row.title
                        elide: Text.ElideRight
                        font: Theme.bodyLarge
                        color: Theme.onSurface
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "callRecordingSubtitle"
                        width: parent.width
                        text: row.subtitle
                        elide: Text.ElideRight
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                    }
                }
                IconButton {
                    objectName: "callRecordingForward"
                    compact: true
                    icon.name: "forward"
                    text: "Переслать"
                    onClicked: screenModel.forward(row.key)
                }
                IconButton {
                    objectName: "callRecordingShare"
                    compact: true
                    icon.name: "share"
                    text: "Поделиться"
                    onClicked: screenModel.share(row.key)
                }
                IconButton {
                    objectName: "callRecordingDelete"
                    compact: true
                    icon.name: "delete"
                    text: "Удалить"
                    onClicked: screenModel.remove(row.key)
                }
            }
        }
    }

    AppDialog {
        id: confirmDialog
        objectName: "callRecordingDeleteDialog"
        outcome: screenModel.confirmAnswer
        title: "Удалить запись?"
        text: screenModel.confirmText
        confirmText: "Удалить"
    }

    SaveCopyDialog {
        objectName: "callRecordingSaveDialog"
        flow: screenModel.saveCopy
    }
}
