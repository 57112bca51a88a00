pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Conversations

// The add-from-contacts dialog: a search over the contacts, a card per
// contact with its tick, badge and SMS invitation, and Обновить / Отмена /
// Добавить. "Добавить" answers the ticked phones; any other close answers
// nothing.
Dialog {
    id: sheet
    property AddFromContactsViewModel dialogModel
    property PopupResult outcome
    property bool answered: false

    title: "Добавить из контактов"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 48 : 560)
    height: Math.min(640, parent ? parent.height - 48 : 640)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onAboutToShow: {
        answered = false;
        search.text = "";
    }
    onClosed: {
        if (!answered && outcome)
            outcome.dismiss();
    }
    // Settled elsewhere (the screen went).
    onOutcomeChanged: if (!outcome && visible) {
        answered = true;
        close();
    }

    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }
    header: Label {
        textFormat: Text.PlainText
        text: sheet.title
        padding: 24
        bottomPadding: 0
        font: Theme.headlineSmall
        color: Theme.onSurface
    }
    contentItem: ColumnLayout {
        spacing: 12
        FilledTextField {
            id: search
            objectName: "addSearchField"
            Layout.fillWidth: true
            leftPadding: 48
            placeholderText: "Поиск по имени или номеру"
            onTextChanged: if (sheet.dialogModel)
                sheet.dialogModel.searchText = text
            Icon {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                name: "search"
                color: Theme.onSurfaceVariant
                font.pixelSize: 22
            }
        }
        Label {
            objectName: "addNoContacts"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: sheet.dialogModel !== null && sheet.dialogModel.empty
            textFormat: Text.PlainText
            text: "Контакты не найдены"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font: Theme.bodyLarge
            color: Theme.onSurfaceVariant
        }
        ListView {
            id: contactList
            objectName: "addContactList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: sheet.dialogModel !== null && !sheet.dialogModel.empty
            clip: true
            spacing: 8
            model: sheet.dialogModel ? sheet.dialogModel.contacts : null
            delegate: Rectangle {
                id: card
                required property string phone
                required property string name
                required property bool checked
                required property bool selectable
                required property string badge
                required property string inviteText
                objectName: "addContact_" + phone
                width: contactList.width
                implicitHeight: cardRow.implicitHeight + 16
                radius: 12
                color: "transparent"
                border.width: 1
                border.color: Theme.outlineVariant

                // Under the row: a click anywhere but the tick and the invitation.
                MouseArea {
                    objectName: "addCard_" + card.phone
                    anchors.fill: parent
                    enabled: card.selectable
                    onClicked: sheet.dialogModel.toggle(card.phone)
                }
                RowLayout {
                    id: cardRow
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 4
                    anchors.rightMargin: 12
                    spacing: 8
                    CheckBox {
                        objectName: "addCheck_" + card.phone
                        checked: card.checked
                        enabled: card.selectable
                        // Only the model changes the tick.
                        onClicked: {
                            sheet.dialogModel.toggle(card.phone);
                            checked = Qt.binding(() => card.checked);
                        }
                    }
                    Column {
                        Layout.fillWidth: true
                        Label {
                            width: parent.width
                            textFormat: Text.PlainText
                            text: card.name
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            font: Theme.bodyLarge
                            color: Theme.onSurface
                        }
                        Label {
                            width: parent.width
                            textFormat: Text.PlainText
                            text: card.phone
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                        }
                    }
                    Rectangle {
                        objectName: "addBadge_" + card.phone
                        property string text: card.badge
                        implicitWidth: badgeLabel.implicitWidth + 20
                        implicitHeight: 26
                        radius: height / 2
                        color: card.selectable ? Theme.primaryContainer : Theme.surfaceContainerHighest
                        Label {
                            id: badgeLabel
                            anchors.centerIn: parent
                            textFormat: Text.PlainText
                            text: card.badge
                            font: Theme.labelMedium
                            color: card.selectable ? Theme.onPrimaryContainer : Theme.onSurfaceVariant
                        }
                    }
                    AppButton {
                        objectName: "addInvite_" + card.phone
                        visible: card.inviteText !== ""
                        variant: "text"
                        text: card.inviteText
                        onClicked: sheet.dialogModel.invite(card.phone)
                    }
                }
            }
        }
    }
    footer: RowLayout {
        spacing: 8
        GroupActionButton {
            objectName: "addRefresh"
            Layout.leftMargin: 16
            Layout.bottomMargin: 16
            text: "Обновить"
            iconName: "refresh"
            onClicked: if (sheet.dialogModel)
                sheet.dialogModel.refresh()
        }
        Item {
            Layout.fillWidth: true
        }
        AppButton {
            objectName: "addCancel"
            Layout.bottomMargin: 16
            variant: "text"
            text: "Отмена"
            onClicked: sheet.close()
        }
        AppButton {
            objectName: "addConfirm"
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            text: "Добавить"
            onClicked: {
                sheet.answered = true;
                if (sheet.outcome)
                    sheet.outcome.answer(sheet.dialogModel ? sheet.dialogModel.selection : []);
                sheet.close();
            }
        }
    }

    Connections {
        target: UiNotifier
        function onPopupsDismissed() {
            sheet.close();
        }
    }
}
