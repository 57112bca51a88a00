import QtQuick
import Lumex.Kit
import Lumex.Thread

// A system notice in the thread, e.g. "Сообщение удалено": a centred pill.
// A long press (or right click) asks for the notice's sheet.
Item {
    id: notice
    property string text
    signal longPressed()
    implicitHeight: pill.height + 8

    Rectangle {
        id: pill
        objectName: "systemNotice"
        Accessible.role: Accessible.StaticText
        Accessible.name: notice.text
        anchors.centerIn: parent
        width: Math.min(notice.width - 32, label.implicitWidth + 28)
        height: label.implicitHeight + 12
        radius: Math.min(height / 2, 16)
        color: Theme.withOpacity(Theme.surfaceContainerHighest, 0.9)
        Text {
            id: label
            textFormat: Text.PlainText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, notice.width - 60)
            text: notice.text
            color: Theme.onSurfaceVariant
            font: Theme.bodySmall
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        TapHandler {
            acceptedButtons: Qt.LeftButton
            onLongPressed: notice.longPressed()
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: notice.longPressed()
        }
    }
}
