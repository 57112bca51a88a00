pragma ComponentBehavior: Bound
import QtQuick
import Lumex.Kit
import Lumex.ChatList
import Lumex.Thread

// The long-press sheet of one message. `entries` comes from
// MessageActionEntries; a chosen entry's value goes to `chosen` (and to the
// outcome when one is given). "speed" toggles playback and closes the sheet
// without an answer. `actions` carries out the entries the thread does not
// handle itself (forward, pin, react, copy, delete), for `thread`.
BottomSheet {
    id: sheet
    objectName: "messageActionSheet"
    property string messageId
    property var entries: []
    property ChatThreadViewModel thread: null
    // Asks which chat a message is forwarded to.
    property PickChatViewModel picker: null
    readonly property MessageActionViewModel actions: actionModel
    readonly property Column body: sheet.contentItem as Column
    signal chosen(string messageId, string value)
    signal speedToggled(string messageId)

    // Opens the sheet of one message; the entries follow the message's kind
    // (a ChatMessageListModel.ContentKind), owner, age and pin.
    function openFor(id: string, isOwn: bool, isSystem: bool, contentKind: int, text: string, createdAt: date,
                     playbackSpeed: real) {
        messageId = id
        entries = MessageActionEntries.entries(isOwn, isSystem, contentKind, text, createdAt, playbackSpeed,
                                               actionModel.isPinned(id))
        // Closed, the sheet is in no window and its columns would not lay the
        // new entries out: its height would stay that of the old ones.
        entryColumn.forceLayout()
        sheet.body.forceLayout()
        open()
    }

    function pick(value: string) {
        sheet.deliver(sheet.messageId, value)
    }
    function deliver(id: string, value: string) {
        if (value === "speed") {
            sheet.close()
            sheet.speedToggled(id)
            return
        }
        sheet.finish(value)
        sheet.chosen(id, value)
    }

    MessageActionViewModel {
        id: actionModel
        thread: sheet.thread
        picker: sheet.picker
        onSnack: text => UiNotifier.showSnackBar(text)
        onReactionAskedChanged: {
            if (actionModel.reactionAnswer)
                reactionPicker.openNow();
        }
    }

    // Shown in the window's overlay as this sheet is: declared inside this
    // sheet it would otherwise live in this sheet's body, which is in no
    // window until this sheet has been opened once (the add-reaction button
    // under a bubble opens it straight away).
    ReactionPickerSheet {
        id: reactionPicker
        parent: sheet.parent
        outcome: actionModel.reactionAnswer
        choices: actionModel.reactionChoices
    }

    Column {
        id: entryColumn
        width: parent.width
        Repeater {
            model: sheet.entries
            ListRow {
                id: entry
                required property messageActionEntry modelData
                objectName: "messageAction_" + entry.modelData.value
                iconName: entry.modelData.icon
                text: entry.modelData.text
                onClicked: sheet.pick(entry.modelData.value)
            }
        }
    }
}
