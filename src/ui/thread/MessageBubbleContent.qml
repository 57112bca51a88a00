pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// What an ordinary message shows inside its bubble, top to bottom: reply
// quote, "Переслано", poll, contact card, text, photo album, document,
// audio, video, unsent row and the footer. Width follows the content, at
// most `maxWidth`. Only the parts the message has are made (each in an
// OptionalPart): a bubble is made often while the list scrolls.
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
    // PollOptionLine values ({text, votes}) in option order; none without a poll.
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
    function partWidth(part: OptionalPart, own: bool): real {
        return own ? part.implicitWidth : part.itemImplicitWidth
    }

    spacing: 4
    readonly property real naturalWidth: Math.max(footer.implicitWidth,
                                                  partWidth(replyPart, false),
                                                  partWidth(forwardedPart, false),
                                                  content.isPoll ? 260 : partWidth(kindPart, content.isText
                                                                                             || content.isAudio),
                                                  partWidth(unsentPart, false))
    width: Math.min(maxWidth, naturalWidth)

    // Each part is made only when the message has it: most bubbles have one
    // part by their kind and the footer.
    OptionalPart {
        id: replyPart
        component: content.hasReply ? replyMade : null
    }
    Component {
        id: replyMade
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
    OptionalPart {
        id: forwardedPart
        component: content.isForwarded ? forwardedMade : null
    }
    Component {
        id: forwardedMade
        Text {
            textFormat: Text.PlainText
            objectName: "forwardedMark"
            text: "Переслано"
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.bodySmallSize
            font.italic: true
        }
    }
    // The part the message's kind shows; a poll without options shows nothing.
    OptionalPart {
        id: kindPart
        visible: item !== null && (!content.isPoll || BubbleParts.pollOptionCount(content.pollOptions) > 0)
        component: content.isText ? textPart
                   : content.isAlbum ? albumPart
                   : content.isPoll ? pollPart
                   : content.isContact && (content.contactPhone !== "" || content.contactName !== "") ? contactPart
                   : content.isDocument ? documentPart
                   : content.media !== null && content.isAudio ? audioPart
                   : content.media !== null && content.isVideo ? videoPart
                   : null
    }
    Component {
        id: pollPart
        Column {
            id: pollColumn
            objectName: "pollView"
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
    Component {
        id: contactPart
        ContactMessageCard {
            width: Math.min(implicitWidth, content.maxWidth)
            phone: content.contactPhone
            name: content.contactName
            userId: content.contactUserId
            avatar: content.contactAvatar
        }
    }
    Component {
        id: textPart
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
    Component {
        id: albumPart
        Column {
            id: album
            spacing: 4
            // Rises when this album's thumbnails arrive after the bubble was made.
            property int thumbnailsArrived: 0
            Connections {
                target: content.media
                function onThumbnailsReady(messageId: string) {
                    if (messageId === content.messageId)
                        ++album.thumbnailsArrived
                }
            }
            AlbumThumbnails {
                id: albumThumbs
                sources: content.media !== null && album.thumbnailsArrived >= 0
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
    Component {
        id: documentPart
        DocumentTile {
            width: Math.min(implicitWidth, content.maxWidth)
            fileName: content.fileName
            details: content.documentDetails
            onClicked: content.openDocument()
            onSaveRequested: content.saveDocument()
        }
    }
    Component {
        id: audioPart
        AudioPlaybackRow {
            media: content.media
            messageId: content.messageId
            voice: content.contentKind === ChatMessageListModel.Voice
            voiceSeconds: content.voiceSeconds
            fileName: content.fileName
        }
    }
    Component {
        id: videoPart
        VideoMessagePreview {
            circular: content.contentKind === ChatMessageListModel.VideoNote
            unavailable: !content.videoAvailable
            label: content.contentKind === ChatMessageListModel.Video ? content.fileName : ""
            resolving: content.media !== null && content.media.opening && content.media.openingId === content.messageId
            onClicked: if (content.media) content.media.openVideo(content.messageId)
        }
    }
    OptionalPart {
        id: unsentPart
        component: content.isUnsent ? unsentMade : null
    }
    Component {
        id: unsentMade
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
