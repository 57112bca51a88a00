pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.Settings

// The user's own profile: the avatar and the photo strip, the name, the
// e-mail address with its code step, who sees the number, and saving.
Page {
    id: page
    objectName: "profileSettingsPage"
    title: "Профиль"
    background: Rectangle {
        color: Theme.surface
    }

    ProfileSettingsViewModel {
        id: screenModel
        onSnack: text => UiNotifier.showSnackBar(text)
        onFileAsked: {
            if (fileAnswer)
                photoDialog.open()
            else
                photoDialog.close()
        }
    }

    header: PageHeader {
        backObjectName: "profileBack"
        title: page.title
        onBack: AppRouter.pop()
    }

    Flickable {
        id: scroller
        objectName: "profileScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 32, 560)
            x: (scroller.width - width) / 2
            spacing: 12

            UserAvatar {
                objectName: "profileAvatar"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                photo: screenModel.avatarPhoto
                radius: 36
                fontSize: 32
                name: screenModel.avatarName
                kind: 0
                previewOnTap: true
            }
            AppButton {
                objectName: "profilePickPhoto"
                Layout.alignment: Qt.AlignHCenter
                variant: "tonal"
                icon.name: "photo_library"
                text: "Выбрать фото"
                enabled: !screenModel.busy
                onClicked: screenModel.pickPhoto()
            }
            Text {
                textFormat: Text.PlainText
                visible: photoStrip.count > 0
                text: "Фотографии профиля"
                font: Theme.titleSmall
                color: Theme.onSurface
            }
            ListView {
                id: photoStrip
                objectName: "profilePhotos"
                Layout.fillWidth: true
                implicitHeight: 92
                visible: count > 0
                orientation: ListView.Horizontal
                spacing: 8
                clip: true
                model: screenModel.photos
                delegate: Item {
                    id: photo
                    required property string key
                    required property string picture
                    required property bool marked
                    objectName: "profilePhoto_" + key
                    width: 88
                    height: 92
                    Rectangle {
                        anchors.centerIn: parent
                        width: 86
                        height: 86
                        radius: 43
                        color: "transparent"
                        border.width: photo.marked ? 2.5 : 1
                        border.color: photo.marked ? Theme.primary : Theme.outline
                        UserAvatar {
                            anchors.centerIn: parent
                            photo: photo.picture
                            radius: 40
                            kind: 0
                            previewOnTap: true
                        }
                    }
                    Rectangle {
                        anchors.left: parent.left
                        anchors.bottom: parent.bottom
                        width: pill.implicitWidth + 4
                        height: pill.implicitHeight + 2
                        radius: height / 2
                        color: Theme.surfaceContainerHigh
                        Row {
                            id: pill
                            anchors.centerIn: parent
                            IconButton {
                                objectName: "photoMakeAvatar"
                                compact: true
                                width: 30
                                height: 30
                                icon.name: photo.marked ? "check_circle" : "person_pin"
                                text: "Сделать аватаркой"
                                onClicked: screenModel.makeAvatar(photo.key)
                            }
                            IconButton {
                                objectName: "photoRemove"
                                compact: true
                                width: 30
                                height: 30
                                icon.name: "delete"
                                text: "Удалить фото"
                                onClicked: screenModel.removePhoto(photo.key)
                            }
                        }
                    }
                }
            }
            FilledTextField {
                id: nameField
                objectName: "profileName"
                Layout.fillWidth: true
                label: "Имя"
                text: screenModel.name
                onTextEdited: screenModel.setName(text)
                onAccepted: emailField.forceActiveFocus()
            }
            Column {
                Layout.fillWidth: true
                spacing: 4
                FilledTextField {
                    id: emailField
                    objectName: "profileEmail"
                    width: parent.width
                    label: "Почта"
                    text: screenModel.email
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText
                    onTextEdited: screenModel.setEmail(text)
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "profileEmailLine"
                    width: parent.width
                    leftPadding: 16
                    text: screenModel.emailError !== "" ? screenModel.emailError : screenModel.emailHint
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall
                    color: screenModel.emailError !== "" ? Theme.error : Theme.onSurfaceVariant
                }
            }
            AppButton {
                objectName: "profileEmailButton"
                variant: "tonal"
                text: screenModel.emailButtonText
                enabled: !screenModel.busy && screenModel.emailChanged
                onClicked: screenModel.requestCode()
            }
            Text {
                textFormat: Text.PlainText
                objectName: "profileCodeHint"
                Layout.fillWidth: true
                visible: screenModel.awaitingCode && screenModel.codeHint !== ""
                text: screenModel.codeHint
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurface
            }
            FilledTextField {
                id: codeField
                objectName: "profileCode"
                Layout.fillWidth: true
                visible: screenModel.awaitingCode
                label: "Код из пяти цифр"
                text: screenModel.code
                maximumLength: 5
                inputMethodHints: Qt.ImhDigitsOnly
                validator: RegularExpressionValidator {
                    regularExpression: /[0-9]{0,5}/
                }
                onTextEdited: screenModel.setCode(text)
                onAccepted: screenModel.confirmCode()
            }
            AppButton {
                objectName: "profileConfirmCode"
                visible: screenModel.awaitingCode
                text: "Подтвердить почту"
                enabled: !screenModel.busy
                onClicked: screenModel.confirmCode()
            }
            Column {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    textFormat: Text.PlainText
                    text: "Кто видит номер"
                    font: Theme.labelLarge
                    color: Theme.onSurfaceVariant
                }
                ComboBox {
                    objectName: "profileVisibility"
                    width: parent.width
                    enabled: !screenModel.busy
                    model: ["Все пользователи", "Только мои контакты", "Никто"]
                    currentIndex: screenModel.visibility
                    Accessible.name: "Кто видит номер"
                    onActivated: index => screenModel.setVisibility(index)
                }
            }
            AppButton {
                objectName: "profileSave"
                Layout.fillWidth: true
                Layout.bottomMargin: 24
                text: "Сохранить профиль"
                enabled: !screenModel.busy
                onClicked: screenModel.save()
            }
        }
    }

    // Stands in for the gallery: one image file.
    AppFileDialog {
        id: photoDialog
        title: "Выбрать фото"
        nameFilters: ["Изображения (*.png *.jpg *.jpeg *.webp *.bmp)"]
        onAccepted: if (screenModel.fileAnswer)
            screenModel.fileAnswer.answer(selectedFile)
        onRejected: if (screenModel.fileAnswer)
            screenModel.fileAnswer.dismiss()
    }
}
