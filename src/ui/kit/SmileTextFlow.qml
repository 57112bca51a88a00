pragma ComponentBehavior: Bound
import QtQuick
import Lumex.Kit

// The form of a SmileText with smiles: its words and smiles in a Flow.
Flow {
    id: flow
    required property SmileText host
    objectName: "smileTextFlow"
    width: flow.host.width > 0 ? flow.host.width : implicitWidth
    spacing: 0
    // Flow cannot centre a run's children, so each child is as tall as the
    // tallest smile and centres its own content.
    readonly property real rowHeight: Math.max(...flow.host.segments.map(s => s.isSmile ? s.side : 0), fontProbe.implicitHeight)
    Text {
        id: fontProbe
        textFormat: Text.PlainText
        visible: false
        text: "Ag"
        font: flow.host.font
    }
    Repeater {
        model: flow.host.segments
        delegate: Loader {
            id: piece
            required property var modelData
            height: flow.rowHeight + 2
            Component.onCompleted: piece.setSource(piece.modelData.isSmile ? "SmileTextSmile.qml" : "SmileTextWord.qml", {
                    "segment": piece.modelData,
                    "host": flow.host
                })
        }
    }
}
