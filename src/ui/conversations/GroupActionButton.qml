import QtQuick
import Lumex.Kit

// A text button with a leading icon, in the primary colour.
AppButton {
    id: button
    property string iconName

    variant: "text"
    implicitWidth: content.implicitWidth + 32
    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 8
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: button.iconName
                color: Theme.primary
                font.pixelSize: 18
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: button.text
                font: button.font
                color: Theme.primary
            }
        }
    }
}
