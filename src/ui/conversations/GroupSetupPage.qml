import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.Conversations

// The name, avatar and add-members policy of a new group whose members were
// picked on the new-chat screen; the create button hands them back to it.
Page {
    id: page
    objectName: "groupSetupPage"
    title: "Новая группа"
    // Maps of "name" and "phone".
    property var contacts: []
    property PopupResult result: null
    background: Rectangle {
        color: Theme.surface
    }

    GroupSetupViewModel {
        id: screenModel
        contacts: page.contacts
        result: page.result
    }

    header: PageHeader {
        title: page.title
        onBack: AppRouter.pop()
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {
        }

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 12

            UserAvatar {
                objectName: "setupAvatar"
                Layout.alignment: Qt.AlignHCenter
                photo: screenModel.avatar
                radius: 40
                name: titleField.text
                kind: 1
                previewOnTap: true
            }
            IconLabelButton {
                objectName: "setupAvatarButton"
                Layout.alignment: Qt.AlignHCenter
                variant: "text"
                iconName: "photo_library"
                text: "Аватар группы"
                onClicked: imageDialog.open()
            }
            FilledTextField {
                id: titleField
                objectName: "setupTitleField"
                Layout.fillWidth: true
                label: "Название группы"
                onTextChanged: screenModel.title = text
            }
            Text {
                objectName: "setupMembersTitle"
                textFormat: Text.PlainText
                text: screenModel.membersTitle
                font: Theme.titleSmall
                color: Theme.onSurface
            }
            Repeater {
                model: screenModel.members
                delegate: RowLayout {
                    id: memberRow
                    required property string key
                    required property string title
                    required property string subtitle
                    required property string name
                    objectName: key
                    Layout.fillWidth: true
                    spacing: 12
                    UserAvatar {
                        photo: ""
                        radius: 18
                        name: memberRow.name
                        kind: 0
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            text: memberRow.title
                            font: Theme.bodyLarge
                            color: Theme.onSurface
                        }
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            text: memberRow.subtitle
                            font: Theme.bodySmall
                            color: Theme.onSurfaceVariant
                        }
                    }
                }
            }
            Switch {
                id: policySwitch
                objectName: "setupOnlyAdmins"
                Layout.fillWidth: true
                text: "Добавлять участников могут только администраторы"
                Accessible.name: text
                font: Theme.bodyLarge
                leftPadding: 0
                rightPadding: 0
                checked: screenModel.onlyAdminsCanAdd
                onToggled: screenModel.onlyAdminsCanAdd = checked
                // The label first, the switch at the row's end.
                contentItem: Text {
                    textFormat: Text.PlainText
                    rightPadding: policySwitch.indicator.width + 16
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.Wrap
                    text: policySwitch.text
                    font: policySwitch.font
                    color: Theme.onSurface
                }
                indicator: Rectangle {
                    implicitWidth: 52
                    implicitHeight: 32
                    x: policySwitch.width - width
                    y: (policySwitch.height - height) / 2
                    radius: 16
                    color: policySwitch.checked ? Theme.primary : Theme.surfaceContainerHighest
                    border.width: policySwitch.checked ? 0 : 2
                    border.color: Theme.outline
                    Rectangle {
                        width: policySwitch.checked ? 24 : 16
                        height: width
                        radius: width / 2
                        anchors.verticalCenter: parent.verticalCenter
                        x: policySwitch.checked ? parent.width - width - 4 : 8
                        color: policySwitch.checked ? Theme.onPrimary : Theme.outline
                    }
                }
            }
            AppButton {
                objectName: "setupCreate"
                Layout.fillWidth: true
                text: "Создать группу"
                onClicked: screenModel.create()
            }
        }
    }

    AppFileDialog {
        id: imageDialog
        title: "Аватар группы"
        nameFilters: ["Изображения (*.png *.jpg *.jpeg *.webp *.bmp)"]
        onAccepted: screenModel.useImageFile(selectedFile)
    }
}
