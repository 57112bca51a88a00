import QtQuick
import Lumex.Kit

// A text whose smile tokens show as animated smiles. A text without a smile
// loads nothing but one plain Text, so ordinary messages pay nothing. The
// two forms are files of their own bound to this item (Qt 6.4's Loader
// refuses the inline components of a file that binds its components).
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

    implicitWidth: loader.item ? (loader.item as Item).implicitWidth : 0
    implicitHeight: loader.item ? (loader.item as Item).implicitHeight : 0

    function showForm() {
        const file = Qt.resolvedUrl(root.hasSmiles ? "SmileTextFlow.qml" : "SmileTextPlain.qml")
        if (String(loader.source) !== String(file))
            loader.setSource(file, { host: root })
    }
    onHasSmilesChanged: root.showForm()
    Component.onCompleted: root.showForm()

    Loader {
        id: loader
        width: root.width
    }
}
