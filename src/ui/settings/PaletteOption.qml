import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit

// One palette of the picker: swatch, label and whether it is the choice.
ItemDelegate {
    id: option
    required property string key
    required property string title
    required property color color
    property bool chosen
    signal picked()
    objectName: "palette_" + key
    Layout.fillWidth: true
    Layout.leftMargin: 8
    Layout.rightMargin: 8
    implicitHeight: 48
    Accessible.name: title
    onClicked: picked()
    background: Rectangle {
        radius: 14
        color: Theme.onSurface
        opacity: option.pressed ? 0.10 : option.hovered ? 0.04 : 0
    }
    contentItem: RowLayout {
        spacing: 12
        Rectangle {
            Layout.leftMargin: 8
            width: 22
            height: 22
            radius: 11
            color: option.color
            border.width: 1
            border.color: Theme.outlineVariant
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: option.title
            font: Theme.bodyLarge
            color: Theme.onSurface
        }
        Icon {
            name: option.chosen ? "check_circle" : "radio_off"
            color: option.chosen ? Theme.primary : Theme.onSurfaceVariant
        }
    }
}
