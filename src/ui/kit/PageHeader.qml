import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit

// A page's top bar on the surface colour: the back (or close) button, the
// title, then the page's own actions, the items placed inside it. The page
// decides what back does (`onBack`), usually popping itself.
ToolBar {
    id: header
    property string title
    // The back button's icon and its tooltip and accessible name.
    property string backIcon: "arrow_back"
    property string backText: "Назад"
    // The gap after the last action.
    property int endMargin: 8
    property alias backObjectName: backButton.objectName
    property alias titleObjectName: titleLabel.objectName
    default property alias actions: bar.data
    signal back()

    background: Rectangle {
        color: Theme.surface
    }
    RowLayout {
        id: bar
        anchors.fill: parent
        anchors.rightMargin: header.endMargin
        spacing: 8
        IconButton {
            id: backButton
            icon.name: header.backIcon
            icon.width: 22
            text: header.backText
            onClicked: header.back()
        }
        Label {
            id: titleLabel
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: header.title
            elide: Text.ElideRight
            font: Theme.titleLarge
            color: Theme.onSurface
        }
    }
}
