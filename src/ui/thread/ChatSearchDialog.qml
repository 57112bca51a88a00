import QtQuick
import QtQuick.Controls
import Lumex.Kit

// "Поиск по чату": one field that starts with the current search. "Найти" or
// Enter answers the field's text, "Сбросить" the empty text; closed any other
// way it answers nothing and the current search stays.
Dialog {
    id: dialog
    objectName: "chatSearchDialog"
    property PopupResult outcome
    property bool answered: false

    // Opens with the field holding `text`.
    function openWith(text: string) {
        field.text = text;
        open();
    }

    function finish(text: string) {
        answered = true;
        if (outcome)
            outcome.answer(text);
        close();
    }

    title: "Поиск по чату"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 48 : 440)
    modal: true
    leftPadding: 24
    rightPadding: 24
    closePolicy: Popup.CloseOnEscape + Popup.CloseOnPressOutside

    onAboutToShow: answered = false
    onOpened: field.forceActiveFocus()
    onClosed: {
        if (!answered && outcome)
            outcome.dismiss();
    }

    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 24
        bottomPadding: 0
        font: Theme.headlineSmall
        color: Theme.onSurface
    }
    contentItem: FilledTextField {
        id: field
        objectName: "chatSearchField"
        placeholderText: "Введите фрагмент текста…"
        onAccepted: dialog.finish(text)
    }
    footer: Row {
        layoutDirection: Qt.RightToLeft
        padding: 16
        spacing: 8
        AppButton {
            objectName: "chatSearchFind"
            text: "Найти"
            onClicked: dialog.finish(field.text)
        }
        AppButton {
            objectName: "chatSearchReset"
            variant: "text"
            text: "Сбросить"
            onClicked: dialog.finish("")
        }
    }

    Connections {
        target: UiNotifier
        function onPopupsDismissed() {
            dialog.close();
        }
    }
}
