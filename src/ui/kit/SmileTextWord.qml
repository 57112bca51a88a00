import QtQuick
import Lumex.Kit

// A run of words of a SmileText's flow.
Text {
    id: word
    required property var segment
    required property SmileText host
    textFormat: Text.PlainText
    verticalAlignment: Text.AlignVCenter
    text: word.segment.text
    // The host can go before this piece does.
    color: word.host ? word.host.color : "transparent"
    font: word.host ? word.host.font : Theme.bodyMedium
}
