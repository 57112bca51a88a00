import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.App

// The sign-in route: the brand panel on 6 parts of the width, the form on 5.
// The form itself is the sign-in screen's; this hook keeps its place.
Page {
    id: page
    objectName: "authScreen"
    property bool addAccount: false
    property Component form: null
    background: Rectangle { color: Theme.surface }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        DesktopAuthPanel {
            Layout.fillHeight: true
            Layout.preferredWidth: page.width * 6 / 11
        }
        Loader {
            Layout.fillHeight: true
            Layout.fillWidth: true
            sourceComponent: page.form
        }
    }
}
