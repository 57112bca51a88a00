import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.App

// The chat thread (its title is the page's). Until the thread screen lands this shows its header with
// the close action the shell hands in.
Page {
    id: thread
    objectName: "chatThreadScreen"
    property string chatId
    property bool focusComposer: false
    property bool embedded: false
    signal closeRequested()
    background: Rectangle { color: "transparent" }

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        Text {
            objectName: "chatThreadTitle"
            Layout.fillWidth: true
            text: thread.title
            elide: Text.ElideRight
            color: Theme.onSurface
            font.family: Theme.fontFamily
            font.pixelSize: Theme.titleLargeSize
            font.bold: true
        }
        RoundButton {
            text: "\ue5cd"
            font.family: "Material Icons"
            flat: true
            onClicked: thread.closeRequested()
        }
    }
}
