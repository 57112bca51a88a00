import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell

// The shell's rail of actions, in the fixed brand colours.
Rectangle {
    id: rail
    objectName: "desktopRail"
    required property DesktopShellViewModel shell
    radius: 28
    color: Theme.brandRail

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 18
        anchors.bottomMargin: 18
        spacing: 10

        AppIcon { size: 42; Layout.alignment: Qt.AlignHCenter; Layout.bottomMargin: 8 }
        RailButton { icon.name: "edit"; text: "Новый чат"; highlighted: true
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.newChat(0) }
        RailButton { icon.name: "group_add"; text: "Новая группа"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.newChat(1) }
        RailButton { icon.name: "campaign"; text: "Новый канал"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.newChat(2) }
        RailButton { icon.name: "contacts"; text: "Контакты"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.openRoute("/contacts") }
        RailButton { objectName: "callHistoryButton"; icon.name: "call"; text: "Звонки"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.openRoute("/call-history") }
        RailButton { icon.name: "archive"; text: "Архив"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.openRoute("/archived-chats") }
        Item { Layout.fillHeight: true }
        RailButton { objectName: "settingsButton"; icon.name: "settings"; text: "Настройки"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.openRoute("/settings") }
        RailButton { objectName: "signOutButton"; icon.name: "logout"; text: "Выйти"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.signOut() }
        AbstractButton {
            id: accountButton
            objectName: "accountButton"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 44
            implicitHeight: 44
            hoverEnabled: true
            ToolTipHold {
                id: accountTip
                button: accountButton
            }
            ToolTip.visible: accountTip.shown
            ToolTip.text: rail.shell.accountTooltip
            Accessible.role: Accessible.Button
            Accessible.name: rail.shell.accountTooltip
            background: Rectangle { radius: 22; color: accountButton.hovered ? Qt.rgba(1, 1, 1, 0.10) : "transparent" }
            contentItem: Item {
                UserAvatar {
                    anchors.centerIn: parent
                    photo: rail.shell.accountAvatar
                    radius: 18
                    fontSize: 16
                    name: rail.shell.accountName
                    kind: 0
                    previewOnTap: false
                }
            }
            onClicked: rail.shell.openAccountSwitcher()
            Keys.onReturnPressed: accountButton.clicked()
            Keys.onEnterPressed: accountButton.clicked()
        }
    }
}
