import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.ChatList
import Lumex.Composer
import Lumex.Thread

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
                    anchors.fill: parent
                    embedded: true
                    selectedChatId: shell.selectedChatId
                }
            }
            PaneSheet {
                objectName: "chatPane"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Loader {
                    id: chatPane
                    anchors.fill: parent
                    sourceComponent: shell.hasSelection ? chatView : emptyPane
                }
            }
        }
    }

    // Keyed by the chat id: another chat gets a fresh view, the same chat
    // selected again keeps the open one.
    Connections {
        target: shell
        function onSelectedChatIdChanged() {
            if (!shell.hasSelection)
                return
            // The pane may have just made the view for this chat, when it
            // switched from the empty pane: a second one would open it twice.
            const shown = chatPane.item && chatPane.item.viewModel ? chatPane.item.viewModel.chatId : ""
            if (shown === shell.selectedChatId)
                return
            chatPane.active = false
            chatPane.active = true
        }
    }

    Connections {
        target: shell
        function onSignOutAskedChanged() {
            if (shell.signOutAsked)
                signOutDialog.open()
        }
    }

    Component { id: emptyPane; DesktopEmptyPane {} }
    Component {
        id: chatView
        ChatThreadPage {
            id: threadScreen
            chatId: shell.selectedChatId
            title: shell.selectedTitle
            focusComposer: shell.selectedFocusComposer
            embedded: true
            onCloseRequested: OpenChat.clearDesktopSelection()
            composerComponent: Component {
                ComposerBar {
                    chatId: threadScreen.chatId
                    thread: threadScreen.viewModel
                    embedded: threadScreen.embedded
                    autofocus: threadScreen.focusComposer
                }
            }
        }
    }

    AppDialog {
        id: signOutDialog
        objectName: "signOutDialog"
        outcome: shell.signOutAnswer
        title: "Выйти?"
        text: "Сеанс на этом компьютере будет завершён. Локальная история чатов сохранится."
        cancelText: "Отмена"
        confirmText: "Выйти"
    }
}
