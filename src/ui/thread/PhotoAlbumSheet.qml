pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// The album before it is sent: the picked photos as thumbnails, each with a
// button that takes it out, "Добавить фото" for more (the file dialog takes
// one at a time here) and "Отправить". Closing it otherwise sends nothing.
BottomSheet {
    id: sheet
    required property ChatAttachmentAlbum album
    readonly property int count: album.photos.length
    objectName: "photoAlbumSheet"
    outcome: album.answer

    Column {
        width: parent.width
        spacing: 16
        Text {
            objectName: "albumTitle"
            x: 24
            width: parent.width - 48
            textFormat: Text.PlainText
            text: "Фото (" + sheet.count + " из " + sheet.album.limit + ")"
            color: Theme.onSurface
            font: Theme.titleMedium
        }
        Flow {
            x: 24
            width: parent.width - 48
            spacing: 8
            Repeater {
                model: sheet.album.photos
                Item {
                    id: photo
                    required property albumPhotoEntry modelData
                    required property int index
                    readonly property string fileName: photo.modelData.name
                    objectName: "albumPhoto_" + index
                    width: 104
                    height: 104
                    Accessible.role: Accessible.Graphic
                    Accessible.name: fileName
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: Theme.surfaceContainerHighest
                    }
                    Icon {
                        anchors.centerIn: parent
                        visible: !photo.modelData.readable
                        name: "broken_image"
                        font.pixelSize: 32
                        color: Theme.onSurfaceVariant
                    }
                    Image {
                        objectName: "albumPickThumb_" + photo.index
                        anchors.fill: parent
                        source: photo.modelData.url
                        sourceSize.width: 208
                        sourceSize.height: 208
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        cache: false
                    }
                    IconButton {
                        objectName: "albumRemove_" + photo.index
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.margins: 4
                        compact: true
                        width: 32
                        height: 32
                        icon.name: "close"
                        text: "Убрать фото " + photo.modelData.name
                        background: Rectangle {
                            radius: width / 2
                            color: Theme.surface
                            opacity: 0.85
                        }
                        onClicked: sheet.album.removePhoto(photo.index)
                    }
                }
            }
        }
        RowLayout {
            x: 24
            width: parent.width - 48
            spacing: 8
            AppButton {
                objectName: "albumAdd"
                variant: "tonal"
                icon.name: "add"
                text: "Добавить фото"
                enabled: sheet.count < sheet.album.limit
                onClicked: sheet.album.addMore()
            }
            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "albumSend"
                icon.name: "send"
                text: "Отправить"
                enabled: sheet.count > 0
                onClicked: sheet.finish("send")
            }
        }
    }
}
