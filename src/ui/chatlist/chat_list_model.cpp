#include "ui/chatlist/chat_list_model.h"

#include <QSet>

#include "ui/chatlist/chat_time_label.h"

namespace lumex {

namespace {

QString kindName(ChatListRow::Kind kind) {
  switch (kind) {
    case ChatListRow::Kind::chat:
      return QStringLiteral("chat");
    case ChatListRow::Kind::section:
      return QStringLiteral("section");
    case ChatListRow::Kind::archive:
      return QStringLiteral("archive");
    case ChatListRow::Kind::divider:
      return QStringLiteral("divider");
    case ChatListRow::Kind::messagesTitle:
      return QStringLiteral("messagesTitle");
    case ChatListRow::Kind::progress:
      return QStringLiteral("progress");
    case ChatListRow::Kind::emptyText:
      return QStringLiteral("emptyText");
    case ChatListRow::Kind::hit:
      return QStringLiteral("hit");
  }
  return {};
}

}  // namespace

QString ChatListModel::badgeText(qint64 count) {
  return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

ChatListRow ChatListModel::chatRow(const ChatSummary& chat, const QDateTime& now,
                                   const std::optional<QString>& peerUserId, bool selected) {
  ChatListRow row;
  row.kind = ChatListRow::Kind::chat;
  row.key = QStringLiteral("chat:") + chat.id;
  row.chat = chat;
  row.timeLabel = formatChatTime(chat.updatedAt, now).value_or(QString());
  row.selected = selected;
  row.peerUserId = peerUserId.value_or(QString());
  row.unread = std::max<qint64>(0, chat.unreadCount);
  return row;
}

QString ChatListModel::previewText(const ChatSummary& chat) {
  if (chat.pinnedMessagePreview) return QStringLiteral("📌 ") + *chat.pinnedMessagePreview;
  return chat.lastMessagePreview.value_or(QStringLiteral("Нет сообщений"));
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const ChatListRow& row = _rows[index.row()];
  switch (role) {
    case kindRole:
      return kindName(row.kind);
    case keyRole:
      return row.key;
    case titleRole:
      if (row.kind == ChatListRow::Kind::chat) return row.chat.title;
      if (row.kind == ChatListRow::Kind::hit) return row.hit.chatTitle;
      return row.title;
    case subtitleRole:
      return row.subtitle;
    case chatIdRole:
      return row.kind == ChatListRow::Kind::hit ? row.hit.chatId : row.chat.id;
    case avatarRole:
      return row.chat.avatar;
    case isGroupRole:
      return row.chat.isGroup;
    case isChannelRole:
      return row.chat.isChannel;
    case isBotRole:
      return row.chat.isBot;
    case isMutedRole:
      return row.chat.isMuted;
    case isPinnedRole:
      return row.chat.isPinned;
    case unreadRole:
      return row.unread;
    case badgeTextRole:
      return row.unread > 0 ? badgeText(row.unread) : QString();
    case previewRole:
      return row.kind == ChatListRow::Kind::chat ? previewText(row.chat) : QString();
    case timeLabelRole:
      return row.timeLabel;
    case selectedRole:
      return row.selected;
    case peerUserIdRole:
      return row.peerUserId;
    case isFileHitRole:
      return row.hit.isFileHit;
    case snippetHtmlRole:
      return row.snippetHtml;
    default:
      return {};
  }
}

QHash<int, QByteArray> ChatListModel::roleNames() const {
  return {
      {kindRole, "kind"},
      {keyRole, "key"},
      {titleRole, "title"},
      {subtitleRole, "subtitle"},
      {chatIdRole, "chatId"},
      {avatarRole, "avatar"},
      {isGroupRole, "isGroup"},
      {isChannelRole, "isChannel"},
      {isBotRole, "isBot"},
      {isMutedRole, "isMuted"},
      {isPinnedRole, "isPinned"},
      {unreadRole, "unread"},
      {badgeTextRole, "badgeText"},
      {previewRole, "preview"},
      {timeLabelRole, "timeLabel"},
      {selectedRole, "selected"},
      {peerUserIdRole, "peerUserId"},
      {isFileHitRole, "isFileHit"},
      {snippetHtmlRole, "snippetHtml"},
  };
}

void ChatListModel::setRows(QList<ChatListRow> rows) {
  // Keys must be unique for the diff; a repeated row is shown once.
  QSet<QString> keep;
  keep.reserve(rows.size());
  rows.removeIf([&keep](const ChatListRow& row) {
    if (keep.contains(row.key)) return true;
    keep.insert(row.key);
    return false;
  });
  // Rows that are gone leave first, from the bottom up in runs.
  for (int end = int(_rows.size()) - 1; end >= 0;) {
    if (keep.contains(_rows[end].key)) {
      --end;
      continue;
    }
    int start = end;
    while (start > 0 && !keep.contains(_rows[start - 1].key)) --start;
    beginRemoveRows({}, start, end);
    _rows.remove(start, end - start + 1);
    endRemoveRows();
    end = start - 1;
  }
  // Then every position is made right in order: kept, moved up, or new.
  for (int i = 0; i < rows.size(); ++i) {
    ChatListRow& next = rows[i];
    if (i < _rows.size() && _rows[i].key == next.key) {
      if (!(_rows[i] == next)) {
        _rows[i] = std::move(next);
        emit dataChanged(index(i), index(i));
      }
      continue;
    }
    int from = -1;
    for (int j = i + 1; j < _rows.size(); ++j) {
      if (_rows[j].key == next.key) {
        from = j;
        break;
      }
    }
    if (from >= 0) {
      beginMoveRows({}, from, from, {}, i);
      _rows.move(from, i);
      endMoveRows();
      if (!(_rows[i] == next)) {
        _rows[i] = std::move(next);
        emit dataChanged(index(i), index(i));
      }
    } else {
      beginInsertRows({}, i, i);
      _rows.insert(i, std::move(next));
      endInsertRows();
    }
  }
}

}  // namespace lumex
