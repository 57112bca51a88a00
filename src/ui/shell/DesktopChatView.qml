import QtQuick
import Lumex.Shell
import Lumex.Thread

// The open chat of the home shell: its thread with the composer bar.
ChatThreadPage {
    id: view
    required property DesktopShellViewModel shell
    chatId: view.shell.selectedChatId
    title: view.shell.selectedTitle
    focusComposer: view.shell.selectedFocusComposer
    focusMessageId: view.shell.selectedFocusMessageId
    embedded: true
    hasComposer: true
    onCloseRequested: OpenChat.clearDesktopSelection()
}
