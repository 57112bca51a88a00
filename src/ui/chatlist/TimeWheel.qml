pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Lumex.Kit

// A wheel of two-digit numbers 00 … count-1 that snaps to the one in the
// middle, turned by dragging, the mouse wheel and Up/Down; it looks like the
// Material Tumbler. Qt 6.4's Tumbler sets a context property on each
// delegate's internal context while it completes, which warns for every row.
PathView {
    id: wheel
    property int count: 0
    property int visibleItemCount: 5
    readonly property real delegateHeight: height / visibleItemCount

    implicitWidth: 60
    implicitHeight: 200
    model: count
    pathItemCount: visibleItemCount + 1
    preferredHighlightBegin: 0.5
    preferredHighlightEnd: 0.5
    highlightRangeMode: PathView.StrictlyEnforceRange
    snapMode: PathView.SnapToItem
    clip: true
    activeFocusOnTab: true
    Accessible.role: Accessible.SpinBox
    Accessible.focusable: true

    path: Path {
        startX: wheel.width / 2
        startY: -wheel.delegateHeight / 2
        PathLine {
            x: wheel.width / 2
            y: (wheel.visibleItemCount + 1) * wheel.delegateHeight - wheel.delegateHeight / 2
        }
    }

    delegate: Label {
        required property int index
        width: wheel.width
        height: wheel.delegateHeight
        textFormat: Text.PlainText
        text: (index < 10 ? "0" : "") + index
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font: Theme.headlineSmall
        color: Theme.onSurface
        // Fades with its distance from the middle, in rows.
        opacity: 1.0 - Math.abs(y + height / 2 - wheel.height / 2) / wheel.delegateHeight / (wheel.visibleItemCount / 2)
    }

    Keys.onUpPressed: decrementCurrentIndex()
    Keys.onDownPressed: incrementCurrentIndex()

    // Presses go through to the wheel's own dragging.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: event => {
            if (event.angleDelta.y > 0)
                wheel.decrementCurrentIndex()
            else if (event.angleDelta.y < 0)
                wheel.incrementCurrentIndex()
        }
    }
}
