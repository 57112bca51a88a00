#pragma once
// The rows of the chat list or the archive for a QML ListView. A new list of
// rows is applied as inserts, removals, moves and changes by row key, never
// as a reset, so a changed preview redraws one row and scrolling is kept.

#include <QList>
#include <QQmlEngine>
#include <optional>

#include "ui/chatlist/chat_list_row.h"
#include "ui/kit/keyed_list_model.h"

namespace lumex {

class ChatListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from a screen's view-model")

 public:
  // What a row draws; QML chooses the delegate by the kind role.
  enum class RowKind { Chat, Section, Archive, Divider, MessagesTitle, Progress, EmptyText, Hit };
  Q_ENUM(RowKind)
  enum Role {
    // A RowKind, as an int (QML compares enum values as ints).
    kindRole = Qt::UserRole + 1,
    keyRole,
    titleRole,
    subtitleRole,
    chatIdRole,
    avatarRole,
    isGroupRole,
    isChannelRole,
    isBotRole,
    isMutedRole,
    isPinnedRole,
    unreadRole,
    badgeTextRole,
    previewRole,
    timeLabelRole,
    selectedRole,
    peerUserIdRole,
    isFileHitRole,
    snippetRole,
    snippetMarksRole,
  };

  explicit ChatListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;

  const QList<ChatListRow>& rows() const { return _rows; }
  void setRows(QList<ChatListRow> rows);

  // A role's value for a row.
  static QVariant value(const ChatListRow& row, int role);
  static RowKind rowKind(ChatListRow::Kind kind);
  // The counter's text: the number up to 99, "99+" from 100 on.
  static QString badgeText(qint64 count);
  // A chat's row with its time label for the local date `today`.
  static ChatListRow chatRow(const ChatSummary& chat, QDate today, const std::optional<QString>& peerUserId,
                             bool selected);
  // What a chat row's second line says.
  static QString previewText(const ChatSummary& chat);

 private:
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }
  int delegateKindRole() const override { return kindRole; }

  QList<ChatListRow> _rows;
};

}  // namespace lumex
