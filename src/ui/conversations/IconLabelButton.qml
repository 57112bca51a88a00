import QtQuick
import Lumex.Kit

// The kit's button with an icon before its label.
AppButton {
    id: button
    property string iconName
    implicitWidth: iconRow.implicitWidth + 48
    contentItem: Item {
        Row {
            id: iconRow
            anchors.centerIn: parent
            spacing: 8
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: button.iconName
                font.pixelSize: 18
                color: button.contentColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: button.text
                font: button.font
                color: button.contentColor
            }
        }
    }
}
