import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit

// A setting that is on or off. `toggled` carries the wanted value; the
// switch shows the stored one once the page reads it again.
Item {
    id: row
    property string title
    property string subtitle
    property bool checked
    signal toggled(bool on)
    Layout.fillWidth: true
    implicitHeight: Math.max(56, content.implicitHeight + 20)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 12
        Column {
            Layout.fillWidth: true
            spacing: 2
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: row.title
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: Theme.onSurface
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: row.subtitle
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
        }
        Switch {
            id: toggle
            objectName: row.objectName + "Switch"
            checked: row.checked
            Accessible.name: row.title
            onToggled: {
                const wanted = toggle.checked
                // Back to the stored value until the save is done.
                toggle.checked = Qt.binding(() => row.checked)
                row.toggled(wanted)
            }
        }
    }
}
