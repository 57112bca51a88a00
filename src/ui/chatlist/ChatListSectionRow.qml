import QtQuick
import Lumex.Kit

// A section title of the chat list (also the title over message hits).
Text {
    required property string title
    objectName: "sectionTitle"
    textFormat: Text.PlainText
    leftPadding: 20
    topPadding: 12
    bottomPadding: 6
    text: title
    color: Theme.primary
    font: Theme.titleSmall
}
