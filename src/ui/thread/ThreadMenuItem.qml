import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// One entry of the thread header's "Ещё" menu: an icon, its text and an
// optional second line, from `entry`; not shown while `entry` is empty.
MenuItem {
    id: item
    property headerMenuEntry entry
    readonly property string subtitle: item.entry.subtitle

    visible: item.entry.value !== ""
    height: visible ? implicitHeight : 0
    text: item.entry.text
    implicitHeight: subtitle !== "" ? 64 : 52
    leftPadding: 16
    rightPadding: 16
    contentItem: RowLayout {
        spacing: 16
        Icon {
            name: item.entry.icon
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: item.text
                elide: Text.ElideRight
                color: Theme.onSurface
                font: Theme.bodyLarge
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: item.subtitle !== ""
                text: item.subtitle
                elide: Text.ElideRight
                color: Theme.onSurfaceVariant
                font: Theme.bodySmall
            }
        }
    }
}
