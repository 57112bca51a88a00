pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// The popups of a chat's ChatAttachmentsViewModel: the attachments sheet,
// the file dialog of a document, the contact list, the new poll dialog and
// the save dialog of a document's copy. Each opens when its question is
// asked and answers it, or dismisses it when closed otherwise.
Item {
    id: root
    required property ChatAttachmentsViewModel attachments

    Connections {
        target: root.attachments.album
        function onAnswerChanged() {
            if (root.attachments.album.answer && !albumSheet.visible)
                albumSheet.open()
        }
    }
    Connections {
        target: root.attachments.documents
        function onQuestionsChanged() {
            if (root.attachments.documents.openFailedAnswer && !openFailedDialog.visible)
                openFailedDialog.open()
        }
    }
    Connections {
        target: root.attachments
        function onQuestionsChanged() {
            if (root.attachments.sheetAnswer && !sheet.visible) {
                sheetEntries.forceLayout()
                sheet.open()
            }
            if (root.attachments.fileAnswer && !openDialog.visible) {
                openDialog.answered = false
                openDialog.open()
            }
            if (root.attachments.videoSourceAnswer && !videoSheet.visible)
                videoSheet.open()
            if (root.attachments.contactAnswer && !contactSheet.visible) {
                contactList.forceLayout()
                contactSheet.open()
            }
            if (root.attachments.pollAnswer && !pollDialog.visible)
                pollDialog.open()
            // A question settled elsewhere (the thread went) closes its dialog.
            if (!root.attachments.fileAnswer && openDialog.visible) {
                openDialog.answered = true
                openDialog.close()
            }
            if (!root.attachments.pollAnswer && pollDialog.visible) {
                pollDialog.answered = true
                pollDialog.close()
            }
        }
    }

    BottomSheet {
        id: sheet
        objectName: "attachmentsSheet"
        outcome: root.attachments.sheetAnswer
        Column {
            id: sheetEntries
            width: parent.width
            Repeater {
                model: root.attachments.entries
                ListRow {
                    id: sheetEntry
                    required property messageActionEntry modelData
                    objectName: "attach_" + sheetEntry.modelData.value
                    iconName: sheetEntry.modelData.icon
                    text: sheetEntry.modelData.text
                    onClicked: sheet.finish(sheetEntry.modelData.value)
                }
            }
        }
    }

    PhotoAlbumSheet {
        id: albumSheet
        album: root.attachments.album
    }

    // "Видео из галереи" or "Снять видео".
    BottomSheet {
        id: videoSheet
        objectName: "videoSourceSheet"
        outcome: root.attachments.videoSourceAnswer
        Column {
            width: parent.width
            ListRow {
                objectName: "videoSource_gallery"
                iconName: "movie"
                text: "Видео из галереи"
                onClicked: videoSheet.finish("gallery")
            }
            ListRow {
                objectName: "videoSource_camera"
                iconName: "videocam"
                text: "Снять видео"
                onClicked: videoSheet.finish("camera")
            }
        }
    }

    AppFileDialog {
        id: openDialog
        objectName: "attachmentFileDialog"
        property bool answered: false
        readonly property string purpose: root.attachments.filePurpose
        title: purpose === "photos" ? "Фото (до 10)" : purpose === "video" ? "Видео"
               : purpose === "audio" ? "Аудиофайл" : "Файл / документ"
        fileMode: purpose === "photos" ? FileDialog.OpenFiles : FileDialog.OpenFile
        nameFilters: purpose === "photos" ? ["Изображения (*.jpg *.jpeg *.png *.webp *.gif *.JPG *.JPEG *.PNG)"]
                     : purpose === "video" ? ["Видео (*.mp4 *.mov *.m4v *.mkv *.webm *.avi *.MP4 *.MOV)"]
                     : purpose === "audio" ? ["Аудио (*.mp3 *.m4a *.aac *.ogg *.opus *.oga *.wav *.flac)"]
                     : []
        onAccepted: {
            answered = true
            if (!root.attachments.fileAnswer)
                return
            if (purpose === "photos") {
                root.attachments.fileAnswer.answer(openDialog.selectedFiles)
            } else {
                root.attachments.fileAnswer.answer(String(openDialog.selectedFile))
            }
        }
        onRejected: if (!answered && root.attachments.fileAnswer) root.attachments.fileAnswer.dismiss()
    }

    AppDialog {
        id: openFailedDialog
        objectName: "documentOpenFailedDialog"
        outcome: root.attachments.documents.openFailedAnswer
        title: "Не удалось открыть файл"
        text: root.attachments.documents.openFailedText
        confirmText: "Сохранить копию"
    }

    SaveCopyDialog {
        objectName: "attachmentSaveDialog"
        flow: root.attachments.documents.saveCopy
    }

    BottomSheet {
        id: contactSheet
        objectName: "contactPickSheet"
        outcome: root.attachments.contactAnswer
        ListView {
            id: contactList
            objectName: "contactPickList"
            width: parent.width
            height: Math.min(contentHeight, 420)
            clip: true
            model: root.attachments.contactRows
            delegate: ItemDelegate {
                id: contactRow
                required property contactRowEntry modelData
                required property int index
                objectName: "contactPick_" + index
                width: ListView.view.width
                Accessible.name: contactRow.modelData.name
                onClicked: contactSheet.finish(contactRow.index)
                contentItem: RowLayout {
                    spacing: 16
                    UserAvatar {
                        photo: ""
                        name: contactRow.modelData.name
                        radius: 20
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: contactRow.modelData.name
                            elide: Text.ElideRight
                            color: Theme.onSurface
                            font: Theme.bodyLarge
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: contactRow.modelData.phone
                            color: Theme.onSurfaceVariant
                            font: Theme.bodyMedium
                        }
                    }
                }
            }
        }
    }

    Dialog {
        id: pollDialog
        objectName: "pollDialog"
        property bool answered: false
        readonly property var options: [option1.text, option2.text, option3.text]
        readonly property bool sendable: root.attachments.pollSendable(question.text, options)
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, parent ? parent.width - 48 : 440)
        modal: true
        leftPadding: 24
        rightPadding: 24
        closePolicy: Popup.CloseOnEscape + Popup.CloseOnPressOutside
        onAboutToShow: {
            answered = false
            question.text = ""
            option1.text = ""
            option2.text = ""
            option3.text = ""
            question.forceActiveFocus()
        }
        onClosed: if (!answered && root.attachments.pollAnswer) root.attachments.pollAnswer.dismiss()
        background: Rectangle { radius: 28; color: Theme.surfaceContainerHigh }
        header: Label {
            textFormat: Text.PlainText
            text: "Новый опрос"
            padding: 24
            bottomPadding: 0
            font: Theme.headlineSmall
            color: Theme.onSurface
        }
        contentItem: Flickable {
            implicitHeight: Math.min(fields.implicitHeight, 420)
            contentHeight: fields.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ColumnLayout {
                id: fields
                width: parent.width
                spacing: 8
                FilledTextField {
                    id: question
                    objectName: "pollQuestion"
                    Layout.fillWidth: true
                    label: "Вопрос"
                    Accessible.name: "Вопрос"
                }
                Item { implicitHeight: 4 }
                FilledTextField {
                    id: option1
                    objectName: "pollOption1"
                    Layout.fillWidth: true
                    label: "Вариант 1"
                    Accessible.name: "Вариант 1"
                }
                FilledTextField {
                    id: option2
                    objectName: "pollOption2"
                    Layout.fillWidth: true
                    label: "Вариант 2"
                    Accessible.name: "Вариант 2"
                }
                FilledTextField {
                    id: option3
                    objectName: "pollOption3"
                    Layout.fillWidth: true
                    label: "Вариант 3 (необязательно)"
                    Accessible.name: "Вариант 3 (необязательно)"
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "pollHint"
                    Layout.fillWidth: true
                    visible: !pollDialog.sendable
                    text: "Нужны вопрос и хотя бы два варианта ответа"
                    wrapMode: Text.Wrap
                    color: Theme.onSurfaceVariant
                    font: Theme.bodySmall
                }
            }
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 16
            spacing: 8
            AppButton {
                objectName: "pollSend"
                text: "Отправить"
                enabled: pollDialog.sendable
                onClicked: {
                    pollDialog.answered = true
                    if (root.attachments.pollAnswer)
                        root.attachments.pollAnswer.answer({question: question.text, options: pollDialog.options})
                    pollDialog.close()
                }
            }
            AppButton {
                variant: "text"
                objectName: "pollCancel"
                text: "Отмена"
                onClicked: pollDialog.close()
            }
        }
        Connections {
            target: UiNotifier
            function onPopupsDismissed() { pollDialog.close() }
        }
    }
}
