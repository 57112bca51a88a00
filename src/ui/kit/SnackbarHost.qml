import QtQuick
import QtQuick.Controls
import Lumex.Kit

// Floating snack bar at the bottom of the window: inverse surface, radius
// 12, body-large text, 4 s each; reachable from services through UiNotifier.
Item {
    id: host
    height: bar.visible ? bar.height + 24 : 0

    Rectangle {
        id: bar
        objectName: "snackBar"
        visible: UiNotifier.current !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(host.width - 32, label.implicitWidth + 32)
        height: label.implicitHeight + 28
        radius: 12
        color: Theme.inverseSurface

        Text {
            id: label
            textFormat: Text.PlainText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, host.width - 64)
            text: UiNotifier.current
            color: Theme.onInverseSurface
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyLargeSize
            wrapMode: Text.Wrap
        }
        TapHandler { onTapped: UiNotifier.dismissCurrent() }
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
                timer.restart()
        }
    }
}
