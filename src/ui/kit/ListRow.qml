import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit

// A row of a list or a sheet that does one thing when clicked: a press and
// hover shade over the surface below it, and an accessible role and name
// (its `text`). Without a content item of its own it shows an icon (by
// name) and its text, as a sheet's entries do.
ItemDelegate {
    id: row
    property string iconName
    // The shade while the pointer is over the row.
    property real hoverShade: 0.06

    width: parent ? parent.width : 320
    implicitHeight: 56
    leftPadding: 24
    rightPadding: 24
    topPadding: 0
    bottomPadding: 0
    spacing: 20
    hoverEnabled: true
    // The keyboard reaches rows through their list's own keys, not with Tab.
    focusPolicy: Qt.NoFocus
    Accessible.role: Accessible.ListItem
    Accessible.name: row.text

    background: Rectangle {
        color: Theme.onSurface
        opacity: row.pressed ? 0.10 : row.hovered ? row.hoverShade : 0
    }
    contentItem: RowLayout {
        spacing: row.spacing
        Icon {
            visible: row.iconName !== ""
            name: row.iconName
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: row.text
            color: Theme.onSurface
            font: Theme.bodyLarge
        }
    }
}
