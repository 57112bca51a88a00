#pragma once
// One row of the chat list; also what the chat-list snapshot stores.

#include <QDateTime>
#include <QString>
#include <optional>

namespace lumex {

struct ChatSummary {
  QString id;
  QString title;
  // One of the avatar forms: "img:" + local path, an address, a server path,
  // an attachment reference, an emoji or an initial.
  QString avatar;
  bool isGroup = false;
  bool isChannel = false;
  bool isBot = false;
  std::optional<QString> lastMessagePreview;
  std::optional<QDateTime> updatedAt;
  qint64 unreadCount = 0;
  bool isPinned = false;
  bool isMuted = false;
  std::optional<QString> pinnedMessagePreview;
  bool isArchived = false;

  friend bool operator==(const ChatSummary&, const ChatSummary&) = default;
};

}  // namespace lumex
