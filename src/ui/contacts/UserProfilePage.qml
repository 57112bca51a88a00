import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.Contacts

// Another user's profile: avatar, name, presence and phone, with writing to
// and calling the user and checking the contact's safety number.
Page {
    id: page
    objectName: "userProfilePage"
    property string displayName: "Пользователь"
    property string userId
    property string phone
    property string avatarUrl
    property string chatId
    title: "Профиль"
    background: Rectangle {
        color: Theme.surface
    }

    UserProfileViewModel {
        id: screenModel
        displayName: page.displayName
        userId: page.userId
        phone: page.phone
        avatarUrl: page.avatarUrl
        chatId: page.chatId
        onSnack: text => UiNotifier.showSnackBar(text)
    }

    header: PageHeader {
        backObjectName: "profileBack"
        title: page.title
        onBack: AppRouter.pop()
    }

    BusyIndicator {
        objectName: "profileLoading"
        anchors.centerIn: parent
        visible: screenModel.loading
        running: visible
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        visible: !screenModel.loading
        contentWidth: width
        contentHeight: content.implicitHeight + 64
        clip: true
        ScrollBar.vertical: ScrollBar {
        }

        ColumnLayout {
            id: content
            x: (scroller.width - width) / 2
            y: 32
            width: Math.min(scroller.width - 64, 480)
            spacing: 12

            UserAvatar {
                objectName: "profileAvatar"
                Layout.alignment: Qt.AlignHCenter
                radius: 52
                fontSize: 36
                photo: screenModel.avatarUrl
                userId: screenModel.userId
                name: screenModel.displayName
                previewOnTap: true
            }

            Text {
                objectName: "profileName"
                Layout.fillWidth: true
                Layout.topMargin: 8
                textFormat: Text.PlainText
                text: screenModel.displayName
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: Theme.headlineSmallSize
                font.weight: Font.Bold
                color: Theme.onSurface
            }

            Text {
                objectName: "profilePresence"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: screenModel.presenceLabel
                horizontalAlignment: Text.AlignHCenter
                font: Theme.bodyMedium
                color: screenModel.isOnline ? Theme.primary : Theme.onSurfaceVariant
            }

            Rectangle {
                objectName: "profilePhoneRow"
                Layout.fillWidth: true
                Layout.topMargin: 12
                visible: screenModel.phone !== ""
                implicitHeight: phoneRow.implicitHeight + 24
                radius: 18
                color: Theme.surfaceContainerLow
                RowLayout {
                    id: phoneRow
                    anchors {
                        left: parent.left
                        right: parent.right
                        verticalCenter: parent.verticalCenter
                        leftMargin: 16
                        rightMargin: 16
                    }
                    spacing: 16
                    Icon {
                        name: "call"
                        color: Theme.onSurfaceVariant
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            textFormat: Text.PlainText
                            text: "Телефон"
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                        }
                        TextEdit {
                            objectName: "profilePhone"
                            width: parent.width
                            readOnly: true
                            selectByMouse: true
                            textFormat: TextEdit.PlainText
                            text: screenModel.phone
                            font: Theme.bodyLarge
                            color: Theme.onSurface
                        }
                    }
                }
            }

            AppButton {
                objectName: "profileWrite"
                Layout.fillWidth: true
                Layout.topMargin: 12
                implicitHeight: 48
                variant: "filled"
                icon.name: "chat_bubble"
                text: "Написать"
                onClicked: screenModel.openChat()
            }

            AppButton {
                id: callButton
                objectName: "profileCall"
                Layout.fillWidth: true
                implicitHeight: 48
                variant: "outlined"
                icon.name: "call"
                busy: screenModel.calling
                text: screenModel.calling ? "Соединение…" : "Позвонить"
                enabled: !screenModel.calling
                onClicked: screenModel.startCall()
            }

            ItemDelegate {
                objectName: "profileVerify"
                Layout.fillWidth: true
                Layout.topMargin: 4
                visible: screenModel.canVerify
                leftPadding: 16
                onClicked: screenModel.openVerification()
                Accessible.name: "Проверить контакт"
                contentItem: RowLayout {
                    spacing: 16
                    Icon {
                        name: "verified_user"
                        color: Theme.onSurfaceVariant
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            textFormat: Text.PlainText
                            text: "Проверить контакт"
                            font: Theme.bodyLarge
                            color: Theme.onSurface
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: "Убедиться, что это тот человек"
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                        }
                    }
                }
            }
        }
    }
}
