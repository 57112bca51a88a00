pragma ComponentBehavior: Bound
import QtQuick
import Qt.labs.qmlmodels
import Lumex.Thread

// The message list's delegate: one row type per ChatMessageListModel.ItemKind.
// Each row reads the roles it shows as typed required properties; what a
// row asks for (the actions sheet, a vote, a reaction) goes to the thread's
// models given here.
DelegateChooser {
    id: chooser
    required property ChatThreadViewModel thread
    required property ChatMediaController media
    required property ChatAttachmentsViewModel attachments
    required property MessageActionViewModel actions
    // A long press or right click on a message or a notice.
    signal actionsRequested(string messageId, bool isOwn, bool isSystem, int contentKind, string text,
                            date createdAt)

    role: "kind"
    DelegateChoice {
        roleValue: ChatMessageListModel.Message
        MessageBubbleRow {
            id: bubbleRow
            required property date createdAt
            width: ListView.view.width
            marked: bubbleRow.messageId === chooser.thread.reading.markedMessageId
            media: chooser.media
            // Asked of videos only: a call for every row shown costs script objects.
            videoAvailable: (bubbleRow.contentKind !== ChatMessageListModel.Video
                             && bubbleRow.contentKind !== ChatMessageListModel.VideoNote)
                            || bubbleRow.videoNotePath.trim() !== "" || chooser.media.hasReference(bubbleRow.text)
            documentDetails: bubbleRow.contentKind === ChatMessageListModel.Document
                             ? chooser.attachments.documents.documentDetails(bubbleRow.fileName, bubbleRow.text) : ""
            onLongPressed: chooser.actionsRequested(bubbleRow.messageId, bubbleRow.isOwn, false,
                                                    bubbleRow.contentKind, bubbleRow.text, bubbleRow.createdAt)
            onOpenAlbum: chooser.media.openAlbum(bubbleRow.messageId)
            onReactionTap: emoji => chooser.actions.reactionTapped(bubbleRow.messageId, emoji)
            onAddReaction: chooser.actions.addReactionTapped(bubbleRow.messageId)
            onRetryUnsent: chooser.actions.retryTapped()
            onCancelUnsent: chooser.actions.cancelTapped(bubbleRow.messageId)
            onVote: option => chooser.attachments.vote(bubbleRow.messageId, option)
            onOpenDocument: chooser.attachments.documents.openDocument(bubbleRow.messageId)
            onSaveDocument: chooser.attachments.documents.saveDocument(bubbleRow.messageId)
        }
    }
    DelegateChoice {
        roleValue: ChatMessageListModel.Call
        CallEntryRow {
            width: ListView.view.width
        }
    }
    DelegateChoice {
        roleValue: ChatMessageListModel.System
        SystemNoticeRow {
            id: noticeRow
            required property bool isOwn
            required property int contentKind
            required property date createdAt
            width: ListView.view.width
            onLongPressed: chooser.actionsRequested(noticeRow.messageId, noticeRow.isOwn, true,
                                                    noticeRow.contentKind, noticeRow.text, noticeRow.createdAt)
        }
    }
    DelegateChoice {
        roleValue: ChatMessageListModel.Pending
        PendingDecryptRow {
            width: ListView.view.width
        }
    }
}
