pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.Contacts

// The account's saved contacts: where the list comes from, a search by name
// or number, people in the app first. A row opens the chat or invites; a tap
// opens the profile of a person in the app, a long press (or a right click)
// offers every action. The floating button adds a contact by number.
Page {
    id: page
    objectName: "contactsPage"
    title: "Контакты"
    background: Rectangle {
        color: Theme.surface
    }

    ContactsViewModel {
        id: screenModel
        onSnack: text => UiNotifier.showSnackBar(text)
        onAddChanged: if (addAsked)
            addDialog.open()
        onSheetChanged: if (sheetAsked)
            page.sheetFor(sheetInApp, sheetInvited).open()
    }

    header: PageHeader {
        backObjectName: "contactsBack"
        title: page.title
        onBack: AppRouter.pop()
        Item {
            implicitWidth: 48
            implicitHeight: 48
            IconButton {
                objectName: "contactsRefresh"
                anchors.centerIn: parent
                visible: !screenModel.syncing
                icon.name: "refresh"
                text: "Обновить статусы"
                onClicked: screenModel.refresh()
            }
            BusyIndicator {
                objectName: "contactsSyncing"
                anchors.centerIn: parent
                width: 22
                height: 22
                padding: 0
                visible: screenModel.syncing
                running: visible
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        Rectangle {
            objectName: "contactsBanner"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 4
            implicitHeight: bannerRow.implicitHeight + 24
            radius: 18
            color: Theme.secondaryContainer
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.margins: 12
                anchors.leftMargin: 16
                spacing: 12
                Icon {
                    name: "contacts"
                    color: Theme.onSecondaryContainer
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "contactsBannerText"
                    Layout.fillWidth: true
                    text: screenModel.bannerText
                    wrapMode: Text.Wrap
                    color: Theme.onSecondaryContainer
                    font: Theme.bodyMedium
                }
                AppButton {
                    objectName: "contactsBannerRefresh"
                    variant: "text"
                    text: "Обновить"
                    onClicked: screenModel.refreshForced()
                }
            }
        }

        Text {
            textFormat: Text.PlainText
            objectName: "contactsInAppCount"
            Layout.leftMargin: 16
            visible: screenModel.inAppCount > 0
            text: "В Lumex: " + screenModel.inAppCount
            color: Theme.primary
            font: Theme.labelLarge
        }

        TextField {
            id: search
            objectName: "contactsSearchField"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            implicitHeight: 48
            leftPadding: 44
            rightPadding: 16
            placeholderText: "Поиск по имени или номеру"
            Accessible.name: placeholderText
            placeholderTextColor: Theme.onSurfaceVariant
            color: Theme.onSurface
            font: Theme.bodyLarge
            inputMethodHints: Qt.ImhNoPredictiveText
            EnterKey.type: Qt.EnterKeySearch
            onTextChanged: screenModel.setQuery(text)
            background: Rectangle {
                radius: 24
                color: Theme.surfaceContainerHigh
                border.width: search.activeFocus ? 1.5 : 0
                border.color: Theme.primary
            }
            Icon {
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                name: "search"
                font.pixelSize: 22
                color: Theme.onSurfaceVariant
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Text {
                textFormat: Text.PlainText
                objectName: "contactsEmpty"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                visible: list.count === 0
                text: "Контактов пока нет. Добавьте вручную или откройте чат с человеком — он появится в списке."
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: Theme.onSurfaceVariant
                font: Theme.bodyLarge
            }

            ListView {
                id: list
                objectName: "contactsList"
                anchors.fill: parent
                clip: true
                bottomMargin: 88
                model: screenModel.rows
                delegate: Item {
                    id: row
                    required property int index
                    required property string phone
                    required property string name
                    required property bool isInApp
                    required property string avatarUrl
                    required property string userId
                    required property string actionText
                    objectName: "contactRow_" + phone
                    width: ListView.view.width
                    implicitHeight: 72

                    Rectangle {
                        anchors.fill: parent
                        color: Theme.onSurface
                        opacity: rowArea.pressed ? 0.10 : rowArea.containsMouse ? 0.04 : 0
                    }
                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        pressAndHoldInterval: 500
                        onClicked: mouse => {
                            if (mouse.button === Qt.RightButton) {
                                screenModel.longPress(row.phone);
                                return;
                            }
                            // The avatar's own tap opens its preview, not the profile.
                            const p = mapToItem(rowAvatar, mouse.x, mouse.y);
                            if (rowAvatar.tapOpensPreview && rowAvatar.contains(p))
                                return;
                            screenModel.tapRow(row.phone);
                        }
                        onPressAndHold: screenModel.longPress(row.phone)
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        spacing: 14
                        UserAvatar {
                            id: rowAvatar
                            photo: row.avatarUrl
                            userId: row.userId !== "" ? row.userId : undefined
                            radius: 22
                            name: row.name
                            kind: 0
                            previewOnTap: true
                        }
                        Column {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                textFormat: Text.PlainText
                                objectName: "contactName"
                                width: parent.width
                                text: row.name
                                elide: Text.ElideRight
                                color: Theme.onSurface
                                font: Theme.bodyLarge
                            }
                            Text {
                                textFormat: Text.PlainText
                                objectName: "contactPhone"
                                width: parent.width
                                text: row.phone
                                elide: Text.ElideRight
                                color: Theme.onSurfaceVariant
                                font: Theme.bodyMedium
                            }
                        }
                        AppButton {
                            objectName: "contactAction"
                            variant: row.isInApp ? "tonal" : "text"
                            text: row.actionText
                            onClicked: screenModel.rowAction(row.phone)
                        }
                    }
                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.leftMargin: 76
                        height: 1
                        color: Theme.withOpacity(Theme.outlineVariant, 0.5)
                        visible: row.index < list.count - 1
                    }
                }
            }

            IconButton {
                id: addButton
                objectName: "contactsAdd"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 16
                width: 56
                height: 56
                icon.name: "person_add"
                icon.color: Theme.onPrimaryContainer
                text: "Добавить контакт"
                onClicked: screenModel.addContact()
                background: Rectangle {
                    radius: 16
                    color: Theme.primaryContainer
                }
            }
        }
    }

    Dialog {
        id: addDialog
        objectName: "newContactDialog"
        property bool answered: false

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 48 : 420)
        modal: true
        title: "Новый контакт"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        function finish(save) {
            answered = true;
            const outcome = screenModel.addAnswer;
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
            nameField.text = "";
            phoneField.text = "+7";
            nameField.forceActiveFocus();
        }
        onClosed: {
            if (!answered && screenModel.addAnswer)
                screenModel.addAnswer.dismiss();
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
                objectName: "newContactName"
                width: parent.width
                label: "Имя"
                inputMethodHints: Qt.ImhNoPredictiveText
            }
            FilledTextField {
                id: phoneField
                objectName: "newContactPhone"
                width: parent.width
                label: "Телефон"
                placeholderText: "+79001234567"
                inputMethodHints: Qt.ImhDialableCharactersOnly
            }
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 16
            spacing: 8
            AppButton {
                objectName: "newContactSave"
                text: "Сохранить"
                onClicked: addDialog.finish(true)
            }
            AppButton {
                objectName: "newContactCancel"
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

    // The action sheet of a long-pressed contact. Its entries depend on the
    // contact; a sheet keeps the height of its first opening, so each set of
    // entries is a sheet of its own.
    function sheetFor(inApp, invited) {
        return inApp ? inAppSheet : invited ? invitedSheet : plainSheet;
    }

    component ContactSheet: BottomSheet {
        id: sheet
        // Each entry: {"value", "icon", "text", "name"}.
        property var entries: []
        Column {
            width: parent.width
            Repeater {
                model: sheet.entries
                ListRow {
                    required property var modelData
                    objectName: modelData.name
                    iconName: modelData.icon
                    text: modelData.text
                    onClicked: sheet.finish(modelData.value)
                }
            }
        }
    }

    ContactSheet {
        id: inAppSheet
        objectName: "contactActionsSheet"
        outcome: screenModel.sheetAnswer
        entries: [{
                "value": "chat",
                "icon": "chat_bubble",
                "text": "Начать диалог",
                "name": "contactSheetChat"
            }, {
                "value": "call",
                "icon": "call",
                "text": "Позвонить",
                "name": "contactSheetCall"
            }, {
                "value": "profile",
                "icon": "person",
                "text": "Профиль",
                "name": "contactSheetProfile"
            }, {
                "value": "remove",
                "icon": "delete",
                "text": "Удалить контакт",
                "name": "contactSheetRemove"
            }]
    }
    ContactSheet {
        id: invitedSheet
        outcome: screenModel.sheetAnswer
        entries: [{
                "value": "invite",
                "icon": "refresh",
                "text": "Пригласить снова",
                "name": "contactSheetInvite"
            }, {
                "value": "remove",
                "icon": "delete",
                "text": "Удалить контакт",
                "name": "contactSheetRemove"
            }]
    }
    ContactSheet {
        id: plainSheet
        outcome: screenModel.sheetAnswer
        entries: [{
                "value": "remove",
                "icon": "delete",
                "text": "Удалить контакт",
                "name": "contactSheetRemove"
            }]
    }
}
