import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// The bar that stands in for the composer while a voice note is recorded:
// a pulsing red dot, "Запись 00:07", and send later, send and cancel.
Rectangle {
    id: bar
    property real elapsedMs: 0
    // A send time is chosen: the send button schedules.
    property bool sendLater: false
    signal finish(bool pickTime)
    signal cancel()

    implicitHeight: row.implicitHeight + 16
    color: Theme.surfaceContainerHigh

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 16; rightMargin: 8 }
        spacing: 8
        Item {
            implicitWidth: 16
            implicitHeight: 16
            Rectangle {
                id: dot
                objectName: "recordingDot"
                anchors.centerIn: parent
                width: 12
                height: 12
                radius: 6
                color: Theme.error
                SequentialAnimation on scale {
                    running: bar.visible
                    loops: Animation.Infinite
                    NumberAnimation { from: 1.0; to: 1.35; duration: 600; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 1.35; to: 1.0; duration: 600; easing.type: Easing.InOutQuad }
                }
            }
        }
        Text {
            objectName: "recordingClock"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: "Запись " + ChatThreadTexts.clockText(Math.floor(bar.elapsedMs / 1000))
            color: Theme.onSurface
            font: Theme.bodyLarge
        }
        IconButton {
            compact: true
            objectName: "recordingLater"
            icon.name: "schedule"
            text: "Отложить"
            onClicked: bar.finish(true)
        }
        IconButton {
            id: sendButton
            objectName: "recordingSend"
            implicitWidth: 44
            implicitHeight: 44
            padding: 0
            icon.name: bar.sendLater ? "schedule_send" : "send"
            icon.color: Theme.onPrimary
            text: bar.sendLater ? "Отложить" : "Отправить"
            background: Rectangle {
                radius: width / 2
                color: sendButton.pressed ? Qt.darker(Theme.primary, 1.15) : Theme.primary
            }
            onClicked: bar.finish(false)
        }
        IconButton {
            compact: true
            objectName: "recordingCancel"
            icon.name: "close"
            text: "Отменить"
            onClicked: bar.cancel()
        }
    }
}
