import QtQuick
import QtQuick.Controls
import Lumex.Kit

// A modal bottom sheet with a drag handle. Its answer goes to `outcome`
// (answer(value)); an outside click, Escape or navigation gives none.
Popup {
    id: sheet
    property PopupResult outcome
    property bool answered: false
    default property alias content: body.data

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width : 640, 640)
    x: parent ? (parent.width - width) / 2 : 0
    // Bottom-anchored and as tall as its content while that grows or the
    // window changes. The entrance slides what the sheet draws, never the
    // popup: a popup moved past the window's edge is cut to fit by the
    // toolkit and keeps that height (the sheet hung off the window, or showed
    // one line), and an animation writing `y` would end its binding.
    property real slide: 0
    height: contentItem.implicitHeight + topPadding + bottomPadding
    y: parent ? parent.height - height : 0
    // Never taller than the window less a gap at the top; a taller content
    // scrolls inside.
    readonly property real topGap: 24
    readonly property real maxBodyHeight: Math.max(0, (parent ? parent.height : 640) - topGap - 32)
    modal: true
    // The sheet takes the keyboard while open: Escape closes it and goes no
    // further (the page under it never sees that key).
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function finish(value) {
        answered = true
        if (outcome)
            outcome.answer(value)
        close()
    }

    onAboutToShow: answered = false
    // A sheet that cannot open (no window to show it in) answers nothing at
    // once, so whoever asked is not left waiting for it.
    function openOrDismiss() {
        const host = sheet.parent
        if (host && host.Window.window) {
            open()
        } else if (outcome && !answered) {
            answered = true
            outcome.dismiss()
        }
    }
    onClosed: {
        if (!answered && outcome)
            outcome.dismiss()
    }

    enter: Transition { NumberAnimation { property: "slide"; from: sheet.height; to: 0; duration: 220; easing.type: Easing.OutCubic } }
    background: Rectangle {
        transform: Translate { y: sheet.slide }
        radius: 28
        color: Theme.surfaceContainerLow
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 28; color: parent.color }
    }
    contentItem: Column {
        transform: Translate { y: sheet.slide }
        topPadding: 12
        bottomPadding: 16
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 32
            height: 4
            radius: 2
            color: Theme.onSurfaceVariant
            opacity: 0.4
        }
        Flickable {
            id: bodyScroll
            objectName: "sheetScroll"
            width: parent.width
            height: Math.min(body.implicitHeight, sheet.maxBodyHeight)
            contentWidth: width
            contentHeight: body.implicitHeight
            clip: contentHeight > height
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: bodyScroll.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            }
            Item {
                id: body
                width: bodyScroll.width
                implicitHeight: childrenRect.height + 12
            }
        }
    }

    Connections {
        target: UiNotifier
        function onPopupsDismissed() { sheet.close() }
    }
}
