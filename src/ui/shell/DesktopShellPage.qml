pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.ChatList
import Lumex.Thread
import Lumex.Settings

// The signed-in home: rail, chat list and the selected chat side by side.
Page {
    id: page
    objectName: "desktopHomeShell"
    background: Rectangle { color: Theme.brandBackground }

    DesktopShellViewModel { id: shell }

    // Escape from any focused view inside that does not use it itself.
    FocusScope {
        id: scope
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: (event) => {
            if (event.modifiers === Qt.NoModifier)
                event.accepted = shell.escape()
            else
                event.accepted = false
        }
        // Up and Down where no view uses them (nothing focused yet): into the chat list.
        Keys.onUpPressed: event => scope.arrowToList(event)
        Keys.onDownPressed: event => scope.arrowToList(event)
        function arrowToList(event: KeyEvent) {
            event.accepted = scope.Window.activeFocusItem === scope
            if (event.accepted)
                chatList.focusList()
        }

        RowLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 12

            DesktopRail {
                shell: shell
                Layout.preferredWidth: 84
                Layout.fillHeight: true
            }
            PaneSheet {
                objectName: "chatListPane"
                Layout.preferredWidth: 392
                Layout.fillHeight: true
                ChatListPane {
                    id: chatList
                    anchors.fill: parent
                    embedded: true
                    selectedChatId: shell.selectedChatId
                }
            }
            PaneSheet {
                objectName: "chatPane"
                Layout.fillWidth: true
                Layout.fillHeight: true
                // The panes are files of their own: Qt 6.4's Loader refuses
                // the inline components of a file that binds its components.
                Loader {
                    id: chatPane
                    anchors.fill: parent
                }
            }
        }
    }

    // Keyed by the chat id: another chat gets a fresh view, the same chat
    // selected again keeps the open one.
    function showPane() {
        if (!shell.hasSelection) {
            chatPane.setSource("DesktopEmptyPane.qml")
            return
        }
        const view = chatPane.item as DesktopChatView
        if (view && view.viewModel.chatId === shell.selectedChatId)
            return
        chatPane.active = false
        chatPane.setSource("DesktopChatView.qml", { shell: shell })
        chatPane.active = true
    }
    Component.onCompleted: page.showPane()
    Connections {
        target: shell
        function onSelectedChatIdChanged() { page.showPane() }
        function onSelectionChanged() { page.showPane() }
    }

    Connections {
        target: shell
        function onSignOutAskedChanged() {
            if (!shell.signOutAsked)
                return
            if (!page.signOutDialog)
                page.signOutDialog = signOutDialogComponent.createObject(page) as AppDialog
            page.signOutDialog.open()
        }
    }

    // The rail's account avatar: the saved accounts of this computer. The
    // sheet and the sign-out dialog are made the first time they open, not
    // with the window: nothing of them shows before. (A Loader cannot make
    // this file's bound components on Qt 6.4; the file itself makes them.)
    property AccountSwitcherSheet accountSwitcher: null
    Component {
        id: accountSwitcherComponent
        AccountSwitcherSheet {}
    }
    Connections {
        target: shell
        function onAccountSwitcherRequested() {
            if (!page.accountSwitcher)
                page.accountSwitcher = accountSwitcherComponent.createObject(page) as AccountSwitcherSheet
            page.accountSwitcher.open()
        }
    }

    property AppDialog signOutDialog: null
    Component {
        id: signOutDialogComponent
        AppDialog {
            objectName: "signOutDialog"
            outcome: shell.signOutAnswer
            title: "Выйти?"
            text: "Сеанс на этом компьютере будет завершён. Локальная история чатов сохранится."
            cancelText: "Отмена"
            confirmText: "Выйти"
        }
    }
}
