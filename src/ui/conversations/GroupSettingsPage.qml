pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.Conversations

// The settings of a group or channel: avatar, title, members, who may add
// members, save and leave. Nothing is stored before "Сохранить".
Page {
    id: page
    objectName: "groupSettingsPage"
    property string chatId
    property string avatar: "👥"
    property bool isChannel: false
    readonly property GroupSettingsViewModel viewModel: screenModel

    background: Rectangle {
        color: Theme.surface
    }

    GroupSettingsViewModel {
        id: screenModel
        chatId: page.chatId
        title: page.title
        avatar: page.avatar
        isChannel: page.isChannel
        onConfirmChanged: if (confirmAnswer)
            confirmDialog.open()
        onPickerChanged: {
            if (pickerAnswer)
                photoDialog.open();
            else
                photoDialog.close();
        }
        onAddDialogChanged: if (addAnswer)
            addSheet.open()
    }

    header: PageHeader {
        backObjectName: "groupSettingsBack"
        title: screenModel.screenTitle
        titleObjectName: "groupSettingsTitle"
        onBack: AppRouter.pop()
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
        }

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 32, 720)
            x: (scroller.width - width) / 2
            y: 16
            spacing: 12

            UserAvatar {
                objectName: "groupAvatar"
                Layout.alignment: Qt.AlignHCenter
                photo: screenModel.avatar
                radius: 32
                name: screenModel.title
                kind: screenModel.isChannel ? 2 : 1
                previewOnTap: true
            }
            GroupActionButton {
                objectName: "groupPickPhoto"
                Layout.alignment: Qt.AlignHCenter
                text: "Выбрать фото"
                iconName: "photo_library"
                onClicked: screenModel.pickAvatar()
            }
            FilledTextField {
                id: titleField
                objectName: "groupTitleField"
                Layout.fillWidth: true
                label: screenModel.titleLabel
                text: screenModel.title
                onTextEdited: screenModel.title = text
            }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: "Участники"
                    // The heading's size, in bold.
                    font.pixelSize: Theme.titleMedium.pixelSize
                    font.weight: Font.Bold
                    color: Theme.onSurface
                }
                GroupActionButton {
                    objectName: "groupAddMembers"
                    text: "Добавить"
                    iconName: "person_add"
                    onClicked: screenModel.addFromContacts()
                }
            }
            Column {
                objectName: "groupNoMembers"
                Layout.fillWidth: true
                visible: screenModel.noMembers
                spacing: 2
                Label {
                    textFormat: Text.PlainText
                    text: "Участники пока не добавлены"
                    font: Theme.bodyLarge
                    color: Theme.onSurface
                }
                Label {
                    textFormat: Text.PlainText
                    text: "Добавьте из контактов, у кого есть Lumex"
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                }
            }
            Repeater {
                model: screenModel.members
                delegate: RowLayout {
                    id: memberRow
                    required property string phone
                    required property string name
                    required property bool inApp
                    required property bool removable
                    required property bool own
                    objectName: "groupMember_" + phone
                    Layout.fillWidth: true
                    spacing: 12
                    UserAvatar {
                        photo: ""
                        radius: 20
                        name: memberRow.name
                        kind: 0
                    }
                    Column {
                        Layout.fillWidth: true
                        Label {
                            width: parent.width
                            textFormat: Text.PlainText
                            text: memberRow.name
                            elide: Text.ElideRight
                            font: Theme.bodyLarge
                            color: Theme.onSurface
                        }
                        Label {
                            width: parent.width
                            textFormat: Text.PlainText
                            text: memberRow.phone
                            elide: Text.ElideRight
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                        }
                    }
                    IconButton {
                        objectName: "groupRemove_" + memberRow.phone
                        visible: memberRow.removable
                        icon.name: "person_remove"
                        text: "Исключить"
                        onClicked: screenModel.confirmRemove(memberRow.phone)
                    }
                    Rectangle {
                        id: chip
                        objectName: "groupChip_" + memberRow.phone
                        visible: !memberRow.removable
                        property string text: memberRow.own ? "Это вы"
                                              : memberRow.inApp ? "В приложении" : "Нет в приложении"
                        implicitWidth: chipLabel.implicitWidth + 24
                        implicitHeight: 32
                        radius: 8
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.outlineVariant
                        Label {
                            id: chipLabel
                            anchors.centerIn: parent
                            textFormat: Text.PlainText
                            text: chip.text
                            font: Theme.labelLarge
                            color: Theme.onSurfaceVariant
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: "Только админы добавляют участников"
                    wrapMode: Text.Wrap
                    font: Theme.bodyLarge
                    color: Theme.onSurface
                }
                Switch {
                    objectName: "groupOnlyAdminsSwitch"
                    Accessible.name: "Только админы добавляют участников"
                    checked: screenModel.onlyAdminsCanAdd
                    onToggled: screenModel.onlyAdminsCanAdd = checked
                }
            }
            AppButton {
                objectName: "groupSave"
                Layout.fillWidth: true
                text: "Сохранить"
                onClicked: screenModel.save()
            }
            AppButton {
                objectName: "groupLeave"
                Layout.fillWidth: true
                variant: "outlined"
                text: screenModel.leaveText
                onClicked: screenModel.confirmLeave()
            }
        }
    }

    AppDialog {
        id: confirmDialog
        objectName: "groupConfirmDialog"
        outcome: screenModel.confirmAnswer
        title: screenModel.confirmTitle
        text: screenModel.confirmText
        confirmText: screenModel.confirmButton
    }

    // Stands in for the gallery: one image file.
    AppFileDialog {
        id: photoDialog
        title: "Выбрать фото"
        nameFilters: ["Изображения (*.png *.jpg *.jpeg *.webp *.bmp)"]
        onAccepted: if (screenModel.pickerAnswer)
            screenModel.pickerAnswer.answer(selectedFile)
        onRejected: if (screenModel.pickerAnswer)
            screenModel.pickerAnswer.dismiss()
    }

    AddFromContactsSheet {
        id: addSheet
        objectName: "groupAddSheet"
        dialogModel: screenModel.addDialog
        outcome: screenModel.addAnswer
    }
}
