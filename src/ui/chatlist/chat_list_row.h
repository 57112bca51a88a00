#pragma once
// One row of a chat list as drawn: a chat, a section title, the archive
// entry, a search hit, or one of the search form's titles and texts.

#include <QString>
#include <QVariantList>

#include "features/chats/domain/chat_search_hit.h"
#include "features/chats/domain/chat_summary.h"

namespace lumex {

struct ChatListRow {
  enum class Kind { chat, section, archive, divider, messagesTitle, progress, emptyText, hit };

  Kind kind = Kind::chat;
  // Unique within a list; rows keep their identity across rebuilds by it.
  QString key;
  // Section titles, the archive entry, the texts.
  QString title;
  QString subtitle;
  // A chat row.
  ChatSummary chat;
  QString timeLabel;
  bool selected = false;
  QString peerUserId;
  // The archive entry's unread sum, or a chat's unread count.
  qint64 unread = 0;
  // A hit row.
  ChatSearchHit hit;
  // Where the query's matches lie in the hit's snippet (start, length, …).
  QVariantList snippetMarks;

  friend bool operator==(const ChatListRow&, const ChatListRow&) = default;
};

}  // namespace lumex
