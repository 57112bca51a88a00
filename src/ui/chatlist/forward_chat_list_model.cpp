/*
 * Serves forward-target chats to QML by role: setRows passes the new list to the keyed base with
 * the chat id as key and value() as the reader of each role.
 */
#include "ui/chatlist/forward_chat_list_model.h"

#include "base/text/foreign_text.h"

namespace lumex {

QVariant ForwardChatListModel::value(const ForwardChatOption& row, int role) {
  switch (role) {
    case chatIdRole:
      return row.id;
    case titleRole:
      // A name someone chose: an override in it must not reverse what follows.
      return ForeignText::contained(row.title);
    // An unarchived chat gives an empty string, not an invalid value, so the role stays a string.
    case subtitleRole:
      return row.archived ? archiveText : QString();
    default:
      return {};
  }
}

QHash<int, QByteArray> ForwardChatListModel::roleNames() const {
  // Delegates bind to these names, so renaming one here breaks QML without a C++ compile error.
  return {{chatIdRole, "chatId"}, {titleRole, "title"}, {subtitleRole, "subtitle"}};
}

void ForwardChatListModel::setRows(QList<ForwardChatOption> rows) {
  applyRows(
      _rows, std::move(rows), [](const ForwardChatOption& row) { return row.id; },
      &ForwardChatListModel::value);
}

}  // namespace lumex
