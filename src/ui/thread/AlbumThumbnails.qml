pragma ComponentBehavior: Bound
import QtQuick
import Lumex.Kit

// The first photos of an album, decoded at the size they are shown; a tap
// opens the album.
Grid {
    id: grid
    // Image URLs, at most four.
    property list<string> sources
    signal tapped()

    objectName: "albumThumbnails"
    // How many are shown.
    readonly property alias count: thumbs.count
    readonly property int cell: grid.count === 1 ? 240 : 118
    columns: grid.count === 1 ? 1 : 2
    spacing: 4
    Repeater {
        id: thumbs
        // By their number: an album of as many photos shown in its place
        // (a row the list reuses) keeps the Images and gives them the new URLs.
        model: grid.sources.length
        Image {
            id: thumb
            required property int index
            readonly property string url: thumb.index < grid.sources.length ? grid.sources[thumb.index] : ""
            objectName: "albumThumb_" + index
            width: grid.cell
            height: grid.count === 1 ? 180 : grid.cell
            source: thumb.url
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
