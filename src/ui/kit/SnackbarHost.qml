import QtQuick
import QtQuick.Controls
import Lumex.Kit

// Floating snack bar at the bottom of the window: inverse surface, radius
// 12, body-large text, 4 s each; reachable from services through UiNotifier.
// The bar is a popup of the window's overlay stacked above every sheet and
// dialog, so a modal one never covers it; it takes no focus and closes only
// on its own.
Item {
    id: host
    height: 0

    Popup {
        id: popup
        objectName: "snackBarPopup"
        parent: Overlay.overlay
        z: 1000
        visible: UiNotifier.current !== ""
        modal: false
        focus: false
        closePolicy: Popup.NoAutoClose
        padding: 0
        margins: 0
        enter: null
        exit: null
        width: Math.min((parent ? parent.width : 0) - 32, label.implicitWidth + 32)
        height: label.implicitHeight + 28
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? parent.height - height - 16 - UiNotifier.bottomInset : 0

        background: Rectangle {
            id: bar
            objectName: "snackBar"
            Accessible.role: Accessible.AlertMessage
            Accessible.name: UiNotifier.current
            radius: 12
            color: Theme.inverseSurface
            TapHandler {
                onTapped: UiNotifier.dismissCurrent()
            }
        }
        contentItem: Item {
            Text {
                id: label
                textFormat: Text.PlainText
                anchors.centerIn: parent
                width: Math.min(implicitWidth, (popup.parent ? popup.parent.width : 0) - 64)
                text: UiNotifier.current
                color: Theme.onInverseSurface
                font: Theme.bodyLarge
                wrapMode: Text.Wrap
            }
        }
    }

    Timer {
        id: timer
        running: UiNotifier.current !== ""
        interval: UiNotifier.durationMs
        onTriggered: UiNotifier.dismissCurrent()
    }
    // Each text gets its own 4 s.
    Connections {
        target: UiNotifier
        function onCurrentChanged() {
            if (UiNotifier.current !== "")
                timer.restart();
        }
    }
}
