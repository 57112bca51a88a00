import QtQuick
import Lumex.Kit

// One smile of a SmileText's flow, centred in its run.
Item {
    id: smile
    required property var segment
    required property SmileText host
    width: smile.segment.side + 2
    SmileImage {
        anchors.centerIn: parent
        width: smile.segment.side
        height: smile.segment.side
        smileId: smile.segment.smileId
    }
}
