pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtMultimedia
import Lumex.Kit
import Lumex.Media
import Lumex.Calls

// The call screen, full window over the app: the incoming layout with
// decline and accept while it rings, else the call layout: the peer's video
// (a video call from connecting on) or the avatar with the status, the own
// camera in a small preview, and the control panel with hang-up below.
Rectangle {
    id: page
    objectName: "callScreen"
    property string peerName: "Звонок"
    property bool video: false
    // The software scene graph has no video node: frames are painted instead.
    readonly property bool paintsFrames: page.GraphicsInfo.api === GraphicsInfo.Software
    focus: true
    Accessible.role: Accessible.Dialog
    Accessible.name: call.name.length > 0 ? call.name : "Звонок"

    gradient: Gradient {
        orientation: Gradient.Vertical
        GradientStop { position: 0.0; color: Theme.callBackgroundTop }
        GradientStop { position: 0.55; color: Theme.callBackgroundMiddle }
        GradientStop { position: 1.0; color: Theme.callBackgroundBottom }
    }

    CallViewModel {
        id: call
        peerName: page.peerName
        video: page.video
    }

    // The window's back request declines a ringing call, else hangs up.
    // Escape is no back request here: a stray key must not end a call, so
    // it is taken and does nothing.
    Keys.onBackPressed: call.back()
    Keys.onEscapePressed: event => event.accepted = true

    // Snack bars float above the panel at the bottom, never over its buttons,
    // while the screen is shown.
    readonly property real panelTop: call.incoming ? incomingPanel.y : inCallPanel.y
    onPanelTopChanged: UiNotifier.bottomInset = Math.max(0, page.height - page.panelTop)
    Component.onDestruction: UiNotifier.bottomInset = 0

    Component.onCompleted: {
        UiNotifier.bottomInset = Math.max(0, page.height - page.panelTop)
        page.forceActiveFocus()
        call.setVideoSinks(page.paintsFrames ? localFrames.videoSink() : localVideo.videoSink,
                           page.paintsFrames ? remoteFrames.videoSink() : remoteVideo.videoSink)
    }

    // Soft glows drifting behind everything.
    Item {
        id: atmosphere
        anchors.fill: parent
        property real drift
        NumberAnimation on drift {
            from: 0
            to: Math.PI * 2
            duration: 10000
            loops: Animation.Infinite
        }
        Repeater {
            model: [{ "x": 0.18, "y": 0.22, "c": Theme.callAccent }, { "x": 0.82, "y": 0.3, "c": Theme.callGlow },
                    { "x": 0.5, "y": 0.85, "c": Theme.callEnd }]
            delegate: Rectangle {
                required property var modelData
                required property int index
                width: Math.min(page.width, page.height) * 0.7
                height: width
                radius: width / 2
                color: modelData.c
                opacity: 0.10
                x: page.width * modelData.x - width / 2 + Math.sin(atmosphere.drift + index * 2) * 24
                y: page.height * modelData.y - height / 2 + Math.cos(atmosphere.drift + index * 2) * 18
            }
        }
    }

    // ---- Video layout: the peer's video and the own preview ----
    Item {
        id: videoLayer
        anchors.fill: parent
        visible: call.videoLayout
        enabled: false
        VideoOutput {
            id: remoteVideo
            anchors.fill: parent
            visible: !page.paintsFrames && call.hasRemoteVideo
            fillMode: VideoOutput.PreserveAspectCrop
        }
        VideoFrameItem {
            id: remoteFrames
            objectName: "callRemoteVideo"
            anchors.fill: parent
            visible: page.paintsFrames && call.hasRemoteVideo
        }
        Rectangle {
            objectName: "callLocalPreview"
            width: 112
            height: 158
            radius: 14
            clip: true
            color: Theme.callPreviewBackground
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 12 + topOverlay.height
            anchors.rightMargin: 12
            visible: call.hasLocalVideo && call.videoEnabled
            VideoOutput {
                id: localVideo
                anchors.fill: parent
                visible: !page.paintsFrames
                fillMode: VideoOutput.PreserveAspectCrop
                transform: Scale { origin.x: localVideo.width / 2; xScale: -1 }
            }
            VideoFrameItem {
                id: localFrames
                anchors.fill: parent
                visible: page.paintsFrames
                transform: Scale { origin.x: localFrames.width / 2; xScale: -1 }
            }
        }
        Rectangle {
            id: topOverlay
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: topColumn.implicitHeight + 32
            gradient: Gradient {
                GradientStop { position: 0.0; color: Theme.withOpacity(Theme.callShade, 0.6) }
                GradientStop { position: 1.0; color: "transparent" }
            }
            ColumnLayout {
                id: topColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 16
                spacing: 6
                Text {
                    text: "LUMEX"
                    color: Theme.withOpacity(Theme.callOnDark, 0.6)
                    font.pixelSize: Theme.labelSmall.pixelSize
                    font.weight: Font.DemiBold
                    font.letterSpacing: 3
                    textFormat: Text.PlainText
                }
                Text {
                    Layout.fillWidth: true
                    text: call.name
                    color: Theme.callOnDark
                    font: Theme.titleLarge
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                }
                CallStatusChip {
                    text: call.statusText
                    iconName: "videocam"
                }
                Text {
                    Layout.fillWidth: true
                    visible: call.message.length > 0
                    text: call.message
                    color: Theme.callErrorText
                    font: Theme.bodyMedium
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }
        }
    }

    // ---- Audio layout and the ringing screen's top: avatar, name, status ----
    ColumnLayout {
        id: backdrop
        objectName: "callBackdrop"
        visible: !call.videoLayout
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: Math.max(24, page.height * 0.12)
        width: Math.min(page.width - 48, 420)
        spacing: 14
        Text {
            Layout.alignment: Qt.AlignHCenter
            visible: call.incoming
            text: "LUMEX"
            color: Theme.withOpacity(Theme.callOnDark, 0.6)
            font.pixelSize: Theme.labelSmall.pixelSize
            font.weight: Font.DemiBold
            font.letterSpacing: 3
            textFormat: Text.PlainText
        }
        CallPulseAvatar {
            Layout.alignment: Qt.AlignHCenter
            size: call.incoming ? 148 : 132
            strong: call.incoming
            photo: call.avatar
            name: call.name
        }
        Text {
            objectName: "callPeerName"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: call.name
            color: Theme.callOnDark
            font: Theme.headlineSmall
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
        CallStatusChip {
            objectName: "callStatus"
            Layout.alignment: Qt.AlignHCenter
            text: call.statusText
            iconName: call.isVideo ? "videocam" : "call"
        }
        Text {
            objectName: "callMessage"
            Layout.fillWidth: true
            visible: call.message.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: call.message
            color: Theme.callErrorText
            font: Theme.bodyMedium
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }

    // ---- Incoming: decline and accept ----
    Rectangle {
        id: incomingPanel
        objectName: "callIncomingPanel"
        visible: call.incoming
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(page.width - 32, 420)
        height: 132
        radius: 28
        color: Theme.withOpacity(Theme.callOnDark, 0.08)
        border.color: Theme.withOpacity(Theme.callOnDark, 0.12)
        RowLayout {
            anchors.centerIn: parent
            spacing: 72
            CallRoundButton {
                objectName: "callDecline"
                label: "Отклонить"
                iconName: "call_end"
                fill: Theme.callEnd
                diameter: 68
                actsOnPress: true
                onActivated: call.decline()
            }
            CallRoundButton {
                objectName: "callAccept"
                label: "Принять"
                iconName: call.isVideo ? "videocam" : "call"
                fill: Theme.callAccept
                diameter: 68
                actsOnPress: true
                onActivated: call.accept()
            }
        }
    }

    // ---- In call: the recording badge and the control panel ----
    ColumnLayout {
        id: inCallPanel
        visible: !call.incoming
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 18
        spacing: 10
        Rectangle {
            objectName: "callRecordingBadge"
            Layout.alignment: Qt.AlignHCenter
            visible: call.recording
            radius: 12
            color: Theme.callRecordingBadge
            implicitWidth: badgeText.implicitWidth + 24
            implicitHeight: badgeText.implicitHeight + 10
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: "Идёт запись · только на этом устройстве"
                color: Theme.callOnDark
                font: Theme.labelMedium
                textFormat: Text.PlainText
            }
        }
        Rectangle {
            objectName: "callControls"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(page.width - 32, 520)
            implicitHeight: controls.implicitHeight + 32
            radius: 28
            color: Theme.withOpacity(Theme.callPanel, 0.72)
            border.color: Theme.withOpacity(Theme.callOnDark, 0.10)
            ColumnLayout {
                id: controls
                anchors.fill: parent
                anchors.margins: 16
                spacing: 14
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    CallControlButton {
                        objectName: "callMute"
                        Layout.fillWidth: true
                        label: "Микрофон"
                        iconName: call.muted ? "mic_off" : "mic"
                        look: call.muted ? CallControlButton.Off : CallControlButton.Neutral
                        onActivated: call.toggleMute()
                    }
                    CallControlButton {
                        objectName: "callVideo"
                        Layout.fillWidth: true
                        visible: call.isVideo
                        label: "Видео"
                        iconName: call.videoEnabled ? "videocam" : "videocam_off"
                        look: call.videoEnabled ? CallControlButton.On : CallControlButton.Off
                        onActivated: call.toggleVideo()
                    }
                    CallControlButton {
                        objectName: "callSwitchCamera"
                        Layout.fillWidth: true
                        visible: call.isVideo
                        label: "Поворот"
                        iconName: "switch_camera"
                        look: call.videoEnabled ? CallControlButton.Neutral : CallControlButton.Dimmed
                        onActivated: call.switchCamera()
                    }
                    CallControlButton {
                        objectName: "callSpeaker"
                        Layout.fillWidth: true
                        visible: call.canChooseSpeaker
                        label: call.speakerOn ? "Динамик" : "Трубка"
                        iconName: call.speakerOn ? "volume_up" : "call"
                        look: call.speakerOn ? CallControlButton.On : CallControlButton.Neutral
                        onActivated: call.toggleSpeaker()
                    }
                    CallControlButton {
                        objectName: "callRecord"
                        Layout.fillWidth: true
                        visible: call.canRecord
                        label: call.recording ? "Стоп" : "Запись"
                        iconName: call.recording ? "stop" : "fiber_manual_record"
                        look: call.recording ? CallControlButton.Off : CallControlButton.Neutral
                        onActivated: call.toggleRecording()
                    }
                }
                CallRoundButton {
                    objectName: "callHangUp"
                    Layout.alignment: Qt.AlignHCenter
                    label: "Сброс"
                    iconName: "call_end"
                    fill: Theme.callEnd
                    diameter: 68
                    actsOnPress: true
                    onActivated: call.hangUp()
                }
            }
        }
    }
}
