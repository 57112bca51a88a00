#pragma once
// The displayed messages of an open chat thread for a QML ListView, one row
// per message, oldest first. A new list is applied as runs of inserts and
// removals, moves and single-row changes by message id, never as a reset, so
// an older page is one insert at the top and a live message one at the end.

#include <QDateTime>
#include <QList>
#include <QQmlEngine>

#include "features/chats/domain/chat_message.h"
#include "ui/kit/keyed_list_model.h"

namespace lumex {

struct ChatThreadRow {
  ChatMessage message;
  bool isOwn = false;
  // A day separator stands above this row, reading `dayLabel`.
  bool showDaySeparator = false;
  QString dayLabel;
  // "HH:mm" of the sent time, else of the creation time.
  QString timeText;
  bool canEdit = false;
  bool canDeleteForAll = false;
  // Whose reactions and votes are "mine"; the model sets it.
  QString ownId;

  friend bool operator==(const ChatThreadRow&, const ChatThreadRow&) = default;
};

class ChatMessageListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the chat thread's view-model")

 public:
  // What a row draws: a bubble, a call entry, a centred notice pill, or a
  // placeholder still being decrypted. QML chooses the delegate by it.
  enum class ItemKind { Message, Call, System, Pending };
  Q_ENUM(ItemKind)
  // What a message holds (ChatMessageKind as QML compares it): the bubble
  // chooses its parts by it.
  enum class ContentKind {
    Text,
    PhotoAlbum,
    Video,
    Document,
    Audio,
    Voice,
    VideoNote,
    Poll,
    CallEntry,
    Contact
  };
  Q_ENUM(ContentKind)
  enum Role {
    idRole = Qt::UserRole + 1,
    // An ItemKind, as an int (QML compares enum values as ints).
    kindRole,
    // A ContentKind, as an int.
    contentKindRole,
    isOwnRole,
    senderIdRole,
    textRole,
    mediaItemsRole,
    // How many photos or files the message carries.
    mediaCountRole,
    fileNameRole,
    hasReplyRole,
    replyToIdRole,
    // The reply snippet, or "Сообщение" when the message has none.
    replyTextRole,
    isForwardedRole,
    // ReactionChip values in the reactions' own order.
    reactionsRole,
    // Own messages only: "sending", "sent", "delivered", "read"; else "".
    deliveryStatusRole,
    isUnsentRole,
    timeTextRole,
    createdAtRole,
    editedRole,
    isDeletedForAllRole,
    isPendingDecryptRole,
    isSystemRole,
    showDaySeparatorRole,
    dayLabelRole,
    // A PollCard, a ContactCard, a CallEntry, or undefined without one.
    pollRole,
    contactRole,
    callRole,
    voiceDurationSecondsRole,
    voiceRefRole,
    videoNotePathRole,
    canEditRole,
    canDeleteForAllRole,
    // The parts above as plain values, for the delegates' typed properties:
    // "" or false without the part. pollOptions holds PollOptionLine values.
    pollQuestionRole,
    pollOptionsRole,
    contactPhoneRole,
    contactNameRole,
    contactUserIdRole,
    contactAvatarRole,
    callOutgoingRole,
    callVideoRole,
    callStatusRole,
    // What a screen reader says for the bubble (ChatThreadTexts::bubbleName):
    // given as a role, the bubble passes no texts to a call of its own.
    bubbleNameRole,
  };

  explicit ChatMessageListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;

  const QList<ChatThreadRow>& rows() const { return _rows; }
  void setRows(QList<ChatThreadRow> rows, const QString& ownId);
  // Older rows put above the shown ones as one insert; the shown rows are
  // not gone over. False, with nothing changed, when one of them is shown.
  bool putInFront(QList<ChatThreadRow> rows, const QString& ownId);
  // The row at `row` (in range) takes new values for the same message.
  void updateRow(int row, ChatThreadRow next);

  // The kind role's value of a message.
  static ItemKind itemKind(const ChatMessage& message);
  static ContentKind contentKind(ChatMessageKind kind);
  static ChatMessageKind messageKind(ContentKind kind);
  // A role's value for a row.
  static QVariant value(const ChatThreadRow& row, int role);

 private:
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }
  int delegateKindRole() const override { return kindRole; }

  QList<ChatThreadRow> _rows;
};

}  // namespace lumex
