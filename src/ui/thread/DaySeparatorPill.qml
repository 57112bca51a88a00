import QtQuick
import Lumex.Kit
import Lumex.Thread

// The day above the first message of each calendar day: "Сегодня", "Вчера", …
Item {
    id: separator
    property string text
    implicitWidth: pill.width
    implicitHeight: pill.height + 16

    Rectangle {
        id: pill
        objectName: "daySeparator"
        anchors.centerIn: parent
        width: label.implicitWidth + 24
        height: label.implicitHeight + 8
        radius: height / 2
        color: Theme.withOpacity(Theme.surfaceContainerHigh, 0.92)
        Text {
            id: label
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: separator.text
            color: Theme.onSurfaceVariant
            font: Theme.labelMedium
        }
    }
}
