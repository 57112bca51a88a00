import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Notifications

// A new message while the app is in front: a card across the top of the
// window, 12 px from the sides and 8 px below the top, fading in and sliding
// down 16 px over 220 ms. A tap opens the chat, a swipe up dismisses it.
Popup {
    id: banner
    objectName: "inAppMessageBanner"
    parent: Overlay.overlay
    z: 900
    x: 12
    y: 8
    width: parent ? parent.width - 24 : 0
    padding: 0
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    visible: InAppMessageBannerViewModel.shown
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 220; easing.type: Easing.OutCubic }
        NumberAnimation { property: "y"; from: -8; to: 8; duration: 220; easing.type: Easing.OutCubic }
    }
    exit: null

    background: Rectangle {
        radius: 16
        color: Theme.surfaceContainerHighest
        border.color: Theme.outlineVariant
    }

    contentItem: Item {
        implicitHeight: row.implicitHeight + 24
        Accessible.role: Accessible.AlertMessage
        Accessible.name: InAppMessageBannerViewModel.title + ": " + InAppMessageBannerViewModel.body

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.margins: 12
            spacing: 12
            Icon {
                name: "chat_bubble"
                color: Theme.primary
                Layout.alignment: Qt.AlignVCenter
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "bannerTitle"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: InAppMessageBannerViewModel.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.titleSmall
                    color: Theme.onSurface
                }
                Label {
                    objectName: "bannerBody"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: InAppMessageBannerViewModel.body
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                }
            }
            Icon {
                name: "chevron_right"
                color: Theme.onSurfaceVariant
                Layout.alignment: Qt.AlignVCenter
            }
        }

        TapHandler {
            onTapped: InAppMessageBannerViewModel.tap()
        }
        DragHandler {
            id: swipe
            target: null
            yAxis.enabled: true
            xAxis.enabled: false
            onActiveChanged: {
                if (!swipe.active && swipe.translation.y < -24)
                    InAppMessageBannerViewModel.dismiss()
            }
        }
    }

    Component.onCompleted: InAppMessageBannerViewModel.attach()
    Component.onDestruction: InAppMessageBannerViewModel.detach()
}
