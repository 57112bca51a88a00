pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// What an ordinary message shows inside its bubble, top to bottom: reply
// quote, "Переслано", poll, contact card, text, photo album, document,
// audio, video, unsent row and the footer. Width follows the content, at
// most `maxWidth`. Only the parts the message has are made (each in a
// Repeater of one or none): a bubble is made often while the list scrolls.
Column {
    id: content
    property real maxWidth: 460
    property bool isOwn: false
    // A ChatMessageListModel.ContentKind.
    property int contentKind: ChatMessageListModel.Text
    property string text
    property bool hasReply: false
    property string replySnippet
    property bool isForwarded: false
    property string pollQuestion
    // PollOptionLine values ({text, votes}) in option order; empty without a poll.
    property var pollOptions: []
    property string contactPhone
    property string contactName
    property string contactUserId
    property string contactAvatar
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
    signal vote(int option)
    signal retryUnsent()
    signal cancelUnsent()
    signal reactionTap(string emoji)
    signal addReaction()
    signal openAlbum()
    signal openDocument()
    signal saveDocument()

    readonly property bool isText: contentKind === ChatMessageListModel.Text
    readonly property bool isAlbum: contentKind === ChatMessageListModel.PhotoAlbum
    readonly property bool isPoll: contentKind === ChatMessageListModel.Poll
    readonly property bool isContact: contentKind === ChatMessageListModel.Contact
    readonly property bool isDocument: contentKind === ChatMessageListModel.Document
    readonly property bool isAudio: contentKind === ChatMessageListModel.Voice || contentKind === ChatMessageListModel.Audio
    readonly property bool isVideo: contentKind === ChatMessageListModel.Video || contentKind === ChatMessageListModel.VideoNote

    // The width a part asks for: its implicit width, or its own width where
    // that follows the content (the text, the audio row).
    function partWidth(parts: Repeater, own: bool): real {
        return parts.count > 0 && parts.itemAt(0) !== null
               ? (own ? parts.itemAt(0).width : parts.itemAt(0).implicitWidth) : 0
    }

    spacing: 4
    readonly property real naturalWidth: Math.max(footer.implicitWidth,
                                                  partWidth(replyPart, false),
                                                  partWidth(forwardedPart, false),
                                                  pollPart.count > 0 ? 260 : 0,
                                                  partWidth(contactPart, false),
                                                  partWidth(textPart, true),
                                                  partWidth(albumPart, false),
                                                  partWidth(documentPart, false),
                                                  partWidth(audioPart, true),
                                                  partWidth(videoPart, false),
                                                  partWidth(unsentPart, false))
    width: Math.min(maxWidth, naturalWidth)

    Repeater {
        id: replyPart
        model: content.hasReply ? 1 : 0
        Item {
            implicitWidth: replyLabel.implicitWidth + 19
            width: content.width
            height: replyQuote.height + 8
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
    }
    Repeater {
        id: forwardedPart
        model: content.isForwarded ? 1 : 0
        Text {
            textFormat: Text.PlainText
            objectName: "forwardedMark"
            text: "Переслано"
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.bodySmallSize
            font.italic: true
        }
    }
    Repeater {
        id: pollPart
        model: content.isPoll ? 1 : 0
        Column {
            id: pollColumn
            objectName: "pollView"
            // A poll without options shows nothing.
            visible: pollOptionButtons.count > 0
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
                id: pollOptionButtons
                model: content.pollOptions
                AppButton {
                    id: option
                    variant: "outlined"
                    required property var modelData
                    required property int index
                    objectName: "pollOption_" + index
                    width: pollColumn.width
                    text: BubbleParts.pollOptionLabel(option.modelData)
                    onClicked: content.vote(option.index)
                }
            }
        }
    }
    Repeater {
        id: contactPart
        model: content.isContact && (content.contactPhone !== "" || content.contactName !== "") ? 1 : 0
        ContactMessageCard {
            width: Math.min(implicitWidth, content.maxWidth)
            phone: content.contactPhone
            name: content.contactName
            userId: content.contactUserId
            avatar: content.contactAvatar
        }
    }
    Repeater {
        id: textPart
        model: content.isText ? 1 : 0
        SmileText {
            objectName: "messageText"
            // Short texts make narrow bubbles; a text with smiles takes the full width.
            width: hasSmiles ? content.maxWidth : Math.min(implicitWidth, content.maxWidth)
            text: content.text
            color: Theme.onSurface
            font.pixelSize: 18
            font.weight: Font.Medium
        }
    }
    Repeater {
        id: albumPart
        model: content.isAlbum ? 1 : 0
        Column {
            spacing: 4
            AlbumThumbnails {
                id: albumThumbs
                sources: content.media !== null && content.media.thumbnailRevision >= 0
                         ? content.media.thumbnailUrls(content.messageId) : []
                visible: albumThumbs.count > 0
                onTapped: content.openAlbum()
            }
            AbstractButton {
                id: albumButton
                objectName: "albumButton"
                Accessible.name: albumLabel.text
                visible: content.mediaCount > 0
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
                        id: albumLabel
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Фото (" + content.mediaCount + ")"
                        color: Theme.primary
                        font: Theme.labelLarge
                    }
                }
            }
        }
    }
    Repeater {
        id: documentPart
        model: content.isDocument ? 1 : 0
        DocumentTile {
            width: Math.min(implicitWidth, content.maxWidth)
            fileName: content.fileName
            details: content.documentDetails
            onClicked: content.openDocument()
            onSaveRequested: content.saveDocument()
        }
    }
    Repeater {
        id: audioPart
        model: content.media !== null && content.isAudio ? 1 : 0
        AudioPlaybackRow {
            media: content.media
            messageId: content.messageId
            voice: content.contentKind === ChatMessageListModel.Voice
            voiceSeconds: content.voiceSeconds
            fileName: content.fileName
        }
    }
    Repeater {
        id: videoPart
        model: content.media !== null && content.isVideo ? 1 : 0
        VideoMessagePreview {
            circular: content.contentKind === ChatMessageListModel.VideoNote
            unavailable: !content.videoAvailable
            label: content.contentKind === ChatMessageListModel.Video ? content.fileName : ""
            resolving: content.media !== null && content.media.opening && content.media.openingId === content.messageId
            onClicked: if (content.media) content.media.openVideo(content.messageId)
        }
    }
    Repeater {
        id: unsentPart
        model: content.isUnsent ? 1 : 0
        RowLayout {
            objectName: "unsentRow"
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
