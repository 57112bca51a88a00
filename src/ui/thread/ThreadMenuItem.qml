import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit

// One entry of the thread header's "Ещё" menu: an icon, its text and an
// optional second line, from `entry` ({text, subtitle, icon, value}); not
// shown while `entry` is null.
MenuItem {
    id: item
    property var entry: null
    readonly property string subtitle: entry ? entry.subtitle : ""

    visible: entry !== null
    height: visible ? implicitHeight : 0
    text: entry ? entry.text : ""
    implicitHeight: subtitle !== "" ? 64 : 52
    leftPadding: 16
    rightPadding: 16
    contentItem: RowLayout {
        spacing: 16
        Icon {
            name: item.entry ? item.entry.icon : ""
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
