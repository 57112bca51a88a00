pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.ChatList
import Lumex.Composer
import Lumex.Thread
import Lumex.Media

// The conversation screen of one chat: header, banners, the message list
// (oldest at the top) and the composer or a read-only note at the bottom.
// Everything it shows comes from ChatThreadViewModel.
Page {
    id: thread
    objectName: "chatThreadScreen"
    property string chatId
    property bool focusComposer: false
    // A message to open the thread at, marked (a search hit).
    property string focusMessageId
    property bool embedded: false
    readonly property ChatThreadViewModel viewModel: vm
    // Whether the composer bar shows at the bottom (the desktop shell's pane).
    property bool hasComposer: false
    // Speed of voice and audio playback, shown in the message sheet.
    readonly property real playbackSpeed: mediaVm.speed
    // The thread's player and the openers of its photos, videos and files.
    readonly property ChatMediaController media: mediaVm
    // Sending later: the chosen send time and the chat's scheduled count.
    readonly property ChatScheduleController schedule: scheduler
    // What the composer's attachments button opens; polls and documents in
    // the list act through it too.
    readonly property ChatAttachmentsViewModel attachments: attachVm
    signal closeRequested
    signal listPressed

    // Back or close: with the composer's smile panel open it only hides the
    // panel; the composer's model then asks to close or go back.
    function leave() {
        if (composerSlot.item) {
            (composerSlot.item as ComposerBar).controller.leaveChatOrHideSmiles();
            return;
        }
        thread.closeOrPop();
    }
    function closeOrPop() {
        if (embedded)
            closeRequested();
        else
            AppRouter.pop();
    }
    // Escape with the smile panel open hides the panel, not the chat.
    Keys.onEscapePressed: event => {
        const bar = composerSlot.item as ComposerBar
        event.accepted = bar !== null && bar.controller.smilePickerVisible
        if (event.accepted)
            bar.controller.hideSmilePicker()
    }
    // A press on the message list hides the smile panel.
    onListPressed: {
        if (composerSlot.item)
            (composerSlot.item as ComposerBar).controller.hideSmilePicker();
    }
    Connections {
        target: composerSlot.item ? (composerSlot.item as ComposerBar).controller : null
        function onCloseRequested() { thread.closeOrPop() }
        function onPopRequested() { thread.closeOrPop() }
    }
    background: Rectangle {
        color: Theme.surface
    }
    ChatThreadViewModel {
        id: vm
        chatId: thread.chatId
        title: thread.title
        embedded: thread.embedded
        focusMessageId: thread.focusMessageId
        listView: messageList
        onSnack: text => UiNotifier.showSnackBar(text)
    }

    ChatMediaController {
        id: mediaVm
        thread: vm
        onSnack: text => UiNotifier.showSnackBar(text)
    }
    Component.onDestruction: mediaVm.close()
    // Fetching an attachment to open it: nothing else can be started.
    Popup {
        objectName: "mediaOpening"
        parent: Overlay.overlay
        anchors.centerIn: parent
        visible: mediaVm.opening
        modal: true
        closePolicy: Popup.NoAutoClose
        background: Rectangle { radius: 16; color: Theme.surfaceContainerHigh }
        contentItem: BusyIndicator { running: true }
    }

    PickChatSheet {
        id: pickers
    }
    ChatScheduleController {
        id: scheduler
        chatId: thread.chatId
        picker: pickers.picker
        composer: composerSlot.item ? (composerSlot.item as ComposerBar).controller : null
        onSnack: text => UiNotifier.showSnackBar(text)
        onSheetChanged: if (sheetAnswer)
            scheduleSheet.openWith(sheetEntries)
    }

    ChatAttachmentsViewModel {
        id: attachVm
        chatId: thread.chatId
        thread: vm
        schedule: scheduler
        media: mediaVm
        onSnack: text => UiNotifier.showSnackBar(text)
        onHideSmilesRequested: if (composerSlot.item)
            (composerSlot.item as ComposerBar).controller.hideSmilePicker()
    }
    ChatAttachmentsSheet {
        attachments: attachVm
    }
    // A video or a video note being taken with the camera.
    CameraCaptureDialog {
        objectName: "threadCameraDialog"
        outcome: attachVm.recordings.cameraAnswer
        camera: attachVm.recordings.camera
        circular: attachVm.recordings.cameraTakesNote
    }
    // The composer's attachments button opens the sheet and waits while a
    // document or contact card is being sent.
    Connections {
        target: composerSlot.item as ComposerBar
        function onAttachRequested() { attachVm.open() }
    }
    // The composer's voice and video-note buttons record here.
    Connections {
        target: composerSlot
        function onLoaded() {
            const bar = composerSlot.item as ComposerBar
            bar.onVoice = () => attachVm.recordings.startVoice()
            bar.onVideoNote = () => attachVm.recordings.recordVideoNoteNow()
        }
    }
    Binding {
        target: composerSlot.item as ComposerBar
        property: "isRecording"
        value: attachVm.recordings.recording
        when: composerSlot.item !== null
    }
    Binding {
        target: composerSlot.item as ComposerBar
        property: "attachBusy"
        value: attachVm.busy
        when: composerSlot.item !== null
    }

    header: ChatThreadHeader {
        objectName: "chatThreadHeader"
        thread: vm
        embedded: thread.embedded
        // What the chat is called now: the view-model follows renames.
        title: vm.shownTitle
        avatar: vm.header.avatarText
        peerUserId: vm.header.peerUserId
        isGroupLike: vm.header.isGroupLike
        isChannel: vm.header.isChannel
        isBot: vm.header.isBot
        presenceLabel: vm.header.presenceLabel
        typing: vm.header.peerTyping
        onLeadingClicked: thread.leave()
    }

    ChatWallpaper {
        objectName: "chatWallpaper"
        anchors.fill: parent
        backgroundPath: BubbleParts.chatBackgroundPath
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ThreadBanner {
            objectName: "pinnedBanner"
            Layout.fillWidth: true
            visible: vm.pinned.text !== ""
            iconName: "push_pin"
            text: ChatThreadTexts.pinnedBanner(vm.pinned.text)
            showClose: true
            closeTooltip: "Открепить"
            onClosed: actionSheet.actions.unpinTapped()
        }
        ThreadBanner {
            objectName: "searchBanner"
            Layout.fillWidth: true
            visible: vm.search.active
            iconName: "search"
            text: vm.search.bannerText
            actionText: "Сбросить"
            onActionClicked: vm.search.query = ""
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: messageList
                objectName: "messageList"
                Accessible.role: Accessible.List
                Accessible.name: "Сообщения"
                anchors.fill: parent
                clip: true
                model: vm.messages
                // A row scrolled out is kept and shows the next message
                // scrolled in: a row made anew costs milliseconds of the
                // frame and leaves its script objects to the collector.
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                topMargin: 8
                bottomMargin: 8
                ScrollBar.vertical: ScrollBar {}
                // In the Tab chain: Up and Down move over the messages, and
                // Enter, Space, the menu key or Shift+F10 open the current
                // one's sheet, as a right click does. The list never scrolls
                // by itself to its current row (it follows the newest
                // message); the keys bring the row into view.
                activeFocusOnTab: true
                keyNavigationEnabled: false
                highlightFollowsCurrentItem: false
                // A current row was chosen for the keys (the list's own first
                // one is no choice).
                property bool movedByKeys: false
                // The keys are on the list's current row, not on a control
                // inside a bubble (a reaction, a vote), which acts on its own.
                readonly property bool keysOnRow: messageList.activeFocus
                    && (messageList.Window.activeFocusItem === messageList
                        || messageList.Window.activeFocusItem === messageList.currentItem)
                function moveCurrent(row: int) {
                    if (row < 0 || row >= messageList.count)
                        return
                    messageList.movedByKeys = true
                    messageList.currentIndex = row
                    messageList.positionViewAtIndex(row, ListView.Contain)
                }
                function currentShown(): bool {
                    const current = messageList.currentItem
                    return current !== null && current.y + current.height > messageList.contentY
                           && current.y < messageList.contentY + messageList.height
                }
                function newestShown(): int {
                    const bottom = messageList.indexAt(messageList.width / 2,
                                                       messageList.contentY + messageList.height - messageList.bottomMargin - 1)
                    return bottom >= 0 ? bottom : messageList.count - 1
                }
                // Taking the focus, the list starts at the newest row on
                // screen, unless the keys chose a row that is still shown.
                onActiveFocusChanged: {
                    if (messageList.activeFocus && messageList.count > 0
                            && !(messageList.movedByKeys && messageList.currentShown()))
                        messageList.moveCurrent(messageList.newestShown())
                }
                Keys.onUpPressed: event => {
                    event.accepted = messageList.keysOnRow
                    if (event.accepted)
                        messageList.moveCurrent(messageList.currentIndex - 1)
                }
                Keys.onDownPressed: event => {
                    event.accepted = messageList.keysOnRow
                    if (event.accepted)
                        messageList.moveCurrent(messageList.currentIndex + 1)
                }
                Keys.onPressed: event => {
                    const opens = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                                  || event.key === Qt.Key_Space || event.key === Qt.Key_Menu
                                  || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))
                    if (!opens || !messageList.keysOnRow || messageList.currentItem === null)
                        return
                    event.accepted = true;
                    (messageList.currentItem as MessageRow).longPressed();
                }
                // The current row's outline while the list has the keyboard.
                Rectangle {
                    objectName: "messageKeyRing"
                    readonly property Item row: messageList.currentItem
                    visible: messageList.keysOnRow && row !== null
                    x: 4
                    y: row ? row.y : 0
                    z: 2
                    width: messageList.width - 8
                    height: row ? row.height : 0
                    radius: 18
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.primary
                }
                delegate: MessageDelegate {
                    thread: vm
                    media: mediaVm
                    attachments: attachVm
                    actions: actionSheet.actions
                    onActionsRequested: (messageId, isOwn, isSystem, contentKind, text, createdAt) =>
                        actionSheet.openFor(messageId, isOwn, isSystem, contentKind, text, createdAt,
                                            thread.playbackSpeed)
                }
                // A press on the list tells the composer (it hides its smile panel).
                TapHandler {
                    onPressedChanged: {
                        if (pressed)
                            thread.listPressed();
                    }
                }
            }
            BusyIndicator {
                objectName: "olderLoading"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.top
                anchors.topMargin: 8
                width: 32
                height: 32
                visible: vm.loadingOlder
                running: visible
            }
            // The first page is still on its way: right after start the
            // stored messages may still be loading.
            BusyIndicator {
                objectName: "threadOpening"
                anchors.centerIn: parent
                width: 48
                height: 48
                visible: vm.initialOpenInProgress && messageList.count === 0
                running: visible
            }
        }

        ThreadBanner {
            objectName: "scheduledSendRow"
            Layout.fillWidth: true
            visible: scheduler.hasSendTime
            iconName: "schedule_send"
            text: visible ? ChatThreadTexts.scheduledSendRow(scheduler.sendAt) : ""
            showClose: true
            closeTooltip: "Отправлять сразу"
            onClosed: scheduler.clearSendTime()
        }
        ThreadBanner {
            objectName: "scheduledCountRow"
            Layout.fillWidth: true
            visible: !scheduler.hasSendTime && scheduler.scheduledCount > 0
            iconName: "inbox"
            text: ChatThreadTexts.scheduledCountRow(scheduler.scheduledCount)
            showChevron: true
            onTapped: scheduler.openScheduledList()
        }
        ThreadNote {
            objectName: "readOnlyNote"
            Layout.fillWidth: true
            readonly property string area: ChatThreadTexts.bottomAreaName(vm.header.isChannel, vm.header.canPost, vm.header.isConfirmationCodes)
            visible: area !== "composer"
            text: ChatThreadTexts.bottomNote(area)
        }
        // While a voice note is recorded its bar stands in the composer's place.
        RecordingBar {
            objectName: "recordingBar"
            Layout.fillWidth: true
            visible: attachVm.recordings.recording
            elapsedMs: attachVm.recordings.recordingElapsedMs
            sendLater: scheduler.hasSendTime
            onFinish: pickTime => attachVm.recordings.finishVoice(pickTime)
            onCancel: attachVm.recordings.cancelVoice()
        }
        Loader {
            id: composerSlot
            objectName: "composerSlot"
            Layout.fillWidth: true
            readonly property bool wanted: ChatThreadTexts.bottomAreaName(vm.header.isChannel, vm.header.canPost, vm.header.isConfirmationCodes) === "composer"
            visible: wanted && !attachVm.recordings.recording
            active: wanted && thread.hasComposer
            // The bar by its file: Qt 6.4's Loader refuses the inline
            // components of a file that binds its components, as this one does.
            Component.onCompleted: composerSlot.setSource("qrc:/qt/qml/Lumex/Composer/ComposerBar.qml", {
                chatId: thread.chatId,
                thread: thread.viewModel,
                embedded: thread.embedded,
                autofocus: thread.focusComposer,
                attachAvailable: true
            })
        }
    }

    // The schedule button's sheet while a time is chosen or items wait.
    BottomSheet {
        id: scheduleSheet
        objectName: "scheduleSheet"
        outcome: scheduler.sheetAnswer
        onOutcomeChanged: if (!outcome && visible) {
            answered = true;
            close();
        }
        property var entries: []
        readonly property Column body: scheduleSheet.contentItem as Column
        function openWith(list: var) {
            entries = list;
            scheduleEntries.forceLayout();
            scheduleSheet.body.forceLayout();
            open();
        }
        Column {
            id: scheduleEntries
            width: parent.width
            Repeater {
                model: scheduleSheet.entries
                ListRow {
                    id: scheduleEntry
                    required property messageActionEntry modelData
                    objectName: "scheduleSheet_" + scheduleEntry.modelData.value
                    iconName: scheduleEntry.modelData.icon
                    text: scheduleEntry.modelData.text
                    onClicked: scheduleSheet.finish(scheduleEntry.modelData.value)
                }
            }
        }
    }

    MessageActionSheet {
        id: actionSheet
        thread: vm
        picker: pickers.picker
        onChosen: (messageId, value) => {
            if (value === "reply")
                vm.startReply(messageId);
            else if (value === "edit")
                vm.startEdit(messageId);
            else
                actionSheet.actions.choose(messageId, value);
        }
        onSpeedToggled: mediaVm.toggleSpeed()
    }
}
