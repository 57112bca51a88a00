import QtQuick
import Lumex.Thread

// One displayed message by its kind: a call entry, a pending-decrypt
// placeholder, a system notice pill or a bubble; a day separator above it
// when it opens a calendar day.
Item {
    id: messageItem
    property string messageId
    // "call", "pendingDecrypt", "system" or "bubble".
    property string itemKind: "bubble"
    property string daySeparator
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
    property bool isUnsent: false
    property string timeText
    property bool edited: false
    property string deliveryStatus
    property var reactions: []
    property bool callOutgoing: false
    property bool callVideo: false
    property string callStatus
    signal longPressed()
    signal vote(int option)
    signal retryUnsent()
    signal cancelUnsent()
    signal reactionTap(string emoji)
    signal addReaction()
    signal openAlbum()

    implicitHeight: column.implicitHeight
    // The bubble itself, for bringing the message into view.
    readonly property Item bubble: loader.item

    Column {
        id: column
        width: messageItem.width
        DaySeparatorPill {
            visible: messageItem.daySeparator !== ""
            width: parent.width
            height: visible ? implicitHeight : 0
            text: messageItem.daySeparator
        }
        Loader {
            id: loader
            width: parent.width
            sourceComponent: messageItem.itemKind === "call" ? callEntry
                           : messageItem.itemKind === "system" ? systemNotice
                           : messageItem.itemKind === "pendingDecrypt" ? pendingBubble
                           : messageBubble
        }
    }

    Component {
        id: callEntry
        CallEntryBubble {
            objectName: "callEntry_" + messageItem.messageId
            hasCall: true
            isOutgoing: messageItem.callOutgoing
            video: messageItem.callVideo
            status: messageItem.callStatus
            text: messageItem.text
            timeText: messageItem.timeText
        }
    }
    Component {
        id: systemNotice
        SystemNoticePill {
            objectName: "notice_" + messageItem.messageId
            text: messageItem.text
            onLongPressed: messageItem.longPressed()
        }
    }
    Component {
        id: pendingBubble
        Item {
            objectName: "pending_" + messageItem.messageId
            implicitHeight: shell.implicitHeight + 4
            MessageBubbleShell {
                id: shell
                y: 2
                width: parent.width - 24
                x: 12
                isOutgoing: messageItem.isOwn
                padding: 0
                PendingDecryptBar {}
            }
        }
    }
    Component {
        id: messageBubble
        Item {
            objectName: "bubble_" + messageItem.messageId
            Accessible.role: Accessible.ListItem
            Accessible.name: messageItem.text !== "" ? messageItem.text
                           : messageItem.pollQuestion !== "" ? messageItem.pollQuestion : "Сообщение"
            Accessible.description: messageItem.timeText
            implicitHeight: shell.implicitHeight + 4
            MessageBubbleShell {
                id: shell
                y: 2
                width: parent.width - 24
                x: 12
                isOutgoing: messageItem.isOwn
                MessageBubbleContent {
                    id: content
                    maxWidth: shell.maxWidth - 2 * shell.padding
                    isOwn: messageItem.isOwn
                    kindName: messageItem.kindName
                    text: messageItem.text
                    hasReply: messageItem.hasReply
                    replySnippet: messageItem.replySnippet
                    isForwarded: messageItem.isForwarded
                    pollQuestion: messageItem.pollQuestion
                    pollOptions: messageItem.pollOptions
                    sharedContact: messageItem.sharedContact
                    mediaCount: messageItem.mediaCount
                    isUnsent: messageItem.isUnsent
                    timeText: messageItem.timeText
                    edited: messageItem.edited
                    deliveryStatus: messageItem.deliveryStatus
                    reactions: messageItem.reactions
                    onVote: option => messageItem.vote(option)
                    onRetryUnsent: messageItem.retryUnsent()
                    onCancelUnsent: messageItem.cancelUnsent()
                    onReactionTap: emoji => messageItem.reactionTap(emoji)
                    onAddReaction: messageItem.addReaction()
                    onOpenAlbum: messageItem.openAlbum()
                }
            }
            TapHandler {
                acceptedButtons: Qt.LeftButton
                onLongPressed: messageItem.longPressed()
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: messageItem.longPressed()
            }
        }
    }
}
