#pragma once
// One result of the message-content search.

#include <QDateTime>
#include <QString>

namespace lumex {

struct ChatSearchHit {
  QString chatId;
  QString chatTitle;
  QString snippet;
  QDateTime createdAt;
  // The match is in an attachment's file name.
  bool isFileHit = false;
  // The message found; empty when unknown.
  QString messageId;

  friend bool operator==(const ChatSearchHit&, const ChatSearchHit&) = default;
};

}  // namespace lumex
