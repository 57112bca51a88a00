import QtQuick
import QtQuick.Controls
import Lumex.Kit

// A filled text field with a floating label: surface-container-low fill,
// radius-14 border of 1 px outline-variant, 1.5 px primary when focused.
TextField {
    id: field
    property string label
    implicitHeight: 60
    leftPadding: 16
    rightPadding: 16
    topPadding: label !== "" ? 26 : 18
    bottomPadding: 10
    font: Theme.bodyLarge
    color: Theme.onSurface
    selectionColor: Theme.primaryContainer
    placeholderTextColor: Theme.onSurfaceVariant
    // Its label, else its hint, is what it is called.
    Accessible.name: label !== "" ? label : placeholderText

    readonly property bool floated: activeFocus || text !== "" || preeditText !== ""

    background: Rectangle {
        radius: 14
        color: Theme.surfaceContainerLow
        border.width: field.activeFocus ? 1.5 : 1
        border.color: field.activeFocus ? Theme.primary : Theme.outlineVariant

        Text {
            textFormat: Text.PlainText
            text: field.label
            x: 16
            y: field.floated ? 8 : (parent.height - height) / 2
            font.pixelSize: field.floated ? Theme.bodySmallSize : Theme.bodyLargeSize
            color: field.activeFocus ? Theme.primary : Theme.onSurfaceVariant
            Behavior on y { NumberAnimation { duration: 120 } }
            Behavior on font.pixelSize { NumberAnimation { duration: 120 } }
        }
    }
}
