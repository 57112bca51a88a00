pragma ComponentBehavior: Bound
import QtQuick
import Lumex.Kit
import Lumex.Thread

// A message in its bubble: the sender's side, the content by its kind, the
// time, delivery state and reactions. Its required properties are the list
// model's roles of the same names.
MessageRow {
    id: row
    required property bool isOwn
    required property int contentKind
    required property string text
    required property bool hasReply
    required property string replyText
    required property bool isForwarded
    required property string pollQuestion
    required property var pollOptions
    required property string contactPhone
    required property string contactName
    required property string contactUserId
    required property string contactAvatar
    required property int mediaCount
    required property int voiceDurationSeconds
    required property string videoNotePath
    required property string fileName
    required property bool isUnsent
    required property string timeText
    required property bool edited
    required property string deliveryStatus
    required property var reactions
    required property string bubbleName
    property ChatMediaController media: null
    property bool videoAvailable: true
    property string documentDetails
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
        objectName: row.pooled ? "" : "bubble_" + row.messageId
        Accessible.role: Accessible.ListItem
        Accessible.name: row.bubbleName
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
                maxWidth: shell.maxWidth - 2 * shell.padding
                isOwn: row.isOwn
                contentKind: row.contentKind
                // Only a text bubble shows it: the other kinds' bodies are not
                // copied into the bubble's own string again for every row.
                text: row.contentKind === ChatMessageListModel.Text ? row.text : ""
                hasReply: row.hasReply
                replySnippet: row.replyText
                isForwarded: row.isForwarded
                pollQuestion: row.pollQuestion
                pollOptions: row.pollOptions
                contactPhone: row.contactPhone
                contactName: row.contactName
                contactUserId: row.contactUserId
                contactAvatar: row.contactAvatar
                mediaCount: row.mediaCount
                media: row.media
                messageId: row.messageId
                voiceSeconds: row.voiceDurationSeconds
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
        // The menu key or Shift+F10 on a control inside the bubble (a vote,
        // a reaction) opens the message's sheet too.
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                event.accepted = true
                row.longPressed()
            }
        }
    }
}
