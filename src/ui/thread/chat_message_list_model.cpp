/*
 * Turns the rows of a chat thread into the values that QML bubbles read by role. One function,
 * `value`, answers for a row and a role from the row alone, and the row's message is first sorted
 * into an entry kind and a content kind. Reactions and polls depend on who is looking, so a row
 * carries the user's own id: `setRows` and `putInFront` stamp it on incoming rows before handing
 * them to the list helpers, and `updateRow` carries it over from the row being replaced. Rows are
 * keyed by message id.
 */
#include "ui/thread/chat_message_list_model.h"

#include "base/text/foreign_text.h"
#include "ui/thread/chat_message_parts.h"
#include "ui/thread/chat_thread_texts.h"

namespace lumex {

namespace {

// A structured part as its typed value, or undefined without one.
template <typename Part, typename T, typename... Args>
QVariant partValue(const std::optional<T>& value, const Args&... args) {
  // The extra arguments follow the value into `Part::of`: a poll card is built with the user's own
  // id, a contact or a call from its data alone.
  return value ? QVariant::fromValue(Part::of(*value, args...)) : QVariant();
}

}  // namespace

// The order of the tests decides when several hold: a call stays a call whatever its flags, and a
// system message still waiting for decryption is shown as pending.
ChatMessageListModel::ItemKind ChatMessageListModel::itemKind(const ChatMessage& message) {
  if (message.kind == ChatMessageKind::call) return ItemKind::Call;
  if (message.isPendingDecrypt) return ItemKind::Pending;
  if (message.isSystem) return ItemKind::System;
  return ItemKind::Message;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// newly added kind.
ChatMessageListModel::ContentKind ChatMessageListModel::contentKind(ChatMessageKind kind) {
  switch (kind) {
    case ChatMessageKind::text:
      return ContentKind::Text;
    case ChatMessageKind::photoAlbum:
      return ContentKind::PhotoAlbum;
    case ChatMessageKind::video:
      return ContentKind::Video;
    case ChatMessageKind::document:
      return ContentKind::Document;
    case ChatMessageKind::audio:
      return ContentKind::Audio;
    case ChatMessageKind::voice:
      return ContentKind::Voice;
    case ChatMessageKind::videoNote:
      return ContentKind::VideoNote;
    case ChatMessageKind::poll:
      return ContentKind::Poll;
    case ChatMessageKind::call:
      return ContentKind::CallEntry;
    case ChatMessageKind::contact:
      return ContentKind::Contact;
  }
  // Reached only by a value outside the cases above, which is then shown as plain text.
  return ContentKind::Text;
}

// The inverse is found by trying each kind through `contentKind`, so the two directions cannot
// drift apart for the kinds listed. For `CallEntry` the loop passes eight kinds and stops at
// `call`. A new kind must be added to this list too, or it comes back as `text`.
ChatMessageKind ChatMessageListModel::messageKind(ContentKind kind) {
  for (ChatMessageKind each :
       {ChatMessageKind::text, ChatMessageKind::photoAlbum, ChatMessageKind::video, ChatMessageKind::document,
        ChatMessageKind::audio, ChatMessageKind::voice, ChatMessageKind::videoNote, ChatMessageKind::poll,
        ChatMessageKind::call, ChatMessageKind::contact}) {
    if (contentKind(each) == kind) return each;
  }
  return ChatMessageKind::text;
}

QVariant ChatMessageListModel::value(const ChatThreadRow& row, int role) {
  const ChatMessage& m = row.message;
  switch (role) {
    case idRole:
      return m.id;
    case kindRole:
      return int(itemKind(m));
    case contentKindRole:
      return int(contentKind(m.kind));
    case isOwnRole:
      return row.isOwn;
    case senderIdRole:
      return m.senderId;
    case textRole:
      // Other people's text: an override in it must not reverse what follows.
      return ForeignText::contained(m.text);
    case mediaItemsRole:
      return m.mediaItems;
    case mediaCountRole:
      return int(m.mediaItems.size());
    case fileNameRole:
      // The sender's name for the file: a right-to-left override in it
      // would show "…gpj.exe" as "…exe.jpg".
      return ForeignText::withoutBidiControls(m.fileName.value_or(QString()));
    case hasReplyRole:
      return m.replyToMessageId.has_value();
    // The id alone decides whether there is a reply; a missing snippet does not hide the quote.
    case replyToIdRole:
      return m.replyToMessageId.value_or(QString());
    case replyTextRole:
      if (!m.replyToMessageId) return QString();
      return ForeignText::contained(m.replySnippet.value_or(QStringLiteral("Сообщение")));
    case isForwardedRole:
      return m.isForwarded;
    case reactionsRole: {
      // No value without reactions: a list, even empty, becomes a new
      // script array in every row shown.
      const QVariantList chips = ReactionChip::of(m.reactions, row.ownId);
      return chips.isEmpty() ? QVariant() : QVariant(chips);
    }
    case deliveryStatusRole:
      // Delivery is told only for the user's own messages; a peer's row gives an empty string.
      return row.isOwn ? nameOf(m.deliveryStatus) : QString();
    case isUnsentRole:
      return m.isUnsent;
    case timeTextRole:
      return row.timeText;
    case createdAtRole:
      return m.createdAt;
    case editedRole:
      return m.editedAt.has_value();
    case isDeletedForAllRole:
      return m.isDeletedForAll;
    case isPendingDecryptRole:
      return m.isPendingDecrypt;
    case isSystemRole:
      return m.isSystem;
    case showDaySeparatorRole:
      return row.showDaySeparator;
    case dayLabelRole:
      return row.dayLabel;
    case pollRole:
      return partValue<PollCard>(m.poll, row.ownId);
    case contactRole:
      return partValue<ContactCard>(m.sharedContact);
    case callRole:
      return partValue<CallEntry>(m.call);
    case voiceDurationSecondsRole:
      // A message without a stored length gives 0, the same as a stored 0, so the bubble cannot
      // tell the two apart.
      return int(m.voiceDurationSeconds.value_or(0));
    case voiceRefRole:
      return m.voiceRef.value_or(QString());
    case videoNotePathRole:
      return m.videoNotePath.value_or(QString());
    case canEditRole:
      return row.canEdit;
    case canDeleteForAllRole:
      return row.canDeleteForAll;
    case pollQuestionRole:
      return m.poll ? ForeignText::contained(m.poll->question) : QString();
    case pollOptionsRole:
      // The card is built anew on each read. Without a poll the value is undefined, while the
      // question role gives an empty string.
      return m.poll ? QVariant(PollCard::of(*m.poll, row.ownId).optionValues()) : QVariant();
    case contactPhoneRole:
      return m.sharedContact ? ContactCard::of(*m.sharedContact).phone : QString();
    case contactNameRole:
      return m.sharedContact ? ForeignText::contained(ContactCard::of(*m.sharedContact).name) : QString();
    case contactUserIdRole:
      return m.sharedContact ? ContactCard::of(*m.sharedContact).userId : QString();
    case contactAvatarRole:
      return m.sharedContact ? ContactCard::of(*m.sharedContact).avatar : QString();
    case callOutgoingRole:
      // Without a call this is false, so false alone does not mean an incoming call.
      return m.call && m.call->isOutgoing;
    case callVideoRole:
      return m.call && m.call->video;
    case callStatusRole:
      return m.call ? CallEntry::of(*m.call).status : QString();
    case bubbleNameRole:
      // The file name is taken through its own role, so the bubble's name uses the text already
      // stripped of direction controls. The nested call goes one level deep, as that case does not
      // call `value` again.
      return ChatThreadTexts::bubbleName(int(contentKind(m.kind)), value(row, fileNameRole).toString(),
                                         int(m.mediaItems.size()), m.text,
                                         m.poll ? m.poll->question : QString());
    default:
      return {};
  }
}

// QML delegates bind to these strings, so renaming one breaks its bindings without a C++ error. A
// role added to `value` needs an entry here to be reachable by name.
QHash<int, QByteArray> ChatMessageListModel::roleNames() const {
  return {
      {idRole, "messageId"},
      {kindRole, "kind"},
      {contentKindRole, "contentKind"},
      {isOwnRole, "isOwn"},
      {senderIdRole, "senderId"},
      {textRole, "text"},
      {mediaItemsRole, "mediaItems"},
      {mediaCountRole, "mediaCount"},
      {fileNameRole, "fileName"},
      {hasReplyRole, "hasReply"},
      {replyToIdRole, "replyToId"},
      {replyTextRole, "replyText"},
      {isForwardedRole, "isForwarded"},
      {reactionsRole, "reactions"},
      {deliveryStatusRole, "deliveryStatus"},
      {isUnsentRole, "isUnsent"},
      {timeTextRole, "timeText"},
      {createdAtRole, "createdAt"},
      {editedRole, "edited"},
      {isDeletedForAllRole, "isDeletedForAll"},
      {isPendingDecryptRole, "isPendingDecrypt"},
      {isSystemRole, "isSystem"},
      {showDaySeparatorRole, "showDaySeparator"},
      {dayLabelRole, "dayLabel"},
      {pollRole, "poll"},
      {contactRole, "contact"},
      {callRole, "call"},
      {voiceDurationSecondsRole, "voiceDurationSeconds"},
      {voiceRefRole, "voiceRef"},
      {videoNotePathRole, "videoNotePath"},
      {canEditRole, "canEdit"},
      {canDeleteForAllRole, "canDeleteForAll"},
      {pollQuestionRole, "pollQuestion"},
      {pollOptionsRole, "pollOptions"},
      {contactPhoneRole, "contactPhone"},
      {contactNameRole, "contactName"},
      {contactUserIdRole, "contactUserId"},
      {contactAvatarRole, "contactAvatar"},
      {callOutgoingRole, "callOutgoing"},
      {callVideoRole, "callVideo"},
      {callStatusRole, "callStatus"},
      {bubbleNameRole, "bubbleName"},
  };
}

void ChatMessageListModel::setRows(QList<ChatThreadRow> rows, const QString& ownId) {
  // Stamped before the rows are handed over, because `value` reads the own id for reactions and
  // polls.
  for (ChatThreadRow& row : rows) row.ownId = ownId;
  applyRows(
      _rows, std::move(rows), [](const ChatThreadRow& row) { return row.message.id; },
      &ChatMessageListModel::value);
}

bool ChatMessageListModel::putInFront(QList<ChatThreadRow> rows, const QString& ownId) {
  for (ChatThreadRow& row : rows) row.ownId = ownId;
  // The helper's answer goes straight back to the caller; `rows` has been moved from by then.
  return insertFront(_rows, std::move(rows), [](const ChatThreadRow& row) { return row.message.id; });
}

// `row` must be the index of a row already held, since the old row is read first. Any own id the
// caller put in `next` is overwritten.
void ChatMessageListModel::updateRow(int row, ChatThreadRow next) {
  next.ownId = _rows[row].ownId;
  replaceRow(_rows, row, std::move(next), &ChatMessageListModel::value);
}

}  // namespace lumex
