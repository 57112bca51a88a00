pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.Settings

// Every setting of the account on one scrolling page: the profile row, the
// theme palette, the chat background, security and devices, permissions,
// notifications, calls, links to the call recordings and blocked contacts,
// the version and the account's deletion.
Page {
    id: page
    objectName: "settingsPage"
    title: "Настройки"
    background: Rectangle {
        color: Theme.surface
    }

    SettingsViewModel {
        id: screenModel
        onSnack: text => UiNotifier.showSnackBar(text)
        // Each popup follows its question: shown while asked, closed once
        // answered (also when the answer came from elsewhere).
        onConfirmChanged: {
            if (confirmAnswer)
                confirmDialog.open()
            else
                confirmDialog.close()
        }
        onRenameChanged: {
            if (renameAnswer)
                renameDialog.open()
            else
                renameDialog.close()
        }
        onPaletteAsked: {
            if (paletteAnswer)
                paletteSheet.open()
            else
                paletteSheet.close()
        }
        onFileAsked: {
            if (fileAnswer)
                backgroundDialog.open()
            else
                backgroundDialog.close()
        }
    }

    header: PageHeader {
        backObjectName: "settingsBack"
        title: page.title
        onBack: AppRouter.pop()
    }

    Flickable {
        id: scroller
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 32, 720)
            x: (scroller.width - width) / 2
            spacing: 8

            SettingsRow {
                objectName: "settingsProfileRow"
                Layout.topMargin: 8
                title: "Профиль"
                subtitle: screenModel.profileSubtitle
                trailingIcon: "chevron_right"
                onClicked: screenModel.openProfile()
                UserAvatar {
                    photo: screenModel.avatar
                    radius: 22
                    name: screenModel.profileName
                    kind: 0
                    previewOnTap: true
                }
            }

            SettingsHeading {
                text: "Цветовая палитра"
            }
            SettingsRow {
                objectName: "settingsPaletteRow"
                title: "Основной цвет темы"
                subtitle: screenModel.paletteLabel
                trailingIcon: "expand_more"
                onClicked: screenModel.choosePalette()
                Rectangle {
                    width: 28
                    height: 28
                    radius: 14
                    color: screenModel.paletteColor
                    border.width: 1
                    border.color: Theme.outlineVariant
                }
            }

            SettingsHeading {
                text: "Оформление чатов"
            }
            SettingsCard {
                Item {
                    Layout.fillWidth: true
                    Layout.maximumWidth: 520
                    Layout.alignment: Qt.AlignHCenter
                    Layout.margins: 12
                    implicitHeight: width / 2
                    Rectangle {
                        id: previewBox
                        objectName: "backgroundPreview"
                        anchors.fill: parent
                        radius: 14
                        clip: true
                        color: Theme.surfaceContainerHigh
                        Image {
                            id: backgroundImage
                            objectName: "backgroundImage"
                            anchors.fill: parent
                            visible: screenModel.backgroundPath !== ""
                            source: screenModel.backgroundUrl
                            sourceSize.width: 1440
                            sourceSize.height: 720
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            cache: false
                        }
                        Rectangle {
                            anchors.fill: parent
                            visible: backgroundImage.visible && backgroundImage.status === Image.Ready
                            color: Theme.withOpacity(Theme.surface, 0.55)
                            Rectangle {
                                anchors.centerIn: parent
                                width: sample.implicitWidth + 28
                                height: sample.implicitHeight + 16
                                radius: 16
                                color: Theme.withOpacity(Theme.primaryContainer, 0.95)
                                Text {
                                    id: sample
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    text: "Пример сообщения"
                                    font: Theme.bodyLarge
                                    color: Theme.onPrimaryContainer
                                }
                            }
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "backgroundPreviewText"
                            anchors.centerIn: parent
                            visible: text !== ""
                            text: screenModel.backgroundPath === "" ? "Фон не выбран" : backgroundImage.status === Image.Error ? "Не удалось загрузить изображение" : ""
                            font: Theme.bodyLarge
                            color: Theme.onSurfaceVariant
                        }
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    text: "На фоне применяется подложка, чтобы сообщения оставались читаемыми."
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 12
                    spacing: 8
                    AppButton {
                        objectName: "backgroundPick"
                        variant: "tonal"
                        text: "Выбрать из галереи"
                        onClicked: screenModel.pickBackground()
                    }
                    AppButton {
                        objectName: "backgroundReset"
                        variant: "text"
                        visible: screenModel.backgroundPath !== ""
                        text: "Сбросить"
                        onClicked: screenModel.resetBackground()
                    }
                }
            }

            SettingsHeading {
                text: "Безопасность"
            }
            SettingsCard {
                SettingsRow {
                    objectName: "settingsRecoveryRow"
                    iconName: "shield"
                    title: "Подозрение на компрометацию"
                    subtitle: "Выход на других устройствах и повторная проверка контактов"
                    onClicked: screenModel.recoverAfterCompromise()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                SettingsHeading {
                    text: "Мои устройства (до 3)"
                }
                Item {
                    implicitWidth: 48
                    implicitHeight: 48
                    Layout.topMargin: 12
                    IconButton {
                        objectName: "devicesRefresh"
                        anchors.centerIn: parent
                        visible: !screenModel.devicesLoading
                        icon.name: "refresh"
                        text: "Обновить список"
                        onClicked: screenModel.refreshDevices()
                    }
                    BusyIndicator {
                        objectName: "devicesLoading"
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        padding: 0
                        visible: screenModel.devicesLoading
                        running: visible
                    }
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "devicesEmpty"
                Layout.fillWidth: true
                visible: !screenModel.devicesLoading && deviceList.count === 0
                text: "Нет активных устройств. Нажмите «Обновить»."
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
            AppButton {
                objectName: "devicesSignOutOthers"
                variant: "text"
                visible: screenModel.hasOtherDevices
                text: "Выйти на других устройствах"
                onClicked: screenModel.signOutOtherDevices()
            }
            Repeater {
                id: deviceList
                model: screenModel.devices
                delegate: Rectangle {
                    id: deviceCard
                    required property string key
                    required property string title
                    required property string subtitle
                    required property bool marked
                    objectName: "device_" + key
                    Layout.fillWidth: true
                    implicitHeight: deviceRow.implicitHeight + 24
                    radius: 18
                    color: Theme.surfaceContainerLow
                    RowLayout {
                        id: deviceRow
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 8
                        spacing: 8
                        Column {
                            Layout.fillWidth: true
                            spacing: 2
                            Row {
                                spacing: 8
                                Text {
                                    textFormat: Text.PlainText
                                    objectName: "deviceName"
                                    text: deviceCard.title
                                    font: Theme.bodyLarge
                                    color: Theme.onSurface
                                }
                                Rectangle {
                                    visible: deviceCard.marked
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: pill.implicitWidth + 16
                                    height: pill.implicitHeight + 6
                                    radius: height / 2
                                    color: Theme.primaryContainer
                                    Text {
                                        id: pill
                                        textFormat: Text.PlainText
                                        anchors.centerIn: parent
                                        text: "Это устройство"
                                        font: Theme.labelSmall
                                        color: Theme.onPrimaryContainer
                                    }
                                }
                            }
                            Text {
                                textFormat: Text.PlainText
                                objectName: "deviceSubtitle"
                                text: deviceCard.subtitle
                                font: Theme.bodyMedium
                                color: Theme.onSurfaceVariant
                            }
                        }
                        IconButton {
                            objectName: "deviceRename"
                            icon.name: "edit"
                            text: "Переименовать"
                            onClicked: screenModel.renameDevice(deviceCard.key)
                        }
                        IconButton {
                            objectName: "deviceRevoke"
                            icon.name: "logout"
                            text: "Отозвать"
                            onClicked: screenModel.revokeDevice(deviceCard.key)
                        }
                    }
                }
            }

            // This desktop asks no permissions: the section says which
            // microphone and camera calls and voice notes will use.
            SettingsHeading {
                text: "Камера и микрофон"
            }
            SettingsCard {
                SettingsRow {
                    objectName: "microphoneRow"
                    iconName: "mic"
                    title: "Микрофон"
                    subtitle: screenModel.microphoneName
                    enabled: false
                }
                SettingsRow {
                    objectName: "cameraRow"
                    iconName: "videocam"
                    title: "Камера"
                    subtitle: screenModel.cameraName
                    enabled: false
                }
            }

            SettingsHeading {
                text: "Уведомления и приватность"
            }
            SettingsCard {
                SettingsSwitchRow {
                    objectName: "notifyMessages"
                    title: "Сообщения"
                    subtitle: "Уведомления рабочего стола, пока приложение запущено"
                    checked: screenModel.notifyMessages
                    onToggled: on => screenModel.setSwitch(0, on)
                }
                SettingsSwitchRow {
                    objectName: "notifyCalls"
                    title: "Входящие звонки"
                    subtitle: "В окне Lumex, пока приложение открыто. Нет звонков при закрытом процессе"
                    checked: screenModel.notifyCalls
                    onToggled: on => screenModel.setSwitch(1, on)
                }
                SettingsSwitchRow {
                    objectName: "notifySounds"
                    title: "Звук уведомлений"
                    subtitle: "Звук при новом сообщении в открытом приложении"
                    checked: screenModel.notifySounds
                    onToggled: on => screenModel.setSwitch(2, on)
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    implicitHeight: 1
                    color: Theme.outlineVariant
                }
                Column {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    spacing: 4
                    Text {
                        textFormat: Text.PlainText
                        text: "Текст уведомления"
                        font: Theme.labelLarge
                        color: Theme.onSurfaceVariant
                    }
                    ComboBox {
                        id: previewCombo
                        objectName: "previewPolicy"
                        width: parent.width
                        model: ["Скрывать содержимое", "Только отправитель", "Полное превью"]
                        currentIndex: screenModel.previewPolicy
                        Accessible.name: "Текст уведомления"
                        onActivated: index => {
                            previewCombo.currentIndex = Qt.binding(() => screenModel.previewPolicy)
                            screenModel.setPreviewPolicy(index)
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: "Можно изменить в любой момент"
                        font: Theme.bodySmall
                        color: Theme.onSurfaceVariant
                    }
                }
                SettingsSwitchRow {
                    objectName: "plaintextAllowed"
                    title: "Показывать текст в уведомлениях"
                    subtitle: "Если выключить, будет только имя отправителя"
                    checked: screenModel.plaintextAllowed
                    onToggled: on => screenModel.setSwitch(3, on)
                }
            }

            SettingsHeading {
                text: "Звонки"
            }
            SettingsCard {
                SettingsSwitchRow {
                    objectName: "blockUnknownCallers"
                    title: "Блокировать неизвестные номера"
                    subtitle: "Отклонять звонки, если номер звонящего не удалось определить"
                    checked: screenModel.blockUnknownCallers
                    onToggled: on => screenModel.setSwitch(4, on)
                }
                SettingsSwitchRow {
                    objectName: "blockCallsNotInContacts"
                    title: "Только из списка контактов"
                    subtitle: "Принимать звонки только от номеров из ваших контактов в приложении"
                    checked: screenModel.blockCallsNotInContacts
                    onToggled: on => screenModel.setSwitch(5, on)
                }
                SettingsSwitchRow {
                    objectName: "recordCalls"
                    title: "Записывать звонки"
                    subtitle: "По умолчанию выкл. Записи хранятся только на этом устройстве, сервер о них не узнаёт"
                    checked: screenModel.recordCalls
                    onToggled: on => screenModel.setSwitch(6, on)
                }
            }

            SettingsRow {
                objectName: "settingsRecordingsRow"
                Layout.topMargin: 8
                title: "Записи звонков"
                subtitle: "Прослушать и удалить локальные записи"
                trailingIcon: "chevron_right"
                onClicked: screenModel.openCallRecordings()
            }

            SettingsRow {
                objectName: "settingsBlockedRow"
                title: "Заблокированные"
                subtitle: "Список контактов, которые вы заблокировали"
                trailingIcon: "chevron_right"
                onClicked: screenModel.openBlockedContacts()
            }
            SettingsRow {
                objectName: "settingsAboutRow"
                enabled: false
                iconName: "info"
                title: "Lumex"
                subtitle: screenModel.appVersion
            }
            AppButton {
                objectName: "deleteAccount"
                Layout.bottomMargin: 24
                variant: "outlined"
                icon.name: "delete"
                text: "Удалить аккаунт"
                onClicked: screenModel.deleteAccount()
            }
        }
    }

    AppDialog {
        id: confirmDialog
        objectName: "settingsConfirmDialog"
        outcome: screenModel.confirmAnswer
        title: screenModel.confirmTitle
        text: screenModel.confirmText
        confirmText: screenModel.confirmButton
        // A long title ("Восстановление после компрометации") wraps inside
        // the dialog instead of running past its edge.
        header: Label {
            objectName: "settingsConfirmTitle"
            textFormat: Text.PlainText
            text: confirmDialog.title
            wrapMode: Text.Wrap
            padding: 24
            bottomPadding: 0
            font: Theme.headlineSmall
            color: Theme.onSurface
        }
    }

    Dialog {
        id: renameDialog
        objectName: "renameDeviceDialog"
        property bool answered: false
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 48 : 420)
        modal: true
        title: "Имя устройства"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        function finish(save) {
            answered = true
            const outcome = screenModel.renameAnswer
            if (outcome) {
                if (save)
                    outcome.answer(renameField.text)
                else
                    outcome.dismiss()
            }
            close()
        }
        onAboutToShow: {
            answered = false
            renameField.text = screenModel.renameText
            renameField.forceActiveFocus()
        }
        onClosed: {
            if (!answered && screenModel.renameAnswer)
                screenModel.renameAnswer.dismiss()
        }
        background: Rectangle {
            radius: 28
            color: Theme.surfaceContainerHigh
        }
        header: Label {
            textFormat: Text.PlainText
            text: renameDialog.title
            padding: 24
            bottomPadding: 8
            font: Theme.headlineSmall
            color: Theme.onSurface
        }
        contentItem: FilledTextField {
            id: renameField
            objectName: "renameDeviceField"
            label: "Имя устройства"
            onAccepted: renameDialog.finish(true)
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 16
            spacing: 8
            AppButton {
                objectName: "renameDeviceSave"
                text: "Сохранить"
                onClicked: renameDialog.finish(true)
            }
            AppButton {
                objectName: "renameDeviceCancel"
                variant: "text"
                text: "Отмена"
                onClicked: renameDialog.finish(false)
            }
        }
    }

    PalettePickerSheet {
        id: paletteSheet
        objectName: "paletteSheet"
        outcome: screenModel.paletteAnswer
        palettes: screenModel.palettes
        initial: screenModel.paletteName
    }

    // Stands in for the gallery: one image file.
    AppFileDialog {
        id: backgroundDialog
        title: "Фон диалогов"
        nameFilters: ["Изображения (*.png *.jpg *.jpeg *.webp *.bmp)"]
        onAccepted: if (screenModel.fileAnswer)
            screenModel.fileAnswer.answer(selectedFile)
        onRejected: if (screenModel.fileAnswer)
            screenModel.fileAnswer.dismiss()
    }
}
