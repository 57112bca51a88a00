import QtQuick
import QtQuick.Layouts
import Lumex.Kit

// A section heading of the settings pages.
Text {
    textFormat: Text.PlainText
    Layout.fillWidth: true
    Layout.topMargin: 12
    font: Theme.titleSmall
    color: Theme.onSurface
}
