pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Stories

// Who viewed one of the user's own stories: "Кто смотрел", then each viewer
// with the time of the view, or "Пока никто не смотрел".
BottomSheet {
    id: sheet
    objectName: "storyViewersSheet"
    property StorySheetListModel rows
    onOutcomeChanged: {
        if (outcome) {
            viewerList.forceLayout()
            open()
        } else if (visible) {
            answered = true
            close()
        }
    }

    Column {
        width: parent.width
        Label {
            textFormat: Text.PlainText
            text: "Кто смотрел"
            leftPadding: 24
            topPadding: 8
            bottomPadding: 8
            font.pixelSize: Theme.titleLargeSize
            font.weight: Font.Bold
            color: Theme.onSurface
        }
        Label {
            objectName: "storyViewersEmpty"
            textFormat: Text.PlainText
            visible: viewerList.count === 0
            text: "Пока никто не смотрел"
            leftPadding: 24
            topPadding: 8
            bottomPadding: 16
            font: Theme.bodyLarge
            color: Theme.onSurfaceVariant
        }
        ListView {
            id: viewerList
            objectName: "storyViewersList"
            width: parent.width
            height: Math.min(contentHeight, 420)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: sheet.rows
            delegate: Item {
                id: viewerRow
                required property int index
                required property string key
                required property string title
                required property string subtitle
                objectName: "storyViewer_" + index
                width: viewerList.width
                implicitHeight: 56
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 24
                    spacing: 20
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "person"
                        color: Theme.onSurfaceVariant
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        Label {
                            textFormat: Text.PlainText
                            text: viewerRow.title
                            font: Theme.bodyLarge
                            color: Theme.onSurface
                        }
                        Label {
                            textFormat: Text.PlainText
                            text: viewerRow.subtitle
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                        }
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    x: 24
                    width: parent.width - 48
                    height: 1
                    color: Theme.withOpacity(Theme.outlineVariant, 0.5)
                    visible: viewerRow.index < viewerList.count - 1
                }
            }
        }
    }
}
