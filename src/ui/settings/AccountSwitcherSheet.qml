pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Settings

// The saved accounts of this computer, as they were when the sheet opened:
// the active one marked, another switched to by a tap or removed from this
// computer, and a new one added.
BottomSheet {
    id: sheet
    objectName: "accountSwitcherSheet"

    AccountSwitcherViewModel {
        id: switcher
        onCloseRequested: sheet.close()
        onConfirmChanged: {
            if (confirmAnswer)
                removeDialog.open()
            else
                removeDialog.close()
        }
    }

    onAboutToShow: switcher.open()

    ColumnLayout {
        width: sheet.width
        spacing: 8
        Text {
            textFormat: Text.PlainText
            Layout.leftMargin: 24
            Layout.topMargin: 8
            text: "Аккаунты"
            font: Theme.titleLarge
            color: Theme.onSurface
        }
        Text {
            textFormat: Text.PlainText
            objectName: "accountsEmpty"
            Layout.leftMargin: 24
            visible: switcher.loaded && accountRepeater.count === 0
            text: "Нет сохранённых аккаунтов"
            font: Theme.bodyLarge
            color: Theme.onSurfaceVariant
        }
        Repeater {
            id: accountRepeater
            model: switcher.accounts
            delegate: ItemDelegate {
                id: card
                required property string key
                required property string title
                required property string subtitle
                required property string picture
                required property bool marked
                objectName: "account_" + key
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                implicitHeight: 68
                Accessible.name: title
                onClicked: if (!card.marked)
                    switcher.switchTo(card.key)
                background: Rectangle {
                    radius: 16
                    color: card.marked ? Theme.withOpacity(Theme.primaryContainer, 0.35) : Theme.surfaceContainer
                    border.width: 1
                    border.color: Theme.outlineVariant
                }
                contentItem: RowLayout {
                    spacing: 14
                    UserAvatar {
                        photo: card.picture
                        radius: 22
                        name: card.title
                        kind: 0
                        previewOnTap: true
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            textFormat: Text.PlainText
                            objectName: "accountName"
                            width: parent.width
                            text: card.title
                            elide: Text.ElideRight
                            font: Theme.bodyLarge
                            color: Theme.onSurface
                        }
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width
                            text: card.subtitle
                            elide: Text.ElideRight
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                        }
                    }
                    Icon {
                        objectName: "accountActive"
                        visible: card.marked
                        name: "check_circle"
                        color: Theme.primary
                    }
                    IconButton {
                        objectName: "accountRemove"
                        visible: !card.marked
                        icon.name: "logout"
                        text: "Удалить с устройства"
                        onClicked: switcher.remove(card.key)
                    }
                }
            }
        }
        AppButton {
            objectName: "accountAdd"
            Layout.fillWidth: true
            Layout.margins: 16
            icon.name: "person_add"
            text: "Добавить аккаунт"
            enabled: !switcher.working
            onClicked: switcher.addAccount()
        }
    }

    AppDialog {
        id: removeDialog
        objectName: "accountRemoveDialog"
        outcome: switcher.confirmAnswer
        title: "Удалить аккаунт с устройства?"
        text: switcher.confirmText
        confirmText: "Удалить"
    }
}
