import QtQuick
import QtQuick.Controls
import Lumex.Kit

// A modal bottom sheet with a drag handle. Its answer goes to `outcome`
// (answer(value)); an outside click, Escape or navigation gives none.
Popup {
    id: sheet
    property PopupResult outcome
    property bool answered: false
    default property alias content: body.data

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width : 640, 640)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function finish(value) {
        answered = true
        if (outcome)
            outcome.answer(value)
        close()
    }

    onAboutToShow: answered = false
    onClosed: {
        if (!answered && outcome)
            outcome.dismiss()
    }

    enter: Transition { NumberAnimation { property: "y"; from: sheet.parent.height; duration: 220; easing.type: Easing.OutCubic } }
    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerLow
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 28; color: parent.color }
    }
    contentItem: Column {
        topPadding: 12
        bottomPadding: 16
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 32
            height: 4
            radius: 2
            color: Theme.onSurfaceVariant
            opacity: 0.4
        }
        Item {
            id: body
            width: parent.width
            implicitHeight: childrenRect.height + 12
        }
    }

    Connections {
        target: UiNotifier
        function onPopupsDismissed() { sheet.close() }
    }
}
