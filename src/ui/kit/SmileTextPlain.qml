import QtQuick
import Lumex.Kit

// The form of a SmileText without smiles: one plain Text.
Text {
    id: plain
    required property SmileText host
    textFormat: Text.PlainText
    objectName: "smileTextPlain"
    width: plain.host.width > 0 ? plain.host.width : implicitWidth
    text: plain.host.text
    color: plain.host.color
    font: plain.host.font
    wrapMode: plain.host.wrapMode
    maximumLineCount: plain.host.maximumLineCount
    elide: plain.host.elide
}
