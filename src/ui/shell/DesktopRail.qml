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
        RailButton { glyph: "\ue3c9"; label: "Новый чат"; highlighted: true
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.newChat(0) }
        RailButton { glyph: "\ue7f0"; label: "Новая группа"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.newChat(1) }
        RailButton { glyph: "\uef49"; label: "Новый канал"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.newChat(2) }
        RailButton { glyph: "\ue0ba"; label: "Контакты"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.openRoute("/contacts") }
        RailButton { glyph: "\ue0b0"; label: "Звонки"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.openRoute("/call-history") }
        RailButton { glyph: "\ue149"; label: "Архив"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.openRoute("/archived-chats") }
        Item { Layout.fillHeight: true }
        RailButton { glyph: "\ue8b8"; label: "Настройки"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.openRoute("/settings") }
        RailButton { objectName: "signOutButton"; glyph: "\ue9ba"; label: "Выйти"
                     Layout.alignment: Qt.AlignHCenter; onClicked: rail.shell.signOut() }
        AbstractButton {
            objectName: "accountButton"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 44
            implicitHeight: 44
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: rail.shell.accountTooltip
            background: Rectangle { radius: 22; color: parent.hovered ? Qt.rgba(1, 1, 1, 0.10) : "transparent" }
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
        }
    }
}
