import QtQuick
import QtQuick.Layouts
import Lumex.Kit

// A rounded chip with an icon and the call's status text.
Rectangle {
    id: chip
    property string text
    property string iconName
    radius: height / 2
    color: Theme.withOpacity(Theme.callOnDark, 0.12)
    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 10
    Accessible.role: Accessible.StaticText
    Accessible.name: chip.text
    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Icon {
            name: chip.iconName
            font.pixelSize: 16
            color: Theme.callAccentLight
        }
        Text {
            text: chip.text
            color: Theme.callOnDark
            font: Theme.labelLarge
            textFormat: Text.PlainText
        }
    }
}
