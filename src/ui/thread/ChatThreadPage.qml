pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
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
        const bar = composerSlot.item as ComposerBar
        if (bar) {
            bar.controller.leaveChatOrHideSmiles();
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
        const bar = composerSlot.item as ComposerBar
        if (bar)
            bar.controller.hideSmilePicker();
    }
    Connections {
        target: composerSlot.item ? (composerSlot.item as ComposerBar).controller : null
        function onCloseRequested() { thread.closeOrPop() }
        function onPopRequested() { thread.closeOrPop() }
    }
    background: Rectangle {
        color: Theme.surface
    }
    // The actions sheet for a message row (the row's roles as one object).
    function openActions(row) {
        actionSheet.openFor({id: row.messageId, isOwn: row.isOwn, isSystem: row.isSystem,
                             kindName: row.messageKind, text: row.text, createdAt: row.createdAt},
                            thread.playbackSpeed)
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
        outcome: attachVm.cameraAnswer
        camera: attachVm.camera
        circular: attachVm.cameraTakesNote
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
            bar.onVoice = () => attachVm.startVoice()
            bar.onVideoNote = () => attachVm.recordVideoNoteNow()
        }
    }
    Binding {
        target: composerSlot.item as ComposerBar
        property: "isRecording"
        value: attachVm.recording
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
        title: vm.title
        avatar: vm.avatarText
        peerUserId: vm.peerUserId
        isGroupLike: vm.isGroupLike
        isChannel: vm.isChannel
        isBot: vm.isBot
        presenceLabel: vm.presenceLabel
        typing: vm.peerTyping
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
            visible: vm.pinnedText !== ""
            icon: "push_pin"
            text: ChatThreadTexts.pinnedBanner(vm.pinnedText)
            showClose: true
            closeTooltip: "Открепить"
            onClosed: actionSheet.actions.unpinTapped()
        }
        ThreadBanner {
            objectName: "searchBanner"
            Layout.fillWidth: true
            visible: vm.searchQuery.trim() !== ""
            icon: "search"
            text: vm.searchBannerText
            actionText: "Сбросить"
            onAction: vm.searchQuery = ""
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
                boundsBehavior: Flickable.StopAtBounds
                topMargin: 8
                bottomMargin: 8
                ScrollBar.vertical: ScrollBar {}
                // One delegate type per row kind; each reads the row's roles
                // as one object (rows carry many roles).
                delegate: DelegateChooser {
                    role: "kind"
                    DelegateChoice {
                        roleValue: ChatMessageListModel.Message
                        MessageBubbleRow {
                            id: bubbleRow
                            required property var model
                            width: ListView.view.width
                            messageId: model.messageId
                            daySeparator: model.showDaySeparator ? model.dayLabel : ""
                            marked: model.messageId === vm.markedMessageId
                            isOwn: model.isOwn
                            kindName: model.messageKind
                            text: model.text
                            hasReply: model.hasReply
                            replySnippet: model.replyText
                            isForwarded: model.isForwarded
                            pollQuestion: model.poll && model.poll.question ? model.poll.question : ""
                            pollOptions: model.poll && model.poll.options ? model.poll.options : []
                            sharedContact: model.contact && model.contact.phone !== undefined ? model.contact : null
                            mediaCount: model.mediaItems ? model.mediaItems.length : 0
                            media: mediaVm
                            voiceSeconds: model.voiceDurationSeconds ? model.voiceDurationSeconds : 0
                            videoAvailable: (model.videoNotePath ? model.videoNotePath.trim() !== "" : false)
                                            || mediaVm.hasReference(model.text)
                            onOpenAlbum: mediaVm.openAlbum(bubbleRow.messageId)
                            isUnsent: model.isUnsent
                            timeText: model.timeText
                            edited: model.edited
                            deliveryStatus: model.deliveryStatus
                            reactions: model.reactions ? model.reactions : []
                            onLongPressed: thread.openActions(model)
                            onReactionTap: emoji => actionSheet.actions.reactionTapped(bubbleRow.messageId, emoji)
                            onAddReaction: actionSheet.actions.addReactionTapped(bubbleRow.messageId)
                            onRetryUnsent: actionSheet.actions.retryTapped()
                            onCancelUnsent: actionSheet.actions.cancelTapped(bubbleRow.messageId)
                            // Polls and documents.
                            fileName: model.fileName ? model.fileName : ""
                            documentDetails: model.messageKind === "document" ? attachVm.documentDetails(bubbleRow.fileName, model.text) : ""
                            onVote: option => attachVm.vote(bubbleRow.messageId, option)
                            onOpenDocument: attachVm.openDocument(bubbleRow.messageId)
                            onSaveDocument: attachVm.saveDocument(bubbleRow.messageId)
                        }
                    }
                    DelegateChoice {
                        roleValue: ChatMessageListModel.Call
                        CallEntryRow {
                            required property var model
                            width: ListView.view.width
                            messageId: model.messageId
                            daySeparator: model.showDaySeparator ? model.dayLabel : ""
                            text: model.text
                            timeText: model.timeText
                            callOutgoing: model.call && model.call.isOutgoing ? true : false
                            callVideo: model.call && model.call.video ? true : false
                            callStatus: model.call && model.call.status ? model.call.status : ""
                        }
                    }
                    DelegateChoice {
                        roleValue: ChatMessageListModel.System
                        SystemNoticeRow {
                            required property var model
                            width: ListView.view.width
                            messageId: model.messageId
                            daySeparator: model.showDaySeparator ? model.dayLabel : ""
                            text: model.text
                            onLongPressed: thread.openActions(model)
                        }
                    }
                    DelegateChoice {
                        roleValue: ChatMessageListModel.Pending
                        PendingDecryptRow {
                            required property var model
                            width: ListView.view.width
                            messageId: model.messageId
                            daySeparator: model.showDaySeparator ? model.dayLabel : ""
                            isOwn: model.isOwn
                        }
                    }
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
        }

        ThreadBanner {
            objectName: "scheduledSendRow"
            Layout.fillWidth: true
            visible: scheduler.hasSendTime
            icon: "schedule_send"
            text: visible ? ChatThreadTexts.scheduledSendRow(scheduler.sendAt) : ""
            showClose: true
            closeTooltip: "Отправлять сразу"
            onClosed: scheduler.clearSendTime()
        }
        ThreadBanner {
            objectName: "scheduledCountRow"
            Layout.fillWidth: true
            visible: !scheduler.hasSendTime && scheduler.scheduledCount > 0
            icon: "inbox"
            text: ChatThreadTexts.scheduledCountRow(scheduler.scheduledCount)
            showChevron: true
            onTapped: scheduler.openScheduledList()
        }
        ThreadNote {
            objectName: "readOnlyNote"
            Layout.fillWidth: true
            readonly property string area: ChatThreadTexts.bottomAreaName(vm.isChannel, vm.canPost, vm.isConfirmationCodes)
            visible: area !== "composer"
            text: ChatThreadTexts.bottomNote(area)
        }
        // While a voice note is recorded its bar stands in the composer's place.
        RecordingBar {
            objectName: "recordingBar"
            Layout.fillWidth: true
            visible: attachVm.recording
            elapsedMs: attachVm.recordingElapsedMs
            sendLater: scheduler.hasSendTime
            onFinish: pickTime => attachVm.finishVoice(pickTime)
            onCancel: attachVm.cancelVoice()
        }
        Loader {
            id: composerSlot
            objectName: "composerSlot"
            Layout.fillWidth: true
            readonly property bool wanted: ChatThreadTexts.bottomAreaName(vm.isChannel, vm.canPost, vm.isConfirmationCodes) === "composer"
            visible: wanted && !attachVm.recording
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
        function openWith(list) {
            entries = list;
            scheduleEntries.forceLayout();
            (scheduleSheet.contentItem as Column).forceLayout();
            open();
        }
        Column {
            id: scheduleEntries
            width: parent.width
            Repeater {
                model: scheduleSheet.entries
                SheetEntry {
                    id: scheduleEntry
                    required property var modelData
                    objectName: "scheduleSheet_" + scheduleEntry.modelData.value
                    icon: scheduleEntry.modelData.icon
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
