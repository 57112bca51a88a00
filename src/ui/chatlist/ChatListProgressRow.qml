import QtQuick
import QtQuick.Controls

// The spinner of a message search that is still running.
Item {
    implicitHeight: 48
    BusyIndicator {
        objectName: "messageSearchProgress"
        anchors.centerIn: parent
        width: 28
        height: 28
        running: true
    }
}
