import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    id: root
    objectName: "mainWindow"
    title: "Lumex"
    x: 10
    y: 10
    width: 1280
    height: 800
    visible: true
    Material.theme: Material.Light

    // The root page; screens are placed here by the router.
    Page {
        id: rootPage
        objectName: "rootPage"
        anchors.fill: parent
    }
}
