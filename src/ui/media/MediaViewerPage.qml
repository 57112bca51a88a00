pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Lumex.Kit
import Lumex.Shell
import Lumex.Media

// The files a chat hands over, one card each: an image opens in a zoomable
// view that pages through the list's images, a video in the player, a
// document in the desktop's application; each can be saved as a copy.
Page {
    id: page
    objectName: "mediaViewerPage"
    property var paths: []
    property var names: []
    title: "Медиа"
    background: Rectangle {
        color: Theme.surface
    }

    MediaViewerViewModel {
        id: viewer
        paths: page.paths
        names: page.names
        onSnack: text => UiNotifier.showSnackBar(text)
        onViewedChanged: {
            if (viewer.viewedRow >= 0 && !imageDialog.opened)
                imageDialog.open()
            else if (viewer.viewedRow < 0 && imageDialog.visible)
                imageDialog.close()
        }
    }

    header: PageHeader {
        backObjectName: "mediaViewerBack"
        title: page.title
        titleObjectName: "mediaViewerTitle"
        onBack: AppRouter.pop()
    }

    Label {
        objectName: "mediaViewerEmpty"
        anchors.centerIn: parent
        visible: viewer.empty
        textFormat: Text.PlainText
        text: "Нет файлов"
        font: Theme.bodyLarge
        color: Theme.onSurfaceVariant
    }

    ListView {
        id: list
        objectName: "mediaViewerList"
        anchors.fill: parent
        anchors.margins: 16
        visible: !viewer.empty
        spacing: 8
        clip: true
        model: viewer.rows
        ScrollBar.vertical: ScrollBar {
        }
        delegate: ItemDelegate {
            id: card
            required property int index
            required property string name
            required property int kind
            required property bool exists
            required property string subtitle
            required property url source
            required property bool readable
            objectName: "mediaCard_" + index
            width: ListView.view.width
            height: 72
            enabled: card.exists
            Accessible.name: card.name
            onClicked: viewer.open(card.index)
            background: Rectangle {
                id: cardFace
                radius: 12
                color: card.hovered ? Theme.surfaceContainerHigh : Theme.surfaceContainerLow
            }
            contentItem: RowLayout {
                spacing: 12
                Item {
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: Theme.surfaceContainerHighest
                        visible: !thumbnail.visible
                        Icon {
                            objectName: "mediaCardIcon_" + card.index
                            anchors.centerIn: parent
                            name: card.kind === MediaViewerListModel.Image ? "broken_image"
                                : card.kind === MediaViewerListModel.Video ? "play_arrow" : "file"
                            color: Theme.onSurfaceVariant
                        }
                    }
                    Image {
                        id: thumbnail
                        objectName: "mediaCardThumbnail_" + card.index
                        anchors.fill: parent
                        visible: card.readable && thumbnail.status !== Image.Error
                        source: card.readable ? card.source : ""
                        asynchronous: true
                        fillMode: Image.PreserveAspectCrop
                        sourceSize.width: Math.ceil(44 * Screen.devicePixelRatio)
                        sourceSize.height: Math.ceil(44 * Screen.devicePixelRatio)
                        smooth: true
                    }
                    RoundedMask {
                        anchors.fill: parent
                        visible: thumbnail.visible
                        radius: 8
                        color: cardFace.color
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "mediaCardName_" + card.index
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: card.name
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font: Theme.bodyLarge
                        color: Theme.onSurface
                    }
                    Label {
                        objectName: "mediaCardSubtitle_" + card.index
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: card.subtitle
                        font: Theme.bodySmall
                        color: card.exists ? Theme.onSurfaceVariant : Theme.error
                    }
                }
                IconButton {
                    objectName: "mediaCardSave_" + card.index
                    icon.name: "download"
                    text: "Сохранить как"
                    enabled: card.exists
                    onClicked: viewer.saveAs(card.index)
                }
                IconButton {
                    objectName: "mediaCardOpen_" + card.index
                    icon.name: "open_in_new"
                    text: "Открыть"
                    enabled: card.exists
                    onClicked: viewer.open(card.index)
                }
            }
        }
    }

    // The picture of one image row, paged through the list's images.
    Popup {
        id: imageDialog
        objectName: "mediaImageDialog"
        parent: Overlay.overlay
        x: 0
        y: 0
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        modal: true
        focus: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        onClosed: viewer.closeImage()
        background: Rectangle {
            color: Qt.rgba(0, 0, 0, 0.92)
        }
        contentItem: FocusScope {
            focus: true
            Keys.onLeftPressed: viewer.showPreviousImage()
            Keys.onRightPressed: viewer.showNextImage()
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) {
                    zoomView.zoomIn()
                    event.accepted = true
                } else if (event.key === Qt.Key_Minus) {
                    zoomView.zoomOut()
                    event.accepted = true
                } else if (event.key === Qt.Key_0) {
                    zoomView.resetZoom()
                    event.accepted = true
                }
            }

            ZoomableImage {
                id: zoomView
                objectName: "mediaZoomView"
                anchors.fill: parent
                anchors.topMargin: 64
                anchors.bottomMargin: 24
                anchors.leftMargin: 72
                anchors.rightMargin: 72
                visible: !viewer.viewedMissing && !viewer.viewedUnreadable
                source: zoomView.visible ? viewer.viewedSource : ""
                onOutsideTapped: imageDialog.close()
            }

            BusyIndicator {
                anchors.centerIn: parent
                visible: zoomView.visible && zoomView.loading
                running: visible
            }

            Label {
                objectName: "mediaImageProblem"
                anchors.centerIn: parent
                visible: viewer.viewedMissing || viewer.viewedUnreadable || zoomView.failed
                textFormat: Text.PlainText
                text: viewer.viewedMissing ? "Файл не найден на устройстве" : "Не удалось показать изображение"
                font: Theme.bodyLarge
                color: "white"
            }

            RowLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 12
                spacing: 8
                Label {
                    objectName: "mediaImageName"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: viewer.viewedName
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font: Theme.titleMedium
                    color: "white"
                }
                Label {
                    objectName: "mediaImagePosition"
                    visible: text.length > 0
                    textFormat: Text.PlainText
                    text: viewer.viewedPosition
                    font: Theme.bodyMedium
                    color: Qt.rgba(1, 1, 1, 0.8)
                }
                // Saving where people look for it: on the picture itself.
                IconButton {
                    objectName: "mediaImageSave"
                    focusPolicy: Qt.NoFocus
                    icon.name: "download"
                    icon.color: "white"
                    text: "Сохранить как"
                    enabled: !viewer.viewedMissing && !viewer.saveCopy.answer
                    onClicked: viewer.saveAs(viewer.viewedRow)
                }
                IconButton {
                    objectName: "mediaImageZoomOut"
                    focusPolicy: Qt.NoFocus
                    icon.name: "zoom_out"
                    icon.color: "white"
                    text: "Уменьшить"
                    enabled: zoomView.ready && zoomView.zoom > 1
                    onClicked: zoomView.zoomOut()
                }
                IconButton {
                    objectName: "mediaImageZoomIn"
                    focusPolicy: Qt.NoFocus
                    icon.name: "zoom_in"
                    icon.color: "white"
                    text: "Увеличить"
                    enabled: zoomView.ready && zoomView.zoom < zoomView.maxZoom
                    onClicked: zoomView.zoomIn()
                }
                IconButton {
                    objectName: "mediaImageClose"
                    focusPolicy: Qt.NoFocus
                    icon.name: "close"
                    icon.color: "white"
                    text: "Закрыть"
                    onClicked: imageDialog.close()
                }
            }

            IconButton {
                objectName: "mediaImagePrevious"
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                visible: viewer.hasPreviousImage
                icon.name: "chevron_left"
                icon.color: "white"
                icon.width: 32
                focusPolicy: Qt.NoFocus
                text: "Предыдущее"
                onClicked: viewer.showPreviousImage()
                background: Rectangle {
                    implicitWidth: 48
                    implicitHeight: 48
                    radius: 24
                    color: Qt.rgba(1, 1, 1, 0.16)
                }
            }
            IconButton {
                objectName: "mediaImageNext"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                visible: viewer.hasNextImage
                icon.name: "chevron_right"
                icon.color: "white"
                icon.width: 32
                focusPolicy: Qt.NoFocus
                text: "Следующее"
                onClicked: viewer.showNextImage()
                background: Rectangle {
                    implicitWidth: 48
                    implicitHeight: 48
                    radius: 24
                    color: Qt.rgba(1, 1, 1, 0.16)
                }
            }
        }
    }

    SaveCopyDialog {
        objectName: "mediaSaveDialog"
        flow: viewer.saveCopy
    }
}
