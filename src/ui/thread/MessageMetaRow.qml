import QtQuick
import Lumex.Kit
import Lumex.Thread

// "изм.", the time and, for own messages, the delivery icon.
Row {
    id: meta
    property string timeText
    property bool isOutgoing: false
    property bool edited: false
    // A delivery status name, or empty for none.
    property string status
    readonly property color textColor: Theme.withOpacity(Theme.onSurfaceVariant, 0.85)
    spacing: 4

    Text {
        textFormat: Text.PlainText
        objectName: "editedMark"
        visible: meta.edited
        text: "изм."
        color: meta.textColor
        font.pixelSize: 13
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        textFormat: Text.PlainText
        objectName: "metaTime"
        text: meta.timeText
        color: meta.textColor
        font.pixelSize: 13
        anchors.verticalCenter: parent.verticalCenter
    }
    DeliveryStatusIcon {
        objectName: "deliveryIcon"
        visible: meta.isOutgoing && meta.status !== ""
        status: meta.status
        anchors.verticalCenter: parent.verticalCenter
    }
}
