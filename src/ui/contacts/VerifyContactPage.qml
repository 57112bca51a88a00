import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.Contacts

// The safety number of a one-to-one chat, as digit groups to read aloud and
// as a QR code to scan, with the peer's verification state and the button
// that records that the numbers match.
Page {
    id: page
    objectName: "verifyContactPage"
    property string peerName: "Контакт"
    property string peerUserId
    title: page.peerName
    background: Rectangle {
        color: Theme.surface
    }

    VerifyContactViewModel {
        id: screenModel
        peerName: page.peerName
        peerUserId: page.peerUserId
        onSnack: text => UiNotifier.showSnackBar(text)
    }

    header: PageHeader {
        backObjectName: "verifyBack"
        title: page.title
        titleObjectName: "verifyTitle"
        endMargin: 4
        onBack: AppRouter.pop()
        IconButton {
            id: menuButton
            objectName: "verifyMenuButton"
            icon.name: "more_vert"
            icon.width: 22
            text: "Меню"
            onClicked: menu.open()
            Menu {
                id: menu
                y: menuButton.height
                MenuItem {
                    id: refreshItem
                    objectName: "verifyRefresh"
                    text: "Обновить код"
                    enabled: !screenModel.loading
                    onTriggered: screenModel.refresh()
                    contentItem: Row {
                        spacing: 12
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "refresh"
                            font.pixelSize: 20
                            color: Theme.onSurfaceVariant
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: refreshItem.text
                            font: Theme.bodyLarge
                            color: Theme.onSurface
                        }
                    }
                }
            }
        }
    }

    BusyIndicator {
        objectName: "verifyLoading"
        anchors.centerIn: parent
        visible: screenModel.body === VerifyContactViewModel.Loading
        running: visible
    }

    Text {
        objectName: "verifyUnavailable"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: screenModel.body === VerifyContactViewModel.Unavailable
        textFormat: Text.PlainText
        text: "Проверка контакта недоступна для этого чата"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font: Theme.bodyLarge
        color: Theme.onSurfaceVariant
    }

    Column {
        objectName: "verifyError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: screenModel.body === VerifyContactViewModel.Error
        spacing: 16
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "shield"
            font.pixelSize: 64
            color: Theme.outline
        }
        Text {
            objectName: "verifyErrorText"
            width: parent.width
            textFormat: Text.PlainText
            text: screenModel.errorText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: Theme.bodyLarge
            color: Theme.onSurface
        }
        AppButton {
            objectName: "verifyRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            variant: "filled"
            icon.name: "refresh"
            text: "Повторить"
            onClicked: screenModel.refresh()
        }
    }

    Flickable {
        id: scroller
        objectName: "verifyBody"
        anchors.fill: parent
        visible: screenModel.body === VerifyContactViewModel.Verification
        contentWidth: width
        contentHeight: body.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {
        }

        ColumnLayout {
            id: body
            x: (scroller.width - width) / 2
            y: 24
            width: Math.min(scroller.width - 48, 560)
            spacing: 20

            RowLayout {
                id: statusRow
                objectName: "verifyStatus"
                spacing: 10
                readonly property color tint: screenModel.status === VerifyContactViewModel.Unverified ? Theme.onSurfaceVariant : screenModel.statusColor
                Icon {
                    objectName: "verifyStatusIcon"
                    name: screenModel.statusIcon
                    font.pixelSize: 26
                    color: statusRow.tint
                }
                Text {
                    objectName: "verifyStatusText"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: screenModel.statusText
                    wrapMode: Text.Wrap
                    font: Theme.titleMedium
                    color: statusRow.tint
                }
            }

            Text {
                objectName: "verifyInstruction"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: screenModel.instruction
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: Theme.onSurface
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: groupsText.implicitHeight + 40
                radius: 18
                color: Theme.surfaceContainerLow
                border.width: 1
                border.color: Theme.outlineVariant
                TextEdit {
                    id: groupsText
                    objectName: "verifyGroups"
                    anchors.centerIn: parent
                    width: parent.width - 32
                    readOnly: true
                    selectByMouse: true
                    persistentSelection: true
                    textFormat: TextEdit.PlainText
                    text: screenModel.groupsText
                    horizontalAlignment: TextEdit.AlignHCenter
                    font.pixelSize: Theme.headlineSmallSize
                    font.letterSpacing: 4
                    color: Theme.onSurface
                    selectionColor: Theme.primaryContainer
                    selectedTextColor: Theme.onPrimaryContainer
                }
            }

            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: "Или отсканируйте QR-код"
                font: Theme.titleSmall
                color: Theme.onSurfaceVariant
            }

            Item {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: qrBox.width + 8
                implicitHeight: qrBox.height + 8
                // A faint shadow under the white box.
                Rectangle {
                    x: qrBox.x + 1
                    y: qrBox.y + 3
                    width: qrBox.width
                    height: qrBox.height
                    radius: qrBox.radius
                    color: "#000000"
                    opacity: 0.08
                }
                Rectangle {
                    id: qrBox
                    x: 4
                    width: 232
                    height: 232
                    radius: 16
                    color: "white"
                    border.width: 1
                    border.color: Qt.rgba(0, 0, 0, 0.06)
                    QrCode {
                        objectName: "verifyQr"
                        x: 16
                        y: 16
                        width: 200
                        height: 200
                        margin: 10
                        text: screenModel.qrPayload
                    }
                }
            }

            AbstractButton {
                id: confirmButton
                objectName: "verifyConfirm"
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: 56
                visible: screenModel.showConfirm
                // While the confirmation is stored the button has no action.
                onClicked: if (!screenModel.saving)
                    screenModel.confirm()
                Accessible.role: Accessible.Button
                Accessible.name: "Код совпал — доверяю контакту"
                background: Item {
                    Rectangle {
                        anchors.fill: parent
                        anchors.topMargin: 4
                        radius: 18
                        color: Theme.primary
                        opacity: 0.18
                    }
                    Rectangle {
                        anchors {
                            fill: parent
                            bottomMargin: 2
                        }
                        radius: 18
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop {
                                position: 0
                                color: Theme.primary
                            }
                            GradientStop {
                                position: 1
                                color: Qt.tint(Theme.primary, Qt.rgba(Theme.tertiary.r, Theme.tertiary.g, Theme.tertiary.b, 0.35))
                            }
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: parent.radius
                            color: Theme.onPrimary
                            opacity: confirmButton.pressed ? 0.12 : (confirmButton.hovered ? 0.08 : 0)
                        }
                    }
                }
                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: 10
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: !screenModel.saving
                            name: "verified"
                            font.pixelSize: 26
                            color: Theme.onPrimary
                        }
                        BusyIndicator {
                            objectName: "verifySaving"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: screenModel.saving
                            running: visible
                            implicitWidth: 22
                            implicitHeight: 22
                            padding: 0
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: "Код совпал — доверяю контакту"
                            font.pixelSize: Theme.titleMediumSize
                            font.weight: Font.DemiBold
                            color: Theme.onPrimary
                        }
                    }
                }
            }

            Text {
                objectName: "verifyKeyChangedWarning"
                Layout.fillWidth: true
                visible: screenModel.showKeyChangedWarning
                textFormat: Text.PlainText
                text: "У собеседника сменилось устройство или переустановлено приложение. Сверьте код ещё раз, прежде чем продолжать переписку."
                wrapMode: Text.Wrap
                font: Theme.bodySmall
                color: screenModel.warningColor
            }
        }
    }
}
