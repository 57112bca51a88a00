import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Auth

// Which permissions the app uses; asks for them once the page is shown.
Page {
    id: screen
    objectName: "permissionsOnboardingScreen"
    background: Rectangle { color: Theme.surface }

    PermissionsOnboardingViewModel { id: onboarding }
    Component.onCompleted: onboarding.start()

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ColumnLayout {
            id: column
            width: Math.min(520, parent.width - 48)
            x: (parent.width - width) / 2
            y: 24
            spacing: 16
            AppIcon { size: 72; Layout.alignment: Qt.AlignHCenter }
            Label {
                textFormat: Text.PlainText
                text: "Доступ к функциям"
                font.pixelSize: Theme.headlineSmallSize
                font.bold: true
                color: Theme.onSurface
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                textFormat: Text.PlainText
                text: "Для работы приложения нужны разрешения. Разрешите все запросы — потом их можно отключить в настройках."
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                Layout.fillWidth: true
            }
            Column {
                spacing: 10
                Layout.fillWidth: true
                Repeater {
                    model: onboarding.descriptions
                    delegate: Rectangle {
                        id: permissionRow
                        required property var modelData
                        width: parent.width
                        height: 64
                        radius: 16
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.outlineVariant
                        Row {
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 12
                            Rectangle {
                                width: 40
                                height: 40
                                radius: 20
                                color: Theme.primaryContainer
                                Text {
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    text: permissionRow.modelData.icon
                                    font.pixelSize: 20
                                }
                            }
                            Column {
                                anchors.verticalCenter: parent.verticalCenter
                                Label {
                                    textFormat: Text.PlainText
                                    text: permissionRow.modelData.title
                                    font.pixelSize: Theme.titleSmallSize
                                    font.bold: true
                                    color: Theme.onSurface
                                }
                                Label {
                                    textFormat: Text.PlainText
                                    text: permissionRow.modelData.description
                                    font: Theme.bodySmall
                                    color: Theme.onSurfaceVariant
                                }
                            }
                        }
                    }
                }
            }
            BusyIndicator {
                visible: onboarding.busy
                running: visible
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                textFormat: Text.PlainText
                objectName: "onboardingStatus"
                text: onboarding.statusText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font: Theme.bodyMedium
                color: onboarding.busy ? Theme.onSurfaceVariant : Theme.error
                Layout.fillWidth: true
            }
            AppButton {
                objectName: "onboardingRetry"
                visible: !onboarding.busy
                text: "Повторить"
                Layout.alignment: Qt.AlignHCenter
                onClicked: onboarding.retry()
            }
            AppButton {
                variant: "text"
                objectName: "onboardingSkip"
                visible: !onboarding.busy
                text: "Продолжить без всех разрешений"
                Layout.alignment: Qt.AlignHCenter
                onClicked: onboarding.skip()
            }
        }
    }
}
