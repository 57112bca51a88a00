import QtQuick
import QtQuick.Window

// One picture fitted inside its area (never enlarged), zoomed by the wheel,
// a pinch, a double click or the zoom functions, and dragged while it is
// larger than the area. It is decoded off the UI thread at the size shown; a
// sharper copy is decoded once it is zoomed in, bounded in pixels.
Item {
    id: view
    property url source
    property real zoom: 1
    readonly property real maxZoom: 4
    readonly property bool failed: base.status === Image.Error
    readonly property bool loading: base.status === Image.Loading
    readonly property bool ready: base.status === Image.Ready
    // A tap beside the picture.
    signal outsideTapped()

    readonly property real pixelRatio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    // The fitted picture's size, in logical pixels.
    readonly property real fitWidth: base.implicitWidth * fitScale
    readonly property real fitHeight: base.implicitHeight * fitScale
    readonly property real fitScale: base.implicitWidth > 0 && base.implicitHeight > 0
                                     ? Math.min(1, width / base.implicitWidth, height / base.implicitHeight)
                                     : 1
    // The sharper copy is decoded at twice or four times the fitted size.
    readonly property real sharpStep: zoom <= 2 ? 2 : 4
    readonly property int sharpLimit: 4096

    clip: true
    Accessible.role: Accessible.Graphic

    // Keeps the point (cx, cy) of this item over the same spot of the picture.
    function zoomTo(value, cx, cy) {
        const next = Math.max(1, Math.min(view.maxZoom, value))
        if (box.width <= 0 || box.height <= 0 || next === view.zoom) {
            view.zoom = next
            view.place()
            return
        }
        const fx = (cx - box.x) / box.width
        const fy = (cy - box.y) / box.height
        view.zoom = next
        box.x = cx - fx * view.fitWidth * next
        box.y = cy - fy * view.fitHeight * next
        view.place()
    }
    function zoomIn() {
        view.zoomTo(view.zoom * 1.5, view.width / 2, view.height / 2)
    }
    function zoomOut() {
        view.zoomTo(view.zoom / 1.5, view.width / 2, view.height / 2)
    }
    function resetZoom() {
        view.zoom = 1
        view.place()
    }
    // Centred while smaller than the area, else kept covering it.
    function place() {
        box.x = Math.max(drag.xAxis.minimum, Math.min(drag.xAxis.maximum, box.x))
        box.y = Math.max(drag.yAxis.minimum, Math.min(drag.yAxis.maximum, box.y))
    }

    onSourceChanged: view.resetZoom()
    onWidthChanged: view.place()
    onHeightChanged: view.place()

    PinchArea {
        id: pinch
        property real startZoom: 1
        anchors.fill: parent
        onPinchStarted: pinch.startZoom = view.zoom
        onPinchUpdated: event => view.zoomTo(pinch.startZoom * event.scale, event.center.x, event.center.y)

        Item {
            id: box
            objectName: "zoomBox"
            width: view.fitWidth * view.zoom
            height: view.fitHeight * view.zoom
            onWidthChanged: view.place()
            onHeightChanged: view.place()

            Image {
                id: base
                objectName: "zoomBaseImage"
                anchors.fill: parent
                source: view.source
                asynchronous: true
                cache: false
                smooth: true
                sourceSize.width: Math.max(1, Math.ceil(view.width * view.pixelRatio))
                sourceSize.height: Math.max(1, Math.ceil(view.height * view.pixelRatio))
                onStatusChanged: view.place()
            }
            Image {
                id: sharp
                objectName: "zoomSharpImage"
                anchors.fill: parent
                visible: sharp.status === Image.Ready
                source: view.zoom > 1.01 && view.ready ? view.source : ""
                asynchronous: true
                cache: false
                smooth: true
                sourceSize.width: Math.min(view.sharpLimit, Math.ceil(view.fitWidth * view.sharpStep * view.pixelRatio))
                sourceSize.height: Math.min(view.sharpLimit, Math.ceil(view.fitHeight * view.sharpStep * view.pixelRatio))
            }
        }
    }

    DragHandler {
        id: drag
        target: box
        enabled: view.zoom > 1
        xAxis.minimum: Math.min(view.width - box.width, (view.width - box.width) / 2)
        xAxis.maximum: Math.max(0, (view.width - box.width) / 2)
        yAxis.minimum: Math.min(view.height - box.height, (view.height - box.height) / 2)
        yAxis.maximum: Math.max(0, (view.height - box.height) / 2)
    }

    WheelHandler {
        onWheel: event => view.zoomTo(view.zoom * Math.pow(1.0015, event.angleDelta.y), event.x, event.y)
    }

    TapHandler {
        onDoubleTapped: eventPoint => view.zoomTo(view.zoom > 1 ? 1 : 2.5, eventPoint.position.x, eventPoint.position.y)
        onSingleTapped: eventPoint => {
            const p = eventPoint.position
            if (p.x < box.x || p.y < box.y || p.x > box.x + box.width || p.y > box.y + box.height)
                view.outsideTapped()
        }
    }
}
