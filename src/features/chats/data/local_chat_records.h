#pragma once
// The stored rows of the local message file: one per chat, one per message.
// Plain values: a change replaces the row with a new record.

#include <QString>
#include <QStringList>
#include <optional>

namespace lumex {

struct LocalChatRecord {
  QString id;
  QString title;
  bool isGroup = false;
  bool isChannel = false;
  std::optional<QString> lastMessagePreview;
  qint64 updatedAtMillis = 0;

  friend bool operator==(const LocalChatRecord&, const LocalChatRecord&) = default;
};

struct LocalMessageRecord {
  QString id;
  QString chatId;
  // The sender's user id, "me" while the own id is unknown, "system" for a
  // local notice.
  QString senderId;
  // "[plain]" + envelope, a local copy under the chat key, wire ciphertext not
  // yet decrypted, a notice's raw text, or empty after a deletion for all.
  QString ciphertext;
  qint64 createdAtMillis = 0;
  bool isDeletedForMe = false;
  bool isDeletedForAll = false;
  // The search text encrypted with the chat key; none until computed.
  std::optional<QString> searchIndex;

  // Neither deleted nor a local notice: a row the content search covers.
  bool isIndexable() const {
    return !isDeletedForMe && !isDeletedForAll && senderId != QStringLiteral("system");
  }
  bool hasSearchIndex() const { return searchIndex && !searchIndex->isEmpty(); }

  friend bool operator==(const LocalMessageRecord&, const LocalMessageRecord&) = default;
};

// Which rows a query for a chat's newest row takes.
struct LocalRowFilter {
  // Rows deleted for me or for all are skipped.
  bool visibleOnly = false;
  // Rows from these senders are skipped.
  QStringList excludedSenders;
  // When set, rows from any other sender are skipped.
  std::optional<QStringList> onlySenders;
  // Rows created later are skipped.
  std::optional<qint64> notAfterMillis;
};

}  // namespace lumex
