import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Lumex.Kit
import Lumex.Shell
import Lumex.Conversations

// A new direct chat (a contact or a bot), a new group (members first, the
// name on the set-up page) or a new channel (only its set-up page, which
// lies on top of this one).
Page {
    id: page
    objectName: "newChatPage"
    property string intent: "direct"
    title: screenModel.screenTitle
    background: Rectangle {
        color: Theme.surface
    }

    NewChatViewModel {
        id: screenModel
        intent: page.intent
        onAddContactChanged: if (addContactAnswer && !addDialog.visible)
            addDialog.open()
        onSearchResetRequested: searchField.text = ""
    }
    Component.onCompleted: screenModel.start()

    header: PageHeader {
        visible: !screenModel.isChannel
        title: page.title
        titleObjectName: "newChatTitle"
        endMargin: 0
        onBack: AppRouter.pop()
        IconButton {
            objectName: "newChatRefresh"
            icon.name: "refresh"
            text: "Обновить контакты"
            enabled: !screenModel.loading
            onClicked: screenModel.refresh()
        }
    }

    BusyIndicator {
        objectName: "newChatChannelProgress"
        anchors.centerIn: parent
        visible: screenModel.isChannel
        running: visible
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 8
        anchors.bottomMargin: 16
        spacing: 12
        visible: !screenModel.isChannel

        Text {
            objectName: "newChatHint"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: screenModel.hintText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }

        FilledTextField {
            id: searchField
            objectName: "newChatSearch"
            Layout.fillWidth: true
            leftPadding: 48
            placeholderText: "Имя или номер"
            onTextChanged: screenModel.setSearchText(text)
            Icon {
                name: "search"
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        Text {
            objectName: "newChatSelection"
            textFormat: Text.PlainText
            visible: screenModel.selectionText !== ""
            text: screenModel.selectionText
            font: Theme.labelLarge
            color: Theme.primary
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "newChatLoading"
                anchors.centerIn: parent
                visible: screenModel.body === NewChatViewModel.Loading
                running: visible
            }

            ColumnLayout {
                objectName: "newChatPermission"
                anchors.centerIn: parent
                width: Math.min(parent.width, 420)
                spacing: 12
                visible: screenModel.body === NewChatViewModel.Permission
                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "contacts"
                    font.pixelSize: 48
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Разрешите доступ к контактам в настройках телефона, чтобы видеть, кто уже в Lumex."
                    font: Theme.bodyLarge
                    color: Theme.onSurfaceVariant
                }
                AppButton {
                    objectName: "newChatPermissionRetry"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Повторить"
                    onClicked: screenModel.retry()
                }
            }

            ColumnLayout {
                objectName: "newChatEmpty"
                anchors.centerIn: parent
                width: Math.min(parent.width, 480)
                spacing: 12
                visible: screenModel.body === NewChatViewModel.Empty
                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "person_search"
                    font.pixelSize: 48
                }
                Text {
                    objectName: "newChatEmptyText"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: screenModel.emptyText
                    font: Theme.bodyLarge
                    color: Theme.onSurfaceVariant
                }
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8
                    IconLabelButton {
                        objectName: "newChatReload"
                        variant: "tonal"
                        iconName: "refresh"
                        text: "Обновить список"
                        onClicked: screenModel.retry()
                    }
                    IconLabelButton {
                        objectName: "newChatAddContact"
                        visible: screenModel.offersAddContact
                        iconName: "person_add"
                        text: "Добавить контакт"
                        onClicked: screenModel.addContact()
                    }
                }
            }

            ListView {
                id: list
                objectName: "newChatList"
                anchors.fill: parent
                visible: screenModel.body === NewChatViewModel.List
                clip: true
                model: screenModel.rows
                // Nobody among the contacts yet (the bots only): a contact
                // can be added by number here.
                footer: Item {
                    id: footerRow
                    width: footerRow.ListView.view ? footerRow.ListView.view.width : 0
                    readonly property bool offered: footerRow.ListView.view ? footerRow.ListView.view.model.offersAddContact : false
                    height: footerRow.offered ? addRow.implicitHeight + 24 : 0
                    visible: footerRow.offered
                    IconLabelButton {
                        id: addRow
                        objectName: "newChatListAddContact"
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.bottom: parent.bottom
                        variant: "tonal"
                        iconName: "person_add"
                        text: "Добавить контакт по номеру"
                        onClicked: footerRow.ListView.view.model.addContact()
                    }
                }
                delegate: DelegateChooser {
                    role: "kind"
                    DelegateChoice {
                        roleValue: NewChatListModel.Header
                        Text {
                            required property string key
                            required property string title
                            objectName: key
                            width: ListView.view.width
                            topPadding: 12
                            bottomPadding: 4
                            textFormat: Text.PlainText
                            text: title
                            font: Theme.titleSmall
                            color: Theme.primary
                        }
                    }
                    DelegateChoice {
                        roleValue: NewChatListModel.Bot
                        Item {
                            id: botRow
                            required property string key
                            required property string title
                            required property string subtitle
                            objectName: key
                            width: ListView.view.width
                            height: 64
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 16
                                anchors.rightMargin: 16
                                spacing: 12
                                Rectangle {
                                    width: 40
                                    height: 40
                                    radius: 20
                                    color: Theme.secondaryContainer
                                    Icon {
                                        anchors.centerIn: parent
                                        name: "smart_toy"
                                        font.pixelSize: 22
                                        color: Theme.onSecondaryContainer
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Text {
                                        objectName: "rowTitle"
                                        textFormat: Text.PlainText
                                        Layout.fillWidth: true
                                        elide: Text.ElideRight
                                        text: botRow.title
                                        font: Theme.bodyLarge
                                        color: Theme.onSurface
                                    }
                                    Text {
                                        objectName: "rowSubtitle"
                                        textFormat: Text.PlainText
                                        Layout.fillWidth: true
                                        elide: Text.ElideRight
                                        text: botRow.subtitle
                                        font: Theme.bodyMedium
                                        color: Theme.onSurfaceVariant
                                    }
                                }
                                AppButton {
                                    objectName: "rowStart"
                                    variant: "tonal"
                                    text: "Начать диалог"
                                    enabled: !botRow.ListView.view.model.busy
                                    onClicked: botRow.ListView.view.model.start(botRow.key)
                                }
                            }
                        }
                    }
                    DelegateChoice {
                        roleValue: NewChatListModel.Contact
                        ItemDelegate {
                            id: contactRow
                            required property string key
                            required property string title
                            required property string subtitle
                            required property string name
                            required property bool ticked
                            required property bool pickable
                            objectName: key
                            width: ListView.view.width
                            height: 64
                            hoverEnabled: pickable
                            onClicked: if (contactRow.pickable)
                                contactRow.ListView.view.model.toggle(contactRow.key)
                            background: Rectangle {
                                radius: 12
                                color: contactRow.hovered ? Theme.withOpacity(Theme.onSurface, 0.05) : "transparent"
                            }
                            contentItem: RowLayout {
                                spacing: 12
                                UserAvatar {
                                    photo: ""
                                    radius: 20
                                    name: contactRow.name
                                    kind: 0
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Text {
                                        objectName: "rowTitle"
                                        textFormat: Text.PlainText
                                        Layout.fillWidth: true
                                        elide: Text.ElideRight
                                        text: contactRow.title
                                        font: Theme.bodyLarge
                                        color: Theme.onSurface
                                    }
                                    Text {
                                        objectName: "rowSubtitle"
                                        textFormat: Text.PlainText
                                        Layout.fillWidth: true
                                        elide: Text.ElideRight
                                        text: contactRow.subtitle
                                        font: Theme.bodyMedium
                                        color: Theme.onSurfaceVariant
                                    }
                                }
                                AppButton {
                                    objectName: "rowStart"
                                    visible: !contactRow.pickable
                                    variant: "tonal"
                                    text: "Начать диалог"
                                    enabled: !contactRow.ListView.view.model.busy
                                    onClicked: contactRow.ListView.view.model.start(contactRow.key)
                                }
                                CheckBox {
                                    objectName: "rowCheck"
                                    visible: contactRow.pickable
                                    checked: contactRow.ticked
                                    // The view-model holds the selection.
                                    nextCheckState: function () {
                                        return checkState;
                                    }
                                    onClicked: contactRow.ListView.view.model.toggle(contactRow.key)
                                }
                            }
                        }
                    }
                }
            }
        }

        AppButton {
            id: continueButton
            objectName: "newChatContinue"
            Layout.fillWidth: true
            visible: screenModel.isGroup
            enabled: !screenModel.busy
            text: screenModel.continueText
            onClicked: screenModel.continueToSetup()
            contentItem: Item {
                Text {
                    anchors.centerIn: parent
                    visible: !screenModel.busy
                    textFormat: Text.PlainText
                    text: continueButton.text
                    font: continueButton.font
                    color: continueButton.contentColor
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    visible: screenModel.busy
                    running: visible
                }
            }
        }
    }
    Dialog {
        id: addDialog
        objectName: "newChatContactDialog"
        property bool answered: false

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 48 : 420)
        modal: true
        title: "Новый контакт"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        function finish(save) {
            answered = true;
            const outcome = screenModel.addContactAnswer;
            if (outcome) {
                if (save)
                    outcome.answer({
                            "name": nameField.text,
                            "phone": phoneField.text
                        });
                else
                    outcome.dismiss();
            }
            close();
        }

        onAboutToShow: {
            answered = false;
            nameField.text = screenModel.addContactName;
            phoneField.text = screenModel.addContactPhone;
            nameField.forceActiveFocus();
        }
        onClosed: {
            if (!answered && screenModel.addContactAnswer)
                screenModel.addContactAnswer.dismiss();
        }

        background: Rectangle {
            radius: 28
            color: Theme.surfaceContainerHigh
        }
        header: Label {
            textFormat: Text.PlainText
            text: addDialog.title
            padding: 24
            bottomPadding: 0
            font: Theme.headlineSmall
            color: Theme.onSurface
        }
        contentItem: Column {
            spacing: 12
            FilledTextField {
                id: nameField
                objectName: "newChatContactName"
                width: parent.width
                label: "Имя"
                Accessible.name: "Имя"
                inputMethodHints: Qt.ImhNoPredictiveText
            }
            FilledTextField {
                id: phoneField
                objectName: "newChatContactPhone"
                width: parent.width
                label: "Телефон"
                Accessible.name: "Телефон"
                placeholderText: "+79001234567"
                inputMethodHints: Qt.ImhDialableCharactersOnly
                onAccepted: addDialog.finish(true)
            }
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 16
            spacing: 8
            AppButton {
                objectName: "newChatContactSave"
                text: "Сохранить"
                onClicked: addDialog.finish(true)
            }
            AppButton {
                objectName: "newChatContactCancel"
                variant: "text"
                text: "Отмена"
                onClicked: addDialog.finish(false)
            }
        }

        Connections {
            target: UiNotifier
            function onPopupsDismissed() {
                addDialog.close();
            }
        }
    }
}
