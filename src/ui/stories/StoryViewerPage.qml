pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Lumex.Kit
import Lumex.Shell
import Lumex.ChatList
import Lumex.Media
import Lumex.Stories

// Stories full screen, one at a time: the progress bars of the author's
// stories, the author with the position, "Кто смотрел" on one's own story,
// forward and close, and the story itself. A tap moves on, holding pauses,
// a downward fling closes; the arrow keys move both ways.
Rectangle {
    id: page
    objectName: "storyViewerPage"
    // The opening's number (its buckets and viewing user are kept in C++).
    property int request: 0
    // The software scene graph has no video node: frames are painted instead.
    readonly property bool paintsFrames: page.GraphicsInfo.api === GraphicsInfo.Software
    color: Theme.surface
    focus: true
    Accessible.role: Accessible.Dialog
    Accessible.name: "Сторис"

    Component.onCompleted: page.forceActiveFocus()

    StoryViewerViewModel {
        id: viewer
        request: page.request
        videoOutput: page.paintsFrames ? frames : video
        picker: pickSheet.picker
        onSnack: text => UiNotifier.showSnackBar(text)
        onFinished: AppRouter.pop()
    }

    Keys.onEscapePressed: viewer.close()
    Keys.onRightPressed: viewer.next()
    Keys.onLeftPressed: viewer.previous()
    Keys.onSpacePressed: viewer.next()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        // One bar per story of the author.
        RowLayout {
            objectName: "storyProgressBars"
            Layout.fillWidth: true
            spacing: 4
            Repeater {
                model: viewer.storyCount
                delegate: Rectangle {
                    id: bar
                    required property int index
                    objectName: "storyBar_" + index
                    readonly property real value: bar.index < viewer.storyIndex ? 1
                                                  : bar.index === viewer.storyIndex ? viewer.progress : 0
                    Layout.fillWidth: true
                    implicitHeight: 3
                    radius: 1.5
                    color: Theme.withOpacity(Theme.onSurface, 0.2)
                    Rectangle {
                        width: parent.width * bar.value
                        height: parent.height
                        radius: 1.5
                        color: Theme.primary
                    }
                }
            }
        }

        // The author (a tap opens the profile) and the actions.
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Item {
                id: author
                objectName: "storyAuthor"
                Layout.fillWidth: true
                implicitHeight: 44
                Accessible.role: Accessible.Button
                Accessible.name: "Профиль: " + viewer.authorName
                Accessible.onPressAction: viewer.openAuthorProfile()
                // Tab reaches it (and only the keyboard gives it the focus,
                // so the focus ring shows); Enter or Space opens the profile.
                activeFocusOnTab: true
                readonly property bool visualFocus: author.activeFocus
                Keys.onReturnPressed: viewer.openAuthorProfile()
                Keys.onEnterPressed: viewer.openAuthorProfile()
                Keys.onSpacePressed: viewer.openAuthorProfile()
                MouseArea {
                    anchors.fill: parent
                    onClicked: viewer.openAuthorProfile()
                }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    UserAvatar {
                        anchors.verticalCenter: parent.verticalCenter
                        photo: viewer.authorAvatar
                        userId: viewer.authorUserId
                        name: viewer.authorName
                        radius: 20
                        kind: 0
                        previewOnTap: false
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            objectName: "storyAuthorName"
                            textFormat: Text.PlainText
                            text: viewer.authorName
                            font: Theme.titleMedium
                            color: Theme.onSurface
                        }
                        Text {
                            objectName: "storyPosition"
                            textFormat: Text.PlainText
                            text: viewer.positionText
                            font: Theme.bodySmall
                            color: Theme.onSurfaceVariant
                        }
                    }
                }
            }
            IconButton {
                objectName: "storyViewersButton"
                visible: viewer.isOwnStory
                icon.name: "visibility"
                text: "Кто смотрел"
                onClicked: viewer.showViewers()
            }
            IconButton {
                objectName: "storyForwardButton"
                icon.name: "forward"
                text: "Переслать сторис"
                onClicked: viewer.forward()
            }
            IconButton {
                objectName: "storyCloseButton"
                icon.name: "close"
                text: "Закрыть"
                onClicked: viewer.close()
            }
        }

        // The story.
        Rectangle {
            id: body
            objectName: "storyBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 16
            clip: true
            color: Theme.surfaceContainerHigh
            // A tap moves on: Tab reaches the story too, Enter moves on as a
            // tap does (Space and the arrows work anywhere on the page).
            Accessible.role: Accessible.Button
            Accessible.name: "Сторис " + viewer.positionText
            Accessible.onPressAction: viewer.next()
            activeFocusOnTab: true
            readonly property bool visualFocus: body.activeFocus
            Keys.onReturnPressed: viewer.next()
            Keys.onEnterPressed: viewer.next()

            Text {
                objectName: "storyText"
                anchors.fill: parent
                anchors.margins: 24
                visible: viewer.kind === "text"
                textFormat: Text.PlainText
                text: viewer.text
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 24
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }

            Image {
                objectName: "storyImage"
                anchors.fill: parent
                visible: viewer.kind === "image" && viewer.imageSource !== ""
                source: viewer.imageSource
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                // Decoded at the size shown, as the thread's thumbnails are:
                // a phone photo at full size costs a hundred megabytes.
                sourceSize.width: Math.max(1, Math.ceil(width * Screen.devicePixelRatio))
                sourceSize.height: Math.max(1, Math.ceil(height * Screen.devicePixelRatio))
            }

            VideoOutput {
                id: video
                anchors.fill: parent
                visible: viewer.videoShown && !page.paintsFrames
                fillMode: VideoOutput.PreserveAspectFit
            }
            VideoFrameItem {
                id: frames
                objectName: "storyVideoFrames"
                anchors.fill: parent
                visible: viewer.videoShown && page.paintsFrames
            }

            Column {
                objectName: "storyMediaUnavailable"
                anchors.centerIn: parent
                spacing: 8
                visible: !viewer.loading && ((viewer.kind === "image" && viewer.imageSource === "")
                                             || (viewer.kind === "video" && !viewer.videoShown))
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: viewer.kind === "video" ? "videocam" : "image"
                    font.pixelSize: 52
                    color: Theme.onSurfaceVariant
                }
                Text {
                    objectName: "storyMediaUnavailableText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    textFormat: Text.PlainText
                    text: viewer.kind === "video" ? "Видео недоступно" : "Фото недоступно"
                    font: Theme.bodyLarge
                    color: Theme.onSurfaceVariant
                }
            }

            BusyIndicator {
                objectName: "storyLoading"
                anchors.centerIn: parent
                visible: viewer.loading
                running: visible
            }

            // A tap moves on, holding pauses, a downward fling closes.
            MouseArea {
                objectName: "storyTouchArea"
                anchors.fill: parent
                property real lastY: 0
                property real lastTime: 0
                property real velocity: 0
                property bool held: false
                onPressed: mouse => {
                    lastY = mouse.y
                    lastTime = Date.now()
                    velocity = 0
                    held = false
                }
                onPositionChanged: mouse => {
                    const now = Date.now()
                    const dt = Math.max(1, now - lastTime)
                    velocity = (mouse.y - lastY) * 1000 / dt
                    lastY = mouse.y
                    lastTime = now
                }
                onPressAndHold: {
                    held = true
                    viewer.hold()
                }
                onReleased: {
                    if (held)
                        viewer.release()
                    else if (Date.now() - lastTime < 120)
                        viewer.fling(velocity)
                }
                onClicked: if (!held) viewer.next()
            }
        }
    }

    PickChatSheet {
        id: pickSheet
    }

    StoryViewersSheet {
        outcome: viewer.viewersAnswer
        rows: viewer.viewers
    }
}
