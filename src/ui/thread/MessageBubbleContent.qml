pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// What an ordinary message shows inside its bubble, top to bottom: reply
// quote, "Переслано", poll, contact card, text, photo album, document,
// unsent row and the footer. Width follows the content, at most `maxWidth`.
Column {
    id: content
    property real maxWidth: 460
    property bool isOwn: false
    // The kind's own name: "text", "poll", "contact", "photoAlbum", …
    property string kindName: "text"
    property string text
    property bool hasReply: false
    property string replySnippet
    property bool isForwarded: false
    property string pollQuestion
    // [{text, votes}] in option order; empty without a poll.
    property var pollOptions: []
    property var sharedContact: null
    property int mediaCount: 0
    // Media parts: the thread's player and openers, the message's id, a
    // voice note's stored length and whether a video has a reference.
    property ChatMediaController media: null
    property string messageId
    property int voiceSeconds: 0
    property bool videoAvailable: true
    // A document: its file name and the type and size line under it.
    property string fileName
    property string documentDetails
    property bool isUnsent: false
    property string timeText
    property bool edited: false
    property string deliveryStatus
    property var reactions: []
    // Slot for the media parts of video, document, audio, voice and video notes.
    property alias mediaSlot: mediaHolder.data
    signal vote(int option)
    signal retryUnsent()
    signal cancelUnsent()
    signal reactionTap(string emoji)
    signal addReaction()
    signal openAlbum()
    signal openDocument()
    signal saveDocument()

    spacing: 4
    readonly property real naturalWidth: Math.max(footer.implicitWidth, bodyText.visible ? bodyText.width : 0,
                                                  forwarded.visible ? forwarded.implicitWidth : 0,
                                                  replyQuote.visible ? replyLabel.implicitWidth + 19 : 0,
                                                  pollColumn.visible ? 260 : 0,
                                                  contactCard.visible ? contactCard.implicitWidth : 0,
                                                  albumButton.visible ? albumButton.implicitWidth : 0,
                                                  documentTile.visible ? documentTile.implicitWidth : 0,
                                                  albumThumbs.visible ? albumThumbs.implicitWidth : 0,
                                                  audioRow.visible ? audioRow.width : 0,
                                                  videoPreview.visible ? videoPreview.implicitWidth : 0,
                                                  unsentRow.visible ? unsentRow.implicitWidth : 0,
                                                  mediaHolder.childrenRect.width)
    width: Math.min(maxWidth, naturalWidth)

    Item {
        visible: content.hasReply
        width: content.width
        height: visible ? replyQuote.height + 8 : 0
        Rectangle {
            id: replyQuote
            objectName: "replyQuote"
            width: parent.width
            height: replyLabel.implicitHeight + 12
            color: Theme.withOpacity(Theme.surfaceContainerHighest, 0.55)
            radius: 4
            Rectangle { width: 3; height: parent.height; color: Theme.primary }
            Text {
                id: replyLabel
                textFormat: Text.PlainText
                x: 11
                y: 6
                width: parent.width - 19
                text: content.replySnippet.trim() !== "" ? content.replySnippet : "Сообщение"
                color: Theme.onSurfaceVariant
                font: Theme.bodySmall
                maximumLineCount: 3
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
        }
    }
    Text {
        id: forwarded
        textFormat: Text.PlainText
        objectName: "forwardedMark"
        visible: content.isForwarded
        text: "Переслано"
        color: Theme.onSurfaceVariant
        font.pixelSize: Theme.bodySmallSize
        font.italic: true
    }
    Column {
        id: pollColumn
        objectName: "pollView"
        visible: content.kindName === "poll" && content.pollOptions.length > 0
        width: content.width
        spacing: 6
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: content.pollQuestion
            wrapMode: Text.Wrap
            color: Theme.onSurface
            font: Theme.titleSmall
        }
        Repeater {
            model: pollColumn.visible ? content.pollOptions : []
            AppButton {
                variant: "outlined"
                required property var modelData
                required property int index
                objectName: "pollOption_" + index
                width: pollColumn.width
                text: modelData.text + "  (" + modelData.votes + ")"
                onClicked: content.vote(index)
            }
        }
    }
    ContactMessageCard {
        id: contactCard
        visible: content.kindName === "contact" && content.sharedContact !== null
        width: Math.min(implicitWidth, content.maxWidth)
        phone: content.sharedContact ? content.sharedContact.phone || "" : ""
        name: content.sharedContact ? content.sharedContact.name || "" : ""
        userId: content.sharedContact ? content.sharedContact.userId || "" : ""
        avatar: content.sharedContact ? content.sharedContact.avatar || "" : ""
    }
    SmileText {
        id: bodyText
        objectName: "messageText"
        visible: content.kindName === "text"
        // Short texts make narrow bubbles; a text with smiles takes the full width.
        // A hidden text (polls, cards, documents) takes no width and asks no layout.
        width: !visible ? 0 : hasSmiles ? content.maxWidth : Math.min(implicitWidth, content.maxWidth)
        text: content.text
        color: Theme.onSurface
        font.pixelSize: 18
        font.weight: Font.Medium
    }
    AlbumThumbnails {
        id: albumThumbs
        readonly property bool album: content.kindName === "photoAlbum" && content.media !== null
        sources: album && content.media.thumbnailRevision >= 0 ? content.media.thumbnailUrls(content.messageId) : []
        visible: album && sources.length > 0
        onTapped: content.openAlbum()
    }
    AbstractButton {
        id: albumButton
        objectName: "albumButton"
        Accessible.name: "Фото (" + content.mediaCount + ")"
        visible: content.kindName === "photoAlbum" && content.mediaCount > 0
        implicitWidth: albumRow.implicitWidth + 16
        implicitHeight: 40
        onClicked: content.openAlbum()
        background: Rectangle {
            radius: height / 2
            color: Theme.primary
            opacity: albumButton.pressed ? 0.12 : (albumButton.hovered ? 0.08 : 0)
        }
        contentItem: Row {
            id: albumRow
            leftPadding: 8
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "photo_library"
                font.pixelSize: 20
                color: Theme.primary
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: "Фото (" + content.mediaCount + ")"
                color: Theme.primary
                font: Theme.labelLarge
            }
        }
    }
    DocumentTile {
        id: documentTile
        visible: content.kindName === "document"
        width: Math.min(implicitWidth, content.maxWidth)
        fileName: content.fileName
        details: content.documentDetails
        onClicked: content.openDocument()
        onSaveRequested: content.saveDocument()
    }
    AudioPlaybackRow {
        id: audioRow
        visible: content.media !== null && (content.kindName === "voice" || content.kindName === "audio")
        media: content.media
        messageId: content.messageId
        voice: content.kindName === "voice"
        voiceSeconds: content.voiceSeconds
        fileName: content.fileName
    }
    VideoMessagePreview {
        id: videoPreview
        visible: content.media !== null && (content.kindName === "video" || content.kindName === "videoNote")
        circular: content.kindName === "videoNote"
        unavailable: !content.videoAvailable
        label: content.kindName === "video" ? content.fileName : ""
        resolving: content.media !== null && content.media.opening && content.media.openingId === content.messageId
        onClicked: if (content.media) content.media.openVideo(content.messageId)
    }
    Item {
        id: mediaHolder
        width: childrenRect.width
        height: childrenRect.height
    }
    RowLayout {
        id: unsentRow
        objectName: "unsentRow"
        visible: content.isUnsent
        spacing: 4
        Text {
            textFormat: Text.PlainText
            text: "Не отправлено"
            color: Theme.error
            font: Theme.bodySmall
        }
        AppButton { variant: "text"; objectName: "unsentRetry"; text: "Повтор"; onClicked: content.retryUnsent() }
        AppButton { variant: "text"; objectName: "unsentCancel"; text: "Отмена"; onClicked: content.cancelUnsent() }
    }
    MessageBubbleFooter {
        id: footer
        width: content.width
        timeText: content.timeText
        isOutgoing: content.isOwn
        edited: content.edited
        status: content.isOwn ? content.deliveryStatus : ""
        reactions: content.reactions
        onReactionTap: emoji => content.reactionTap(emoji)
        onAddReaction: content.addReaction()
    }
}
