pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQml.Models
import Lumex.Kit
import Lumex.Shell
import Lumex.Notifications

ApplicationWindow {
    id: root
    objectName: "mainWindow"
    title: "Lumex"
    x: 10
    y: 10
    width: 1280
    height: 800
    visible: true
    font: Theme.bodyMedium
    color: Theme.surface
    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    // The page stack of named routes, mirroring the router's pages in order;
    // full-screen dialog routes go to the overlay layer instead, because the
    // stack hides covered pages.
    StackView {
        id: navigator
        objectName: "navigator"
        anchors.fill: parent
        focus: true
        // Escape that no control of a pushed page used goes back, as the
        // page's back arrow does; the first page keeps it.
        Keys.onEscapePressed: event => {
            event.accepted = event.modifiers === Qt.NoModifier && AppRouter.depth > 1
                    && navigator.depth > 1 && !navigator.busy
            if (event.accepted)
                AppRouter.pop()
        }
        // A page that comes on top takes the keyboard from the one it covers.
        onCurrentItemChanged: if (currentItem)
            currentItem.forceActiveFocus()
    }

    // Where the keyboard focus is, whatever control holds it.
    FocusRing {
        window: root
    }

    // One popup per overlay route, made and removed by its row alone: opening
    // a route leaves the screens of the others as they are.
    Instantiator {
        objectName: "overlayRoutes"
        model: AppRouter.overlays
        // A route's popup leaves the screen with its route: the Instantiator
        // deletes it only later, when control is back in an event loop, and
        // until then its veil would take the clicks meant for the page below.
        onObjectRemoved: (index, object) => object.visible = false
        delegate: Popup {
            id: overlayRoute
            required property int routeId
            required property url screen
            required property var properties
            parent: root.contentItem
            width: root.width
            height: root.height
            modal: true
            focus: true
            visible: true
            closePolicy: Popup.NoAutoClose
            // Gone at once when its route goes, its screen with it.
            exit: null
            padding: 0
            // The screen draws its own background, which may let the page
            // below show through (the video player's veil).
            background: null
            contentItem: Loader {
                id: screenLoader
                Component.onCompleted: screenLoader.setSource(overlayRoute.screen, overlayRoute.properties)
                onLoaded: AppRouter.bindItem(overlayRoute.routeId, screenLoader.item)
            }
        }
    }

    Connections {
        target: AppRouter
        function onPagePushed(routeId, screen, properties) {
            const item = navigator.push(screen, properties,
                                        navigator.depth === 0 ? StackView.Immediate : StackView.PushTransition)
            AppRouter.bindItem(routeId, item)
        }
        function onPagesPopped(count) {
            if (count >= navigator.depth)
                navigator.clear(StackView.Immediate)
            else
                navigator.pop(navigator.get(navigator.depth - 1 - count))
        }
        function onPagesCleared() {
            navigator.clear(StackView.Immediate)
        }
    }

    // The new-message banner and the alert dialogs, over any screen.
    NotificationLayer {
        anchors.fill: parent
        z: 90
    }

    SnackbarHost {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        z: 100
    }

    Component.onCompleted: AppRouter.pushNamedAndRemoveAll("/splash")
}
