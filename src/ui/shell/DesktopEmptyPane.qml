import QtQuick
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell

// The right pane when no chat is selected.
Rectangle {
    objectName: "desktopEmptyPane"
    color: Theme.emptyPaneBackground
    radius: 20

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 14

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 96
            height: 96
            radius: 48
            color: Theme.brandAccent
            Icon {
                anchors.centerIn: parent
                name: "chat_bubble"
                font.pixelSize: 44
                color: Theme.brandBackground
            }
        }
        Text {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: "Тишина"
            color: Theme.brandBackground
            font.pixelSize: 36
            font.bold: true
        }
        Text {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            horizontalAlignment: Text.AlignHCenter
            text: "Выберите разговор слева\nили начните новый оранжевой кнопкой."
            color: Qt.rgba(0.14, 0.11, 0.09, 0.72)
            font: Theme.bodyLarge
            lineHeight: 1.2
        }
    }
}
