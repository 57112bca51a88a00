import QtQuick
import Lumex.Kit
import Lumex.Thread

// The long-press sheet of one message. `entries` comes from
// MessageActionEntries; a chosen entry's value goes to `chosen` (and to the
// outcome when one is given). "speed" toggles playback and closes the sheet
// without an answer.
BottomSheet {
    id: sheet
    objectName: "messageActionSheet"
    property string messageId
    property var entries: []
    signal chosen(string messageId, string value)
    signal speedToggled(string messageId)

    // Opens the sheet of one message; the entries follow the message's kind, owner and age.
    function openFor(message, playbackSpeed) {
        messageId = message.id
        entries = MessageActionEntries.entries(message.isOwn, message.isSystem, message.kindName,
                                               message.text, message.createdAt, playbackSpeed)
        // Closed, the sheet is in no window and its columns would not lay the
        // new entries out: its height would stay that of the old ones.
        entryColumn.forceLayout()
        contentItem.forceLayout()
        open()
    }

    Column {
        id: entryColumn
        width: parent.width
        Repeater {
            model: sheet.entries
            SheetEntry {
                required property var modelData
                objectName: "messageAction_" + modelData.value
                icon: modelData.icon
                text: modelData.text
                onClicked: {
                    const id = sheet.messageId
                    if (modelData.value === "speed") {
                        sheet.close()
                        sheet.speedToggled(id)
                        return
                    }
                    sheet.finish(modelData.value)
                    sheet.chosen(id, modelData.value)
                }
            }
        }
    }
}
