/*
 * Turns chat summaries into list rows and answers what each role of a row shows. A view-model
 * builds rows, for chats through chatRow, and hands the whole list to setRows, which compares it
 * with the shown one by key. The static value function serves both that comparison and the view's
 * reads, so what is compared is exactly what is drawn. Rows of different kinds share one struct,
 * and fields that a kind does not fill give their defaults.
 */
#include "ui/chatlist/chat_list_model.h"

#include "base/text/foreign_text.h"
#include "ui/chatlist/chat_time_label.h"

namespace lumex {

ChatListModel::RowKind ChatListModel::rowKind(ChatListRow::Kind kind) {
  switch (kind) {
    case ChatListRow::Kind::chat:
      return RowKind::Chat;
    case ChatListRow::Kind::section:
      return RowKind::Section;
    case ChatListRow::Kind::archive:
      return RowKind::Archive;
    case ChatListRow::Kind::divider:
      return RowKind::Divider;
    case ChatListRow::Kind::messagesTitle:
      return RowKind::MessagesTitle;
    case ChatListRow::Kind::progress:
      return RowKind::Progress;
    case ChatListRow::Kind::emptyText:
      return RowKind::EmptyText;
    case ChatListRow::Kind::hit:
      return RowKind::Hit;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // checks switches can point out a kind added without a case.
  return RowKind::EmptyText;
}

QString ChatListModel::badgeText(qint64 count) {
  return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

ChatListRow ChatListModel::chatRow(const ChatSummary& chat, QDate today,
                                   const std::optional<QString>& peerUserId, bool selected) {
  ChatListRow row;
  row.kind = ChatListRow::Kind::chat;
  // The prefix keeps a chat's id from meeting the fixed keys of other rows, such as "archive" or
  // "divider".
  row.key = QStringLiteral("chat:") + chat.id;
  row.chat = chat;
  row.timeLabel = formatChatTime(chat.updatedAt, today).value_or(QString());
  row.selected = selected;
  row.peerUserId = peerUserId.value_or(QString());
  // A negative count becomes 0, which leaves the badge text empty.
  row.unread = std::max<qint64>(0, chat.unreadCount);
  return row;
}

QString ChatListModel::previewText(const ChatSummary& chat) {
  // A pinned message wins over the last one. Only an absent last preview gives the fallback text;
  // one that is present but empty stays an empty line.
  if (chat.pinnedMessagePreview) return QStringLiteral("📌 ") + *chat.pinnedMessagePreview;
  return chat.lastMessagePreview.value_or(QStringLiteral("Нет сообщений"));
}

QVariant ChatListModel::value(const ChatListRow& row, int role) {
  switch (role) {
    case kindRole:
      return int(rowKind(row.kind));
    case keyRole:
      return row.key;
    case titleRole:
      // Names and texts other people chose: an override in them must not
      // reverse what follows.
      if (row.kind == ChatListRow::Kind::chat) return ForeignText::contained(row.chat.title);
      if (row.kind == ChatListRow::Kind::hit) return ForeignText::contained(row.hit.chatTitle);
      return row.title;
    case subtitleRole:
      return row.subtitle;
    case chatIdRole:
      // A hit carries its chat's id in the hit itself, and its chat field is left at the default.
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
      return row.kind == ChatListRow::Kind::chat ? ForeignText::contained(previewText(row.chat)) : QString();
    case timeLabelRole:
      return row.timeLabel;
    case selectedRole:
      return row.selected;
    case peerUserIdRole:
      return row.peerUserId;
    case isFileHitRole:
      return row.hit.isFileHit;
    case snippetRole:
      return row.kind == ChatListRow::Kind::hit ? row.hit.snippet : QString();
    case snippetMarksRole:
      return row.snippetMarks;
    default:
      return {};
  }
}

// QML delegates bind to these names, so a new role needs an entry here as well as a case in value.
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
      {snippetRole, "snippet"},
      {snippetMarksRole, "snippetMarks"},
  };
}

// Keys must be unique within the list, since a row is recognised by its key alone: same key with
// other values is a change, an unknown key an insert.
void ChatListModel::setRows(QList<ChatListRow> rows) {
  applyRows(
      _rows, std::move(rows), [](const ChatListRow& row) { return row.key; }, &ChatListModel::value);
}

}  // namespace lumex
