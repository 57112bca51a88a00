#pragma once
// The displayed messages of an open chat thread for a QML ListView, one row
// per message, oldest first. A new list is applied as runs of inserts and
// removals, moves and single-row changes by message id, never as a reset, so
// an older page is one insert at the top and a live message one at the end.

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QQmlEngine>

#include "features/chats/domain/chat_message.h"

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

  friend bool operator==(const ChatThreadRow&, const ChatThreadRow&) = default;
};

class ChatMessageListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the chat thread's view-model")

 public:
  enum Role {
    idRole = Qt::UserRole + 1,
    // "message", "call", "system" (a centred notice pill) or "pending" (a
    // placeholder still being decrypted).
    kindRole,
    // The content kind: "text", "photoAlbum", "video", "document", "audio",
    // "voice", "videoNote", "poll", "call", "contact".
    messageKindRole,
    isOwnRole,
    senderIdRole,
    textRole,
    mediaItemsRole,
    fileNameRole,
    hasReplyRole,
    replyToIdRole,
    // The reply snippet, or "Сообщение" when the message has none.
    replyTextRole,
    isForwardedRole,
    // [{emoji, count, mine}] in the reactions' own order.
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
    // {question, options: [{text, votes, voted}]} or empty.
    pollRole,
    // {phone, name, userId, avatar} or empty.
    contactRole,
    // {isOutgoing, video, status, durationSeconds} or empty.
    callRole,
    voiceDurationSecondsRole,
    voiceRefRole,
    videoNotePathRole,
    canEditRole,
    canDeleteForAllRole,
  };

  explicit ChatMessageListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<ChatThreadRow>& rows() const { return _rows; }
  // Row of a message id, or -1.
  Q_INVOKABLE int indexOf(const QString& messageId) const;
  void setRows(QList<ChatThreadRow> rows, const QString& ownId);

  // The kind role's value of a message.
  static QString itemKind(const ChatMessage& message);

 private:
  QList<ChatThreadRow> _rows;
  QHash<QString, int> _index;
  QString _ownId;
};

}  // namespace lumex
