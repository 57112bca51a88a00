import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Lumex.Kit
import Lumex.Shell

ApplicationWindow {
    id: root
    objectName: "mainWindow"
    title: "Lumex"
    x: 10
    y: 10
    width: 1280
    height: 800
    visible: true
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodyMediumSize
    color: Theme.surface
    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    // The page stack of named routes; full-screen dialog routes go to the
    // overlay layer instead, because the stack hides covered pages.
    StackView {
        id: navigator
        objectName: "navigator"
        anchors.fill: parent
        focus: true
    }

    property var overlayRoutes: []

    Repeater {
        model: root.overlayRoutes
        delegate: Popup {
            required property var modelData
            parent: Overlay.overlay
            width: root.width
            height: root.height
            modal: true
            visible: true
            closePolicy: Popup.NoAutoClose
            padding: 0
            contentItem: Loader {
                Component.onCompleted: setSource(modelData.screen, modelData.props)
            }
        }
    }

    Connections {
        target: AppRouter
        function onPushed(name, screen, properties, overlay, replaceAll) {
            if (replaceAll) {
                root.overlayRoutes = []
                navigator.clear(StackView.Immediate)
            }
            if (overlay) {
                root.overlayRoutes = root.overlayRoutes.concat([{ "screen": screen, "props": properties }])
            } else if (navigator.depth === 0) {
                navigator.push(screen, properties, StackView.Immediate)
            } else {
                navigator.push(screen, properties)
            }
        }
        function onPopped(count) {
            for (let i = 0; i < count; ++i) {
                if (root.overlayRoutes.length > 0)
                    root.overlayRoutes = root.overlayRoutes.slice(0, -1)
                else if (navigator.depth > 1)
                    navigator.pop()
            }
        }
    }

    SnackbarHost {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        z: 100
    }

    Component.onCompleted: AppRouter.pushNamedAndRemoveAll("/splash")
}
