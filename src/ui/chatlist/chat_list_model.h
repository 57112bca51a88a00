#pragma once
// The rows of the chat list or the archive for a QML ListView. A new list of
// rows is applied as inserts, removals, moves and changes by row key, never
// as a reset, so a changed preview redraws one row and scrolling is kept.

#include <QAbstractListModel>
#include <QList>
#include <QQmlEngine>
#include <optional>

#include "ui/chatlist/chat_list_row.h"

namespace lumex {

class ChatListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from a screen's view-model")

 public:
  enum Role {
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
    snippetHtmlRole,
  };

  explicit ChatListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(_rows.size());
  }
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<ChatListRow>& rows() const { return _rows; }
  void setRows(QList<ChatListRow> rows);

  // The counter's text: the number up to 99, "99+" from 100 on.
  static QString badgeText(qint64 count);
  // A chat's row with its time label for `now`.
  static ChatListRow chatRow(const ChatSummary& chat, const QDateTime& now,
                             const std::optional<QString>& peerUserId, bool selected);
  // What a chat row's second line says.
  static QString previewText(const ChatSummary& chat);

 private:
  QList<ChatListRow> _rows;
};

}  // namespace lumex
