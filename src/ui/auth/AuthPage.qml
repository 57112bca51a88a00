import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.Auth

// The sign-in route: phone, code and name steps in a column at most 420 px
// wide; on a wide window the brand panel takes 6 parts of the width and the
// form 5. Everything the steps do is the model's.
Page {
    id: page
    objectName: "authScreen"
    property bool addAccount: false
    readonly property bool wide: width >= 980
    readonly property bool compact: height < 560
    background: Rectangle { color: Theme.surface }

    AuthViewModel {
        id: auth
        addAccount: page.addAccount
        onFocusRequested: (field) => Qt.callLater(page.focusField, field)
        onDeviceLimitAsked: (text) => { deviceLimitDialog.text = text; deviceLimitDialog.open() }
    }
    property alias screenModel: auth

    function focusField(field) {
        const target = field === "phone" ? phoneField
                     : field === "email" ? emailField
                     : field === "code" ? codeField
                     : field === "name" ? nameField : null
        if (!target || !target.visible)
            return
        target.forceActiveFocus()
        if (field === "name")
            flick.contentY = Math.max(0, Math.min(target.mapToItem(form, 0, 0).y - flick.height * 0.25,
                                                  flick.contentHeight - flick.height))
    }

    header: PageHeader {
        objectName: "authAddAccountBar"
        visible: page.addAccount
        backObjectName: "authClose"
        backIcon: "close"
        backText: "Закрыть"
        title: "Добавить аккаунт"
        onBack: AppRouter.pop()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        DesktopAuthPanel {
            visible: page.wide
            Layout.fillHeight: true
            Layout.preferredWidth: page.width * 6 / 11
        }
        Flickable {
            id: flick
            objectName: "authScroll"
            Layout.fillHeight: true
            Layout.fillWidth: true
            clip: true
            contentWidth: width
            contentHeight: Math.max(height, form.implicitHeight + 2 * form.margin)
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: form
                readonly property int margin: page.compact ? 12 : 32
                width: Math.min(420, flick.width - 48)
                x: (flick.width - width) / 2
                y: Math.max(margin, (flick.height - implicitHeight) / 2)
                spacing: page.compact ? 10 : 16

                AppIcon {
                    objectName: "authAppIcon"
                    visible: !page.compact
                    size: 72
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    textFormat: Text.PlainText
                    text: "Lumex"
                    font.pixelSize: Theme.displaySmallSize
                    font.bold: true
                    color: Theme.onSurface
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    textFormat: Text.PlainText
                    objectName: "authSubtitle"
                    text: auth.subtitle
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: Theme.bodyLarge
                    color: Theme.onSurfaceVariant
                    Layout.fillWidth: true
                }

                FilledTextField {
                    id: phoneField
                    objectName: "authPhoneField"
                    label: "Номер телефона"
                    placeholderText: activeFocus && text === "" ? "+7(900)000-00-00" : ""
                    inputMethodHints: Qt.ImhDialableCharactersOnly
                    readOnly: !auth.phoneStep
                    // Qt keeps the tab stop of the focused item (and warns):
                    // it goes once the focus has moved on.
                    activeFocusOnTab: auth.phoneStep || activeFocus
                    Layout.fillWidth: true
                    // phoneField is the auth feature's plain controller, which the QML
                    // tools know only as an object.
                    Component.onCompleted: text = auth.phoneField.text // qmllint disable type
                    onTextEdited: {
                        auth.editPhone(text)
                        if (text !== auth.phoneField.text) // qmllint disable type
                            text = auth.phoneField.text
                        cursorPosition = text.length
                    }
                    onAccepted: auth.submitPhoneField()
                    Connections {
                        target: auth.phoneField
                        function onTextChanged() {
                            if (phoneField.text !== auth.phoneField.text) // qmllint disable type
                                phoneField.text = auth.phoneField.text
                        }
                    }
                }
                FieldError { text: auth.phoneError }

                FilledTextField {
                    id: emailField
                    objectName: "authEmailField"
                    visible: auth.emailRequired
                    label: "Электронная почта"
                    placeholderText: activeFocus && text === "" ? "name@example.ru" : ""
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    readOnly: !auth.phoneStep
                    Layout.fillWidth: true
                    onTextEdited: auth.emailText = text
                    onAccepted: if (auth.phoneStep) auth.confirmPhone()
                    Connections {
                        target: auth
                        function onChanged() {
                            if (emailField.text !== auth.emailText)
                                emailField.text = auth.emailText
                        }
                    }
                }
                Label {
                    textFormat: Text.PlainText
                    objectName: "authEmailSupport"
                    visible: auth.emailRequired && auth.phoneStep && !page.compact
                    text: "На эту почту придёт код подтверждения"
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                    leftPadding: 16
                    Layout.fillWidth: true
                }
                FieldError { text: auth.emailError }

                MainButton {
                    busy: auth.busy
                    objectName: "authPhoneButton"
                    visible: auth.phoneStep
                    text: auth.phoneStepButtonText
                    enabled: !auth.busy && !auth.phoneBlocked
                    onClicked: auth.confirmPhone()
                }

                FilledTextField {
                    id: codeField
                    objectName: "authCodeField"
                    visible: !auth.phoneStep
                    label: "Код подтверждения"
                    maximumLength: 5
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,5}/ }
                    inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
                    readOnly: !auth.codeStep || auth.requestingCode
                    activeFocusOnTab: !readOnly || activeFocus
                    Layout.fillWidth: true
                    onTextEdited: auth.codeText = text
                    onAccepted: auth.submitCode()
                    Connections {
                        target: auth
                        function onChanged() {
                            if (codeField.text !== auth.codeText)
                                codeField.text = auth.codeText
                        }
                    }
                }
                FieldError { text: auth.codeError }

                ColumnLayout {
                    visible: auth.nameStep
                    spacing: 8
                    Layout.fillWidth: true
                    UserAvatar {
                        objectName: "authAvatar"
                        photo: auth.registrationPhotoPath !== "" ? "img:" + auth.registrationPhotoPath : ""
                        name: auth.nameText
                        radius: 40
                        fontSize: 34
                        previewOnTap: true
                        Layout.alignment: Qt.AlignHCenter
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        AppButton {
                            variant: "text"
                            objectName: "authAddPhoto"
                            text: auth.registrationPhotoPath === "" ? "\u{1F4F7} Добавить фото" : "\u{1F4F7} Изменить фото"
                            enabled: !auth.busy
                            onClicked: photoDialog.open()
                        }
                        AppButton {
                            variant: "text"
                            objectName: "authRemovePhoto"
                            visible: auth.registrationPhotoPath !== ""
                            text: "Убрать фото"
                            enabled: !auth.busy
                            onClicked: auth.clearRegistrationPhoto()
                        }
                    }
                    FilledTextField {
                        id: nameField
                        objectName: "authNameField"
                        label: "Ваше имя"
                        inputMethodHints: Qt.ImhNone
                        Layout.fillWidth: true
                        onTextEdited: auth.nameText = text
                        onAccepted: auth.submitName()
                    }
                    MainButton {
                        busy: auth.busy
                        objectName: "authCreateButton"
                        text: "Создать аккаунт"
                        enabled: !auth.busy
                        onClicked: auth.submitName()
                    }
                }

                ColumnLayout {
                    visible: auth.codeStep
                    spacing: 4
                    Layout.fillWidth: true
                    MainButton {
                        busy: auth.busy
                        objectName: "authCodeButton"
                        text: auth.codeStepButtonText
                        enabled: !auth.busy && !auth.requestingCode
                        onClicked: auth.submitCode()
                    }
                    AppButton {
                        variant: "text"
                        objectName: "authChangeNumber"
                        text: "Изменить номер"
                        enabled: !auth.busy
                        Layout.alignment: Qt.AlignHCenter
                        onClicked: auth.changeNumber()
                    }
                    AppButton {
                        variant: "text"
                        objectName: "authResend"
                        text: "Отправить код повторно"
                        enabled: !auth.busy && !auth.phoneBlocked
                        Layout.alignment: Qt.AlignHCenter
                        onClicked: auth.resendCode()
                    }
                }

                Rectangle {
                    objectName: "authErrorBanner"
                    visible: auth.errorText !== ""
                    radius: 12
                    color: Theme.errorContainer
                    Layout.fillWidth: true
                    implicitHeight: bannerRow.implicitHeight + 24
                    RowLayout {
                        id: bannerRow
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 10
                        Label {
                            textFormat: Text.PlainText
                            text: "\u24D8"
                            font: Theme.titleMedium
                            color: Theme.onErrorContainer
                            Layout.alignment: Qt.AlignTop
                        }
                        Label {
                            textFormat: Text.PlainText
                            objectName: "authErrorText"
                            text: auth.errorText
                            wrapMode: Text.Wrap
                            font: Theme.bodyMedium
                            color: Theme.onErrorContainer
                            Layout.fillWidth: true
                        }
                    }
                }

                AppButton {
                    variant: "text"
                    objectName: "authPrivacyLink"
                    text: "Политика конфиденциальности"
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: auth.openPrivacyPolicy()
                }
            }
        }
    }

    component FieldError: Label {
        textFormat: Text.PlainText
        visible: text !== ""
        color: Theme.error
        font: Theme.bodySmall
        leftPadding: 16
        Layout.fillWidth: true
    }

    // Disabled while busy, with a small progress circle in place of the label.
    component MainButton: AppButton {
        id: mainButton
        property bool busy: false
        Layout.fillWidth: true
        implicitHeight: 48
        contentItem: Item {
            implicitWidth: buttonLabel.implicitWidth
            implicitHeight: buttonLabel.implicitHeight
            Text {
                id: buttonLabel
                textFormat: Text.PlainText
                anchors.centerIn: parent
                visible: !mainButton.busy
                text: mainButton.text
                font: mainButton.font
                color: Theme.onPrimary
            }
            BusyIndicator {
                anchors.centerIn: parent
                visible: mainButton.busy
                running: visible
                width: 24
                height: 24
            }
        }
        opacity: enabled || busy ? 1 : 0.38
    }

    // The device-limit question; closing it any other way than "Войти"
    // answers no.
    Dialog {
        id: deviceLimitDialog
        objectName: "deviceLimitDialog"
        property string text
        property bool confirmed: false
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, parent ? parent.width - 48 : 440)
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onAboutToShow: confirmed = false
        onClosed: auth.answerDeviceLimit(confirmed)
        background: Rectangle { radius: 28; color: Theme.surfaceContainerHigh }
        header: Label {
            textFormat: Text.PlainText
            text: "Лимит устройств"
            padding: 24
            bottomPadding: 0
            font: Theme.headlineSmall
            color: Theme.onSurface
        }
        contentItem: Label {
            textFormat: Text.PlainText
            objectName: "deviceLimitText"
            text: deviceLimitDialog.text
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 16
            spacing: 8
            AppButton {
                objectName: "deviceLimitConfirm"
                text: "Войти"
                onClicked: { deviceLimitDialog.confirmed = true; deviceLimitDialog.close() }
            }
            AppButton {
                variant: "text"
                objectName: "deviceLimitCancel"
                text: "Отмена"
                onClicked: deviceLimitDialog.close()
            }
        }
    }

    AppFileDialog {
        id: photoDialog
        title: "Фото профиля"
        nameFilters: ["Изображения (*.png *.jpg *.jpeg *.webp *.bmp)"]
        onAccepted: {
            const url = selectedFile.toString()
            auth.setRegistrationPhoto(url.startsWith("file://") ? decodeURIComponent(url.substring(7)) : url)
        }
    }
}
