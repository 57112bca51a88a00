import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Lumex.Kit
import Lumex.ChatList

// The chat list in its embedded form: title bar with the new-conversation
// menu, stories strip, search field and the list (sections, or search
// results). Everything it shows and does comes from ChatListViewModel.
Item {
    id: pane
    objectName: "chatsListPane"
    property bool embedded: true
    property string selectedChatId
    readonly property ChatListViewModel screen: screenModel
    // The keys of the home shell, shown as the search field's tooltip.
    readonly property string keysHelp: "Ctrl+K — поиск\n↑ ↓ — выбрать чат, Enter — открыть\n"
        + "Ctrl+↑ Ctrl+↓ — соседний чат\nEsc — закрыть чат или окно\nTab, Shift+Tab — к другому элементу"

    // The keyboard goes to the list: Up and Down move its current row, Enter opens it.
    function focusList() {
        list.forceActiveFocus(Qt.OtherFocusReason)
    }

    ChatListViewModel {
        id: screenModel
        selectedChatId: pane.selectedChatId
        onSheetChanged: if (sheetAsked)
            chatSheet.show()
        onDeleteChanged: if (deleteAsked)
            deleteDialog.show()
    }

    RowLayout {
        id: titleBar
        anchors {
            left: parent.left
            right: parent.right
            top: parent.top
        }
        height: 56
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: "Чаты"
            color: Theme.onSurface
            font.pixelSize: Theme.headlineSmallSize
            font.bold: true
        }
        IconButton {
            id: newButton
            objectName: "newConversationButton"
            icon.name: "edit"
            icon.width: 22
            text: "Новый"
            onClicked: newMenu.show()
            // The menu, the chat's sheet and the delete dialog are made the
            // first time they open, not with the list: nothing of them shows
            // before. Their components use this file's ids, which the
            // linter of Qt 6.4 counts as unqualified (as the list's below).
            // qmllint disable unqualified
            PopupOnDemand {
                id: newMenu
                sourceComponent: Component {
                    Menu {
                        y: newButton.height
                        MenuItem {
                            text: "Новый чат"
                            onTriggered: screenModel.openNewChat("direct")
                        }
                        MenuItem {
                            text: "Новая группа"
                            onTriggered: screenModel.openNewChat("group")
                        }
                        MenuItem {
                            text: "Новый канал"
                            onTriggered: screenModel.openNewChat("channel")
                        }
                    }
                }
            }
            // qmllint enable unqualified
        }
    }

    BusyIndicator {
        objectName: "chatsLoading"
        anchors.centerIn: parent
        visible: screenModel.loading && screenModel.loadError === ""
        running: visible
    }

    Column {
        objectName: "chatsLoadFailed"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        spacing: 16
        visible: screenModel.loadError !== ""
        Text {
            textFormat: Text.PlainText
            objectName: "chatsLoadError"
            width: parent.width
            text: screenModel.loadError
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
            font: Theme.bodyLarge
        }
        AppButton {
            objectName: "chatsLoadRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Повторить"
            onClicked: screenModel.retryLoad()
        }
    }

    ColumnLayout {
        anchors {
            left: parent.left
            right: parent.right
            top: titleBar.bottom
            bottom: parent.bottom
        }
        visible: !screenModel.loading
        spacing: 6

        StoriesStrip {
            Layout.fillWidth: true
            Layout.preferredHeight: 92
            model: screenModel.storyStrip
            onOwnStoryTapped: screenModel.openOwnStories()
            onBucketTapped: index => screenModel.openStoryBucket(index)
        }

        TextField {
            id: search
            objectName: "chatSearchField"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            implicitHeight: 48
            leftPadding: 44
            rightPadding: clearButton.visible ? 44 : 16
            placeholderText: "Поиск"
            placeholderTextColor: Theme.onSurfaceVariant
            color: Theme.onSurface
            font: Theme.bodyLarge
            inputMethodHints: Qt.ImhNoPredictiveText
            Accessible.name: "Поиск чатов"
            EnterKey.type: Qt.EnterKeySearch
            onTextEdited: screenModel.setQuery(text)
            hoverEnabled: true
            ToolTip.visible: hovered && !activeFocus
            ToolTip.delay: 600
            ToolTip.text: pane.keysHelp
            Keys.onDownPressed: pane.focusList()
            Keys.onUpPressed: pane.focusList()
            background: Rectangle {
                radius: 24
                color: Theme.surfaceContainerHigh
                border.width: search.activeFocus ? 1.5 : 0
                border.color: Theme.primary
            }
            Icon {
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                name: "search"
                font.pixelSize: 22
                color: Theme.onSurfaceVariant
            }
            IconButton {
                id: clearButton
                objectName: "chatSearchClear"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: screenModel.query !== ""
                icon.name: "close"
                icon.width: 20
                text: "Очистить"
                onClicked: {
                    search.clear();
                    screenModel.setQuery("");
                }
            }
        }

        ListView {
            id: list
            objectName: "chatsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: screenModel.rows
            boundsBehavior: Flickable.DragOverBounds
            Accessible.role: Accessible.List
            Accessible.name: "Список чатов"
            // In the Tab chain: Up and Down move the current row over the rows
            // that open something, Enter opens it.
            activeFocusOnTab: true
            keyNavigationEnabled: false
            highlightFollowsCurrentItem: true
            highlightMoveDuration: 0
            highlightResizeDuration: 0
            property bool movedByKeys: false
            function moveCurrent(row: int) {
                if (row < 0)
                    return
                list.currentIndex = row
                list.positionViewAtIndex(row, ListView.Contain)
            }
            onActiveFocusChanged: {
                if (list.activeFocus)
                    list.moveCurrent(screenModel.focusRow(list.movedByKeys ? list.currentIndex : -1))
            }
            Keys.onUpPressed: {
                list.movedByKeys = true
                list.moveCurrent(screenModel.stepRow(list.currentIndex, -1))
            }
            Keys.onDownPressed: {
                list.movedByKeys = true
                list.moveCurrent(screenModel.stepRow(list.currentIndex, 1))
            }
            Keys.onReturnPressed: screenModel.activateRow(list.currentIndex)
            Keys.onEnterPressed: screenModel.activateRow(list.currentIndex)
            // The list's own components use this file's ids. Qt 6.4's qmllint
            // counts those as unqualified, and binding the components (pragma
            // ComponentBehavior: Bound) stops the list making its header and
            // highlight on 6.4; so lint leaves this part alone.
            // qmllint disable unqualified
            highlight: Rectangle {
                z: 2
                radius: 18
                color: "transparent"
                border.width: 2
                border.color: Theme.primary
                visible: list.activeFocus
            }
            // Pull down past 72 px and let go: a load with the full pull.
            property bool pulled: false
            onDraggingChanged: {
                if (!dragging && pulled && !screenModel.refreshing)
                    screenModel.refresh();
                pulled = false;
            }
            onContentYChanged: if (dragging && contentY - originY < -72)
                pulled = true
            header: Item {
                width: list.width
                height: screenModel.refreshing ? 40 : 0
                BusyIndicator {
                    objectName: "chatsRefreshing"
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    visible: screenModel.refreshing
                    running: visible
                }
            }
            // One delegate type per row kind.
            delegate: DelegateChooser {
                role: "kind"
                DelegateChoice {
                    roleValue: ChatListModel.Chat
                    ChatListChatRow {
                        width: list.width
                        onOpenChat: chatId => {
                            screenModel.openChat(chatId)
                            // The keyboard stays in the list, on the opened chat.
                            list.movedByKeys = false
                            list.moveCurrent(screenModel.focusRow(-1))
                            pane.focusList()
                        }
                        onLongPressChat: chatId => screenModel.longPress(chatId)
                    }
                }
                DelegateChoice {
                    roleValue: ChatListModel.Section
                    ChatListSectionRow { width: list.width }
                }
                DelegateChoice {
                    roleValue: ChatListModel.MessagesTitle
                    ChatListSectionRow { width: list.width }
                }
                DelegateChoice {
                    roleValue: ChatListModel.Archive
                    ChatListArchiveRow {
                        width: list.width
                        onOpenArchive: screenModel.openArchive()
                    }
                }
                DelegateChoice {
                    roleValue: ChatListModel.Hit
                    ChatListHitRow {
                        width: list.width
                        onOpenHit: row => screenModel.openHit(row)
                    }
                }
                DelegateChoice {
                    roleValue: ChatListModel.Divider
                    ChatListDividerRow { width: list.width }
                }
                DelegateChoice {
                    roleValue: ChatListModel.Progress
                    ChatListProgressRow { width: list.width }
                }
                DelegateChoice {
                    roleValue: ChatListModel.EmptyText
                    ChatListTextRow { width: list.width }
                }
            }
            // qmllint enable unqualified
        }
    }

    // Desktop keys of the home shell: Ctrl+K to the search field, Ctrl+Up and
    // Ctrl+Down to the chat before or after the open one. Not while a page
    // covers the shell; modal overlays block them anyway.
    Shortcut {
        sequences: ["Ctrl+K"]
        enabled: pane.embedded && pane.visible
        onActivated: search.forceActiveFocus(Qt.ShortcutFocusReason)
    }
    Shortcut {
        sequences: ["Ctrl+Up"]
        enabled: pane.embedded && pane.visible
        onActivated: screenModel.openAdjacentChat(-1)
    }
    Shortcut {
        sequences: ["Ctrl+Down"]
        enabled: pane.embedded && pane.visible
        onActivated: screenModel.openAdjacentChat(1)
    }

    // qmllint disable unqualified
    PopupOnDemand {
        id: chatSheet
        sourceComponent: Component {
            BottomSheet {
                id: sheet
                objectName: "chatActionsSheet"
                outcome: screenModel.sheetAnswer
                Column {
                    width: parent.width
                    ListRow {
                        objectName: "sheetPin"
                        iconName: "push_pin"
                        text: screenModel.sheetPinned ? "Открепить" : "Закрепить"
                        onClicked: sheet.finish("pin")
                    }
                    ListRow {
                        objectName: "sheetMute"
                        iconName: screenModel.sheetMuted ? "volume_up" : "volume_off"
                        text: screenModel.sheetMuted ? "Включить звук" : "Без звука"
                        onClicked: sheet.finish("mute")
                    }
                    ListRow {
                        objectName: "sheetArchive"
                        iconName: "archive"
                        text: "В архив"
                        onClicked: sheet.finish("archive")
                    }
                    ListRow {
                        objectName: "sheetDelete"
                        iconName: "delete"
                        text: "Удалить чат"
                        onClicked: sheet.finish("delete")
                    }
                }
            }
        }
    }
    PopupOnDemand {
        id: deleteDialog
        sourceComponent: Component {
            AppDialog {
                objectName: "deleteChatDialog"
                outcome: screenModel.deleteAnswer
                title: "Удалить чат?"
                text: screenModel.deleteText
                cancelText: "Отмена"
                confirmText: "Удалить"
            }
        }
    }
    // qmllint enable unqualified
}
