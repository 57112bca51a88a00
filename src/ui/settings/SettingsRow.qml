import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit

// One tappable row: an optional leading icon, a title and subtitle, and a
// trailing icon (a chevron, an expand mark) or any trailing item.
ItemDelegate {
    id: row
    property string iconName
    property string title
    property string subtitle
    property string trailingIcon
    default property alias leading: lead.data
    Layout.fillWidth: true
    implicitHeight: Math.max(56, content.implicitHeight + 20)
    hoverEnabled: enabled
    // Reached by Tab (a delegate takes no focus by default); Space opens it.
    focusPolicy: Qt.StrongFocus
    Accessible.name: title
    background: Rectangle {
        radius: 18
        color: Theme.onSurface
        opacity: row.pressed ? 0.10 : row.hovered ? 0.04 : 0
    }
    contentItem: RowLayout {
        id: content
        spacing: 14
        Item {
            id: lead
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            visible: children.length > 0
        }
        Icon {
            visible: row.iconName !== ""
            name: row.iconName
            color: Theme.onSurfaceVariant
        }
        Column {
            Layout.fillWidth: true
            spacing: 2
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: row.title
                elide: Text.ElideRight
                font: Theme.bodyLarge
                color: Theme.onSurface
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                visible: row.subtitle !== ""
                text: row.subtitle
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
        }
        Icon {
            visible: row.trailingIcon !== ""
            name: row.trailingIcon
            color: Theme.onSurfaceVariant
        }
    }
}
