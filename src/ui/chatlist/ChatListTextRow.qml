import QtQuick
import Lumex.Kit

// A centred text of the list: nothing found, or nothing yet.
Text {
    required property string title
    objectName: "listText"
    textFormat: Text.PlainText
    topPadding: 24
    bottomPadding: 24
    horizontalAlignment: Text.AlignHCenter
    text: title
    color: Theme.onSurfaceVariant
    font: Theme.bodyLarge
}
