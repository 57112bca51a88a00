import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Media

// The camera's live picture while a photo or a video is taken. It opens
// while `outcome` is asked: "Снять" (a photo) or "Стоп" (a video, with its
// running length) answers true; "Отмена", Escape or navigation keeps nothing.
Dialog {
    id: dialog
    property PopupResult outcome
    // The capture that runs (its preview, frames and length).
    property var camera
    property bool video: true
    // A video note: the picture is a circle.
    property bool circular: false
    property bool answered: false
    // The picture fits the window's height as well as the dialog's width.
    readonly property real pictureWidth: Math.max(120, Math.min(availableWidth,
        ((parent ? parent.height : 800) - 260) * (circular ? 1 : 4 / 3)))

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(480, parent ? parent.width - 48 : 480)
    modal: true
    closePolicy: Popup.CloseOnEscape
    title: !video ? "Снять фото" : circular ? "Видеосообщение" : "Снять видео"

    onOutcomeChanged: {
        if (outcome && !visible)
            open()
        else if (!outcome && visible)
            close()
    }
    onAboutToShow: answered = false
    onOpened: if (camera) camera.setVideoSink(frames.videoSink())
    onCameraChanged: if (camera && visible) camera.setVideoSink(frames.videoSink())
    onClosed: {
        if (!answered && outcome)
            outcome.dismiss()
    }

    function clock(ms) {
        const seconds = Math.floor(ms / 1000)
        const minutes = Math.floor(seconds / 60)
        return (minutes < 10 ? "0" : "") + minutes + ":" + (seconds % 60 < 10 ? "0" : "") + seconds % 60
    }

    background: Rectangle { radius: 28; color: Theme.surfaceContainerHigh }
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 24
        bottomPadding: 0
        font: Theme.headlineSmall
        color: Theme.onSurface
    }
    contentItem: Column {
        width: dialog.availableWidth
        spacing: 12
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: dialog.pictureWidth
            height: dialog.circular ? width : width * 3 / 4
            radius: dialog.circular ? width / 2 : 16
            color: "#000000"
            VideoFrameItem {
                id: frames
                objectName: "cameraPreview"
                anchors.fill: parent
                circular: dialog.circular
            }
            Label {
                anchors.centerIn: parent
                visible: !frames.hasFrame
                textFormat: Text.PlainText
                text: "Камера включается…"
                font: Theme.bodyMedium
                color: "#FFFFFF"
            }
        }
        Row {
            visible: dialog.video
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 10
                height: 10
                radius: 5
                color: Theme.error
            }
            Label {
                objectName: "cameraClock"
                textFormat: Text.PlainText
                text: "Запись " + dialog.clock(dialog.camera ? dialog.camera.elapsedMs : 0)
                font: Theme.bodyLarge
                color: Theme.onSurface
            }
        }
    }
    footer: Row {
        layoutDirection: Qt.RightToLeft
        padding: 16
        spacing: 8
        AppButton {
            objectName: "cameraShoot"
            text: dialog.video ? "Стоп" : "Снять"
            icon.name: dialog.video ? "stop" : "photo_camera"
            enabled: frames.hasFrame
            onClicked: { dialog.answered = true; if (dialog.outcome) dialog.outcome.answer(true); dialog.close() }
        }
        AppButton {
            variant: "text"
            objectName: "cameraCancel"
            text: "Отмена"
            onClicked: dialog.close()
        }
    }

    Connections {
        target: UiNotifier
        function onPopupsDismissed() { dialog.close() }
    }
}
