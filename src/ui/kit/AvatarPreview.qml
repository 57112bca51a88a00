import QtQuick
import QtQuick.Controls
import Lumex.Kit

// The enlarged avatar on a dark veil; a tap anywhere closes it.
Popup {
    id: preview
    property string photo
    property var name
    property var userId

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // Escape closes the preview and goes no further.
    focus: true
    visible: true
    leftMargin: 32
    rightMargin: 32
    topMargin: 48
    bottomMargin: 48
    background: null
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.54) }
    onClosed: destroy()

    readonly property string shownName: name ? String(name).trim() : ""

    contentItem: Column {
        spacing: 16
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            visible: preview.shownName !== ""
            text: preview.shownName
            color: "white"
            font.pixelSize: Theme.titleMediumSize
            font.weight: Font.DemiBold
        }
        UserAvatar {
            anchors.horizontalCenter: parent.horizontalCenter
            photo: preview.photo
            userId: preview.userId
            name: preview.name
            radius: 120
            fontSize: 72
            kind: 0
            previewOnTap: false
        }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Нажмите, чтобы закрыть"
            color: Qt.rgba(1, 1, 1, 0.7)
            font: Theme.bodySmall
        }
        TapHandler { onTapped: preview.close() }
    }
    TapHandler { onTapped: preview.close() }
}
