import QtQuick
import Lumex.Kit
import Lumex.Thread

// A message in its bubble: the sender's side, the content by its kind, the
// time, delivery state and reactions.
MessageRow {
    id: row
    property bool isOwn: false
    property string kindName: "text"
    property string text
    property bool hasReply: false
    property string replySnippet
    property bool isForwarded: false
    property string pollQuestion
    property var pollOptions: []
    property var sharedContact: null
    property int mediaCount: 0
    property ChatMediaController media: null
    property int voiceSeconds: 0
    property bool videoAvailable: true
    property string fileName
    property string documentDetails
    property bool isUnsent: false
    property string timeText
    property bool edited: false
    property string deliveryStatus
    property var reactions: []
    // The message the thread was opened at (a search hit).
    property bool marked: false
    signal vote(int option)
    signal retryUnsent()
    signal cancelUnsent()
    signal reactionTap(string emoji)
    signal addReaction()
    signal openAlbum()
    signal openDocument()
    signal saveDocument()

    Item {
        objectName: "bubble_" + row.messageId
        Accessible.role: Accessible.ListItem
        Accessible.name: row.kindName === "document" ? (row.fileName !== "" ? row.fileName : "Документ")
                         : row.kindName === "voice" ? "Голосовое сообщение"
                         : row.kindName === "audio" ? (row.fileName !== "" ? row.fileName : "Аудиофайл")
                         : row.kindName === "video" ? (row.fileName !== "" ? row.fileName : "Видео")
                         : row.kindName === "videoNote" ? "Видеосообщение"
                         : row.kindName === "photoAlbum" ? "Фото (" + row.mediaCount + ")"
                         : row.text !== "" ? row.text : row.pollQuestion !== "" ? row.pollQuestion : "Сообщение"
        Accessible.description: row.timeText
        width: row.width
        implicitHeight: shell.implicitHeight + 4
        Rectangle {
            objectName: "messageMark"
            anchors.fill: parent
            visible: row.marked
            color: Theme.withOpacity(Theme.primary, 0.16)
        }
        MessageBubbleShell {
            id: shell
            y: 2
            width: parent.width - 24
            x: 12
            isOutgoing: row.isOwn
            MessageBubbleContent {
                id: content
                maxWidth: shell.maxWidth - 2 * shell.padding
                isOwn: row.isOwn
                kindName: row.kindName
                text: row.text
                hasReply: row.hasReply
                replySnippet: row.replySnippet
                isForwarded: row.isForwarded
                pollQuestion: row.pollQuestion
                pollOptions: row.pollOptions
                sharedContact: row.sharedContact
                mediaCount: row.mediaCount
                media: row.media
                messageId: row.messageId
                voiceSeconds: row.voiceSeconds
                videoAvailable: row.videoAvailable
                fileName: row.fileName
                documentDetails: row.documentDetails
                isUnsent: row.isUnsent
                timeText: row.timeText
                edited: row.edited
                deliveryStatus: row.deliveryStatus
                reactions: row.reactions
                onVote: option => row.vote(option)
                onRetryUnsent: row.retryUnsent()
                onCancelUnsent: row.cancelUnsent()
                onReactionTap: emoji => row.reactionTap(emoji)
                onAddReaction: row.addReaction()
                onOpenAlbum: row.openAlbum()
                onOpenDocument: row.openDocument()
                onSaveDocument: row.saveDocument()
            }
        }
        TapHandler {
            acceptedButtons: Qt.LeftButton
            onLongPressed: row.longPressed()
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: row.longPressed()
        }
    }
}
