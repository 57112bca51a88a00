pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.Settings

// The numbers the user blocked, in text order, named after a saved contact
// with that very number; unblocking a row, blocking a saved contact.
Page {
    id: page
    objectName: "blockedContactsPage"
    title: "Заблокированные"
    background: Rectangle {
        color: Theme.surface
    }

    BlockedContactsViewModel {
        id: screenModel
        onSnack: text => UiNotifier.showSnackBar(text)
        onPickChanged: {
            if (pickAnswer)
                pickDialog.open()
            else
                pickDialog.close()
        }
    }

    header: PageHeader {
        backObjectName: "blockedBack"
        title: page.title
        onBack: AppRouter.pop()
    }

    Text {
        textFormat: Text.PlainText
        objectName: "blockedEmpty"
        anchors.centerIn: parent
        visible: list.count === 0
        text: "Черный список пуст"
        font: Theme.bodyLarge
        color: Theme.onSurfaceVariant
    }

    ListView {
        id: list
        objectName: "blockedList"
        anchors.fill: parent
        clip: true
        bottomMargin: 88
        model: screenModel.rows
        delegate: Item {
            id: row
            required property int index
            required property string key
            required property string title
            required property string subtitle
            objectName: "blocked_" + key
            width: ListView.view.width
            implicitHeight: 72
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 14
                Rectangle {
                    width: 44
                    height: 44
                    radius: 22
                    color: Theme.errorContainer
                    Icon {
                        anchors.centerIn: parent
                        name: "block"
                        color: Theme.onErrorContainer
                    }
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        objectName: "blockedTitle"
                        width: parent.width
                        text: row.title
                        elide: Text.ElideRight
                        font: Theme.bodyLarge
                        color: Theme.onSurface
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: row.subtitle
                        elide: Text.ElideRight
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                    }
                }
                AppButton {
                    objectName: "unblock"
                    variant: "text"
                    text: "Разблокировать"
                    onClicked: screenModel.unblock(row.key)
                }
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: Theme.outlineVariant
                visible: row.index < list.count - 1
            }
        }
    }

    AppButton {
        objectName: "blockAdd"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        icon.name: "person_add"
        text: "Заблокировать"
        onClicked: screenModel.block()
    }

    Dialog {
        id: pickDialog
        objectName: "blockPickDialog"
        property bool answered: false
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, parent ? parent.width - 48 : 440)
        height: Math.min(implicitHeight, parent ? parent.height - 48 : implicitHeight)
        modal: true
        title: "Добавить в черный список"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        function finish(phone) {
            answered = true
            const outcome = screenModel.pickAnswer
            if (outcome) {
                if (phone !== "")
                    outcome.answer(phone)
                else
                    outcome.dismiss()
            }
            close()
        }
        onAboutToShow: answered = false
        onClosed: {
            if (!answered && screenModel.pickAnswer)
                screenModel.pickAnswer.dismiss()
        }
        background: Rectangle {
            radius: 28
            color: Theme.surfaceContainerHigh
        }
        header: Label {
            textFormat: Text.PlainText
            text: pickDialog.title
            padding: 24
            bottomPadding: 8
            font: Theme.headlineSmall
            color: Theme.onSurface
        }
        contentItem: ListView {
            objectName: "blockCandidates"
            implicitHeight: contentHeight
            clip: true
            model: screenModel.candidates
            delegate: ItemDelegate {
                id: candidate
                required property string key
                required property string title
                required property string subtitle
                objectName: "candidate_" + key
                width: ListView.view.width
                Accessible.name: title
                onClicked: pickDialog.finish(candidate.key)
                contentItem: RowLayout {
                    spacing: 12
                    Icon {
                        name: "person"
                        color: Theme.onSurfaceVariant
                    }
                    Column {
                        Layout.fillWidth: true
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width
                            text: candidate.title
                            elide: Text.ElideRight
                            font: Theme.bodyLarge
                            color: Theme.onSurface
                        }
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width
                            text: candidate.subtitle
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                        }
                    }
                }
            }
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 16
            AppButton {
                objectName: "blockPickCancel"
                variant: "text"
                text: "Отмена"
                onClicked: pickDialog.finish("")
            }
        }
    }
}
