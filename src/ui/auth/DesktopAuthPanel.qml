import QtQuick
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Auth

// The brand panel beside the sign-in form.
Rectangle {
    objectName: "desktopAuthPanel"
    color: Theme.brandBackground

    component Chip: Rectangle {
        property alias text: chipLabel.text
        implicitWidth: chipLabel.implicitWidth + 28
        implicitHeight: chipLabel.implicitHeight + 14
        radius: height / 2
        color: Theme.brandRail
        Text {
            id: chipLabel
            textFormat: Text.PlainText
            anchors.centerIn: parent
            color: Theme.brandLightText
            font: Theme.bodyMedium
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 48
        spacing: 16
        Row {
            spacing: 14
            AppIcon { size: 52 }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: "LUMEX"
                color: Theme.brandAccent
                font.pixelSize: Theme.titleMediumSize
                font.bold: true
                font.letterSpacing: 6
            }
        }
        Item { Layout.fillHeight: true }
        Text {
            textFormat: Text.PlainText
            text: "Lumex"
            color: Theme.brandLightText
            font.pixelSize: 64
            font.bold: true
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Переписка в своём окне.\nКод приходит письмом и в диалог «Коды подтверждения»."
            color: Theme.brandLightText
            font: Theme.bodyLarge
        }
        Chip { text: "Чаты и звонки рядом" }
        Chip { text: "Диалог «Коды подтверждения» — код удалится сам" }
        Item { Layout.fillHeight: true }
    }
}
