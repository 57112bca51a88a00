pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtMultimedia
import Lumex.Kit
import Lumex.Media

// The chat's video player, full window over the screen that opened it: the
// picture (a circle for a video note), a top bar with the title and a close
// button, and play/pause, the seek bar, the time, mute and volume at the
// bottom. A tap on the picture shows or hides the controls; they hide by
// themselves 3 s after they were last shown while the video plays.
Rectangle {
    id: screen
    objectName: "videoPlayerPage"
    property string path
    property string title
    property bool circular: false
    readonly property bool showsControls: player.controlsVisible
    // The software scene graph has no video node: frames are painted instead.
    readonly property bool paintsFrames: screen.GraphicsInfo.api === GraphicsInfo.Software
    color: Qt.rgba(0, 0, 0, 0.92)
    opacity: 0
    focus: true
    Accessible.role: Accessible.Dialog
    Accessible.name: screen.title.trim().length > 0 ? screen.title : "Видео"

    Component.onCompleted: {
        fadeIn.start()
        screen.forceActiveFocus()
    }
    NumberAnimation {
        id: fadeIn
        target: screen
        property: "opacity"
        to: 1
        duration: 220
        easing.type: Easing.OutCubic
    }

    ChatVideoPlayerViewModel {
        id: player
        path: screen.path
        title: screen.title
        circular: screen.circular
        videoOutput: screen.paintsFrames ? frames : video
        onSnack: text => UiNotifier.showSnackBar(text)
    }

    Keys.onEscapePressed: player.close()
    Keys.onSpacePressed: {
        player.togglePlay()
        player.revealControls()
    }
    Keys.onLeftPressed: {
        player.seekBy(-5000)
        player.revealControls()
    }
    Keys.onRightPressed: {
        player.seekBy(5000)
        player.revealControls()
    }
    Keys.onUpPressed: player.volume = Math.min(1, player.volume + 0.1)
    Keys.onDownPressed: player.volume = Math.max(0, player.volume - 0.1)
    Keys.onPressed: event => {
        if (event.key === Qt.Key_M) {
            player.toggleMute()
            event.accepted = true
        }
    }

    // The whole area: a tap shows or hides the controls.
    Item {
        id: surface
        objectName: "videoSurfaceArea"
        anchors.fill: parent
        TapHandler {
            enabled: !player.failed
            onTapped: player.surfaceTapped()
        }
    }

    VideoOutput {
        id: video
        objectName: "videoSurface"
        readonly property real side: Math.min(screen.width, screen.height) * 0.7
        anchors.centerIn: parent
        width: screen.circular ? side : screen.width
        height: screen.circular ? side : screen.height
        fillMode: screen.circular ? VideoOutput.PreserveAspectCrop : VideoOutput.PreserveAspectFit
        visible: !player.failed && !screen.paintsFrames
    }
    RoundedMask {
        anchors.fill: video
        visible: screen.circular && video.visible
        radius: width / 2
        color: screen.color
    }
    VideoFrameItem {
        id: frames
        objectName: "videoFrames"
        anchors.fill: video
        visible: !player.failed && screen.paintsFrames
        circular: screen.circular
    }

    BusyIndicator {
        objectName: "videoLoading"
        anchors.centerIn: parent
        visible: player.loading
        running: visible
        opacity: 0.7
        Material.accent: "white"
    }

    ColumnLayout {
        objectName: "videoFailure"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: player.failed
        spacing: 12
        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: "videocam_off"
            font.pixelSize: 56
            color: "white"
        }
        Label {
            objectName: "videoFailureText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            text: "Не удалось воспроизвести видео"
            font: Theme.titleMedium
            color: "white"
        }
        Label {
            objectName: "videoFailureDetail"
            Layout.fillWidth: true
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            text: player.failureDetail
            font: Theme.bodyMedium
            color: Qt.rgba(1, 1, 1, 0.8)
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            AppButton {
                objectName: "videoOpenExternally"
                visible: player.canOpenExternally
                variant: "filled"
                text: "Открыть в проигрывателе"
                onClicked: player.openExternally()
            }
            AppButton {
                objectName: "videoFailureClose"
                variant: "outlined"
                text: "Закрыть"
                onClicked: player.close()
            }
        }
    }

    // The big play button, while the video stands.
    IconButton {
        objectName: "videoCentrePlay"
        anchors.centerIn: parent
        visible: !player.loading && !player.failed && !player.playing && screen.showsControls
        icon.name: "play_arrow"
        icon.color: "white"
        icon.width: 48
        text: "Воспроизвести"
        onClicked: {
            player.togglePlay()
            player.revealControls()
        }
        background: Rectangle {
            implicitWidth: 72
            implicitHeight: 72
            radius: 36
            color: Qt.rgba(0, 0, 0, 0.55)
        }
    }

    Rectangle {
        id: topBar
        objectName: "videoTopBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 72
        opacity: screen.showsControls ? 1 : 0
        enabled: screen.showsControls
        gradient: Gradient {
            GradientStop {
                position: 0
                color: Qt.rgba(0, 0, 0, 0.72)
            }
            GradientStop {
                position: 1
                color: "transparent"
            }
        }
        Behavior on opacity {
            NumberAnimation {
                duration: 220
            }
        }
        RowLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 8
            spacing: 8
            IconButton {
                objectName: "videoClose"
                icon.name: "close"
                icon.color: "white"
                text: "Закрыть"
                onClicked: player.close()
            }
            Label {
                objectName: "videoTitle"
                Layout.fillWidth: true
                visible: screen.title.trim().length > 0
                textFormat: Text.PlainText
                text: screen.title.trim()
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.titleMedium
                color: "white"
            }
        }
    }

    Rectangle {
        id: bottomBar
        objectName: "videoControls"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 72
        visible: !player.loading && !player.failed
        opacity: screen.showsControls ? 1 : 0
        enabled: screen.showsControls
        gradient: Gradient {
            GradientStop {
                position: 0
                color: "transparent"
            }
            GradientStop {
                position: 1
                color: Qt.rgba(0, 0, 0, 0.72)
            }
        }
        Behavior on opacity {
            NumberAnimation {
                duration: 220
            }
        }
        RowLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8
            spacing: 8
            IconButton {
                objectName: "videoPlayPause"
                icon.name: player.playing ? "pause" : "play_arrow"
                icon.color: "white"
                text: player.playing ? "Пауза" : "Воспроизвести"
                onClicked: {
                    player.togglePlay()
                    player.revealControls()
                }
            }
            Label {
                objectName: "videoTime"
                textFormat: Text.PlainText
                text: player.positionText
                font: Theme.bodyMedium
                color: "white"
            }
            Slider {
                id: seekBar
                objectName: "videoSeek"
                Layout.fillWidth: true
                from: 0
                to: Math.max(1, player.duration)
                value: player.position
                enabled: player.duration > 0
                Accessible.name: "Перемотка"
                onMoved: {
                    player.seek(seekBar.value)
                    player.revealControls()
                }
            }
            IconButton {
                objectName: "videoMute"
                icon.name: player.muted || player.volume === 0 ? "volume_off" : "volume_up"
                icon.color: "white"
                text: player.muted ? "Включить звук" : "Выключить звук"
                onClicked: {
                    player.toggleMute()
                    player.revealControls()
                }
            }
            Slider {
                id: volumeBar
                objectName: "videoVolume"
                Layout.preferredWidth: 96
                from: 0
                to: 1
                value: player.muted ? 0 : player.volume
                Accessible.name: "Громкость"
                onMoved: {
                    player.volume = volumeBar.value
                    player.revealControls()
                }
            }
        }
    }
}
