import QtQuick
import QtQuick.Controls
import Lumex.Kit

// An alert with Cancel and a filled confirm action. The answer goes to
// `outcome`: true, false, or a dismissal when closed any other way.
Dialog {
    id: dialog
    property PopupResult outcome
    property string text
    property string cancelText: "Отмена"
    property string confirmText: "ОК"
    property bool answered: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 48 : 440)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onAboutToShow: answered = false
    onClosed: {
        if (!answered && outcome)
            outcome.dismiss()
    }

    background: Rectangle { radius: 28; color: Theme.surfaceContainerHigh }
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 24
        bottomPadding: 0
        font: Theme.headlineSmall
        color: Theme.onSurface
    }
    contentItem: Label {
        textFormat: Text.PlainText
        text: dialog.text
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }
    footer: Row {
        layoutDirection: Qt.RightToLeft
        padding: 16
        spacing: 8
        AppButton {
            objectName: "dialogConfirm"
            text: dialog.confirmText
            onClicked: { dialog.answered = true; if (dialog.outcome) dialog.outcome.answer(true); dialog.close() }
        }
        AppButton {
            variant: "text"
            objectName: "dialogCancel"
            text: dialog.cancelText
            onClicked: { dialog.answered = true; if (dialog.outcome) dialog.outcome.answer(false); dialog.close() }
        }
    }

    Connections {
        target: UiNotifier
        function onPopupsDismissed() { dialog.close() }
    }
}
