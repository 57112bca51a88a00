pragma ComponentBehavior: Bound
import QtQuick
import Lumex.Kit

// The first photos of an album, decoded at the size they are shown; a tap
// opens the album.
Grid {
    id: grid
    // Image URLs, at most four.
    property var sources: []
    signal tapped()

    objectName: "albumThumbnails"
    // How many are shown.
    readonly property alias count: thumbs.count
    readonly property int cell: grid.count === 1 ? 240 : 118
    columns: grid.count === 1 ? 1 : 2
    spacing: 4
    Repeater {
        id: thumbs
        model: grid.sources
        Image {
            id: thumb
            required property string modelData
            required property int index
            objectName: "albumThumb_" + index
            width: grid.cell
            height: grid.count === 1 ? 180 : grid.cell
            source: thumb.modelData
            sourceSize.width: thumb.width
            sourceSize.height: thumb.height
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            cache: false
            clip: true
            Rectangle {
                anchors.fill: parent
                visible: thumb.status !== Image.Ready
                radius: 8
                color: Theme.surfaceContainerHighest
            }
            TapHandler {
                onTapped: grid.tapped()
            }
        }
    }
}
