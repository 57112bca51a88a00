import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Shell

// The call screen, a full-screen dialog route; the call service fills it in.
Rectangle {
    property string peerName
    property bool video: false
    color: Theme.brandBackground
    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: parent.peerName
        color: Theme.brandLightText
        font: Theme.headlineSmall
    }
}
