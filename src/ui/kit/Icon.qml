import QtQuick
import Lumex.Kit

// An icon of the app's icon font by name (see Icons for the names).
Text {
    property string name
    textFormat: Text.PlainText
    text: Icons.glyph(name)
    font.family: Icons.fontFamily
    font.pixelSize: 24
    color: Theme.onSurfaceVariant
}
