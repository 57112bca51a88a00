pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.Media
import Lumex.Stories

// "Новая сторис": a text, a photo or a video from a file, the period it is
// shown, and "Опубликовать" in the title bar.
Page {
    id: page
    objectName: "storyComposerPage"
    property string myUserId: "me"
    title: "Новая сторис"
    background: Rectangle {
        color: Theme.surface
    }

    StoryComposerViewModel {
        id: composer
        myUserId: page.myUserId
        onSnack: text => UiNotifier.showSnackBar(text)
        onFinished: AppRouter.pop()
        onFileAskedChanged: {
            if (fileAnswer)
                fileDialog.open()
            else
                fileDialog.close()
        }
    }

    // A photo or a video being taken with the camera.
    CameraCaptureDialog {
        objectName: "storyCameraDialog"
        outcome: composer.cameraAnswer
        camera: composer.camera
        video: composer.kind === "video"
    }

    header: PageHeader {
        backObjectName: "storyComposerBack"
        title: page.title
        endMargin: 12
        onBack: AppRouter.pop()
        AppButton {
            objectName: "storyPublish"
            variant: "text"
            text: "Опубликовать"
            busy: composer.busy
            enabled: composer.canPublish
            onClicked: composer.publish()
        }
    }

    // One segment of the type choice.
    component KindSegment: AbstractButton {
        id: segment
        property string kind
        property string iconName
        readonly property bool chosen: composer.kind === segment.kind
        Layout.fillWidth: true
        implicitHeight: 40
        checkable: false
        enabled: !composer.busy
        Accessible.role: Accessible.RadioButton
        Accessible.name: segment.text
        Accessible.checked: segment.chosen
        onClicked: composer.kind = segment.kind
        background: Rectangle {
            color: segment.chosen ? Theme.secondaryContainer : "transparent"
            border.width: 1
            border.color: Theme.outline
            radius: 20
        }
        contentItem: Item {
            implicitWidth: segmentRow.implicitWidth
            implicitHeight: segmentRow.implicitHeight
            Row {
                id: segmentRow
                anchors.centerIn: parent
                spacing: 8
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: segment.iconName
                    font.pixelSize: 18
                    color: segment.chosen ? Theme.onSecondaryContainer : Theme.onSurface
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: segment.text
                    font: Theme.labelLarge
                    color: segment.chosen ? Theme.onSecondaryContainer : Theme.onSurface
                }
            }
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 16

            RowLayout {
                objectName: "storyKindChoice"
                Layout.fillWidth: true
                spacing: 0
                KindSegment {
                    objectName: "storyKindText"
                    kind: "text"
                    iconName: "text_fields"
                    text: "Текст"
                }
                KindSegment {
                    objectName: "storyKindImage"
                    kind: "image"
                    iconName: "image"
                    text: "Фото"
                }
                KindSegment {
                    objectName: "storyKindVideo"
                    kind: "video"
                    iconName: "videocam"
                    text: "Видео"
                }
            }

            // The text of a text story (kept when the kind changes).
            Rectangle {
                Layout.fillWidth: true
                visible: composer.kind === "text"
                // Grows with the text up to six lines.
                implicitHeight: Math.min(Math.max(60, textArea.implicitHeight), 28 + 6 * textArea.font.pixelSize * 1.45)
                clip: true
                radius: 14
                color: Theme.surfaceContainerLow
                border.width: textArea.activeFocus ? 1.5 : 1
                border.color: textArea.activeFocus ? Theme.primary : Theme.outlineVariant
                TextArea {
                    id: textArea
                    objectName: "storyText"
                    anchors.fill: parent
                    placeholderText: "Текст сторис"
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    font: Theme.bodyLarge
                    color: Theme.onSurface
                    background: null
                    leftPadding: 16
                    rightPadding: 16
                    topPadding: 18
                    bottomPadding: 10
                    enabled: !composer.busy
                    text: composer.text
                    Accessible.name: "Текст сторис"
                    // Tab and Shift+Tab move the focus on; a story has no tab characters.
                    KeyNavigation.priority: KeyNavigation.BeforeItem
                    Keys.onTabPressed: event => { textArea.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason); }
                    Keys.onBacktabPressed: event => { textArea.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason); }
                    onTextChanged: if (text !== composer.text) composer.text = text
                }
            }

            // A photo or a video from a file, or taken with a camera.
            ColumnLayout {
                Layout.fillWidth: true
                visible: composer.kind !== "text"
                spacing: 8
                AppButton {
                    objectName: "storyPickGallery"
                    Layout.fillWidth: true
                    variant: "tonal"
                    icon.name: "photo_library"
                    enabled: !composer.busy
                    text: composer.kind === "video" ? "Выбрать видео из галереи" : "Выбрать фото из галереи"
                    onClicked: composer.pickFromGallery()
                }
                AppButton {
                    objectName: "storyCamera"
                    Layout.fillWidth: true
                    variant: "outlined"
                    icon.name: composer.kind === "video" ? "videocam" : "photo_camera"
                    enabled: !composer.busy
                    text: composer.kind === "video" ? "Снять видео" : "Снять фото"
                    onClicked: composer.takeWithCamera()
                }
                Text {
                    objectName: "storyNoMedia"
                    Layout.fillWidth: true
                    visible: composer.mediaPath === ""
                    textFormat: Text.PlainText
                    text: "Медиа не выбрано"
                    horizontalAlignment: Text.AlignHCenter
                    topPadding: 8
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                }
                Rectangle {
                    objectName: "storyMediaCard"
                    Layout.fillWidth: true
                    visible: composer.mediaPath !== ""
                    implicitHeight: mediaColumn.implicitHeight + 24
                    radius: 18
                    color: Theme.surfaceContainerLow
                    Column {
                        id: mediaColumn
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 8
                        Text {
                            objectName: "storyMediaName"
                            width: parent.width
                            textFormat: Text.PlainText
                            text: composer.mediaName
                            elide: Text.ElideMiddle
                            font.pixelSize: Theme.bodyLargeSize
                            font.weight: Font.DemiBold
                            color: Theme.onSurface
                        }
                        Row {
                            visible: composer.kind === "video"
                            spacing: 8
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "videocam"
                                color: Theme.primary
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                textFormat: Text.PlainText
                                text: "Видео готово к публикации"
                                font: Theme.bodyMedium
                                color: Theme.onSurfaceVariant
                            }
                        }
                        Rectangle {
                            width: parent.width
                            height: width * 9 / 16
                            visible: composer.kind === "image"
                            radius: 12
                            clip: true
                            color: Theme.surfaceContainerHigh
                            Image {
                                id: preview
                                objectName: "storyPhotoPreview"
                                anchors.fill: parent
                                source: composer.kind === "image" ? composer.mediaUrl : ""
                                fillMode: Image.PreserveAspectCrop
                                asynchronous: true
                                sourceSize.width: 960
                            }
                            Text {
                                anchors.centerIn: parent
                                visible: preview.status === Image.Error
                                textFormat: Text.PlainText
                                text: "Не удалось открыть фото"
                                font: Theme.bodyMedium
                                color: Theme.onSurfaceVariant
                            }
                        }
                    }
                }
            }

            Column {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    textFormat: Text.PlainText
                    text: "Показывать"
                    font: Theme.labelLarge
                    color: Theme.onSurfaceVariant
                }
                ComboBox {
                    objectName: "storyDuration"
                    width: parent.width
                    enabled: !composer.busy
                    model: composer.durationLabels
                    currentIndex: composer.durationIndex
                    Accessible.name: "Показывать"
                    onActivated: index => composer.durationIndex = index
                }
            }
        }
    }

    // Stands in for the gallery: one image or video file.
    AppFileDialog {
        id: fileDialog
        objectName: "storyFileDialog"
        property bool answered: false
        title: composer.filePurpose === "video" ? "Видео" : "Фото"
        nameFilters: composer.filePurpose === "video" ? ["Видео (*.mp4 *.mov *.m4v *.mkv *.webm *.avi *.MP4 *.MOV)"]
                     : ["Изображения (*.jpg *.jpeg *.png *.webp *.gif *.JPG *.JPEG *.PNG)"]
        onAccepted: if (composer.fileAnswer) composer.fileAnswer.answer(String(selectedFile))
        onRejected: if (composer.fileAnswer) composer.fileAnswer.dismiss()
    }
}
