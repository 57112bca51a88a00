import QtQuick
import Lumex.Kit

// A text whose smile tokens show as animated smiles. A text without a smile
// loads nothing but one plain Text, so ordinary messages pay nothing.
Item {
    id: root
    property string text
    property bool compact: false
    property color color: Theme.onSurface
    property font font
    property int maximumLineCount: 100000
    property int elide: Text.ElideNone
    property int wrapMode: Text.Wrap

    readonly property var segments: Smiles.segments(text, compact)
    readonly property bool hasSmiles: segments.some(s => s.isSmile)

    implicitWidth: loader.item ? loader.item.implicitWidth : 0
    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    Loader {
        id: loader
        width: root.width
        sourceComponent: root.hasSmiles ? flowComponent : plainComponent
    }

    Component {
        id: plainComponent
        Text {
            textFormat: Text.PlainText
            objectName: "smileTextPlain"
            width: root.width > 0 ? root.width : implicitWidth
            text: root.text
            color: root.color
            font: root.font
            wrapMode: root.wrapMode
            maximumLineCount: root.maximumLineCount
            elide: root.elide
        }
    }

    Component {
        id: flowComponent
        Flow {
            objectName: "smileTextFlow"
            width: root.width > 0 ? root.width : implicitWidth
            spacing: 0
            // Flow cannot centre a run's children, so each child is as tall
            // as the tallest smile and centres its own content.
            readonly property real rowHeight: Math.max(...root.segments.map(s => s.isSmile ? s.side : 0),
                                                       fontProbe.implicitHeight)
            Text { id: fontProbe; textFormat: Text.PlainText; visible: false; text: "Ag"; font: root.font }
            Repeater {
                model: root.segments
                delegate: Loader {
                    required property var modelData
                    height: parent.rowHeight + 2
                    sourceComponent: modelData.isSmile ? smilePiece : textPiece
                    Component {
                        id: smilePiece
                        Item {
                            width: modelData.side + 2
                            SmileImage {
                                anchors.centerIn: parent
                                width: modelData.side
                                height: modelData.side
                                smileId: modelData.smileId
                            }
                        }
                    }
                    Component {
                        id: textPiece
                        Text {
                            textFormat: Text.PlainText
                            verticalAlignment: Text.AlignVCenter
                            text: modelData.text
                            color: root.color
                            font: root.font
                        }
                    }
                }
            }
        }
    }
}
