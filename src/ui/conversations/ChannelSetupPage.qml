import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.Conversations

// The name and avatar of a new channel; the create button hands them back
// to the new-chat screen, which lies underneath.
Page {
    id: page
    objectName: "channelSetupPage"
    title: "Новый канал"
    property PopupResult result: null
    background: Rectangle {
        color: Theme.surface
    }

    ChannelSetupViewModel {
        id: screenModel
        result: page.result
    }

    header: PageHeader {
        title: page.title
        onBack: AppRouter.pop()
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {
        }

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 12

            UserAvatar {
                objectName: "setupAvatar"
                Layout.alignment: Qt.AlignHCenter
                photo: screenModel.avatar
                radius: 40
                name: titleField.text
                kind: 2
                previewOnTap: true
            }
            IconLabelButton {
                objectName: "setupAvatarButton"
                Layout.alignment: Qt.AlignHCenter
                variant: "text"
                iconName: "photo_library"
                text: "Аватар канала"
                onClicked: imageDialog.open()
            }
            FilledTextField {
                id: titleField
                objectName: "setupTitleField"
                Layout.fillWidth: true
                label: "Название канала"
                onTextChanged: screenModel.title = text
            }
            Text {
                objectName: "setupNote"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "В канале публиковать могут только администраторы. Подписчиков можно добавить в настройках канала."
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
            AppButton {
                objectName: "setupCreate"
                Layout.fillWidth: true
                text: "Создать канал"
                onClicked: screenModel.create()
            }
        }
    }

    AppFileDialog {
        id: imageDialog
        title: "Аватар канала"
        nameFilters: ["Изображения (*.png *.jpg *.jpeg *.webp *.bmp)"]
        onAccepted: screenModel.useImageFile(selectedFile)
    }
}
