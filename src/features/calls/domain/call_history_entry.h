#pragma once
// One row of the server's call log as the current user sees it, read
// leniently: a row never fails to parse, each malformed member falls back.

#include <QDateTime>
#include <QString>
#include <optional>

#include "base/json/json.h"
#include "features/chats/domain/call_record.h"

namespace lumex {

struct CallHistoryEntry {
  QString id;
  QString chatId;
  QString peerUserId;
  QString peerDisplayName;
  bool video = false;
  CallHistoryStatus status = CallHistoryStatus::cancelled;
  QDateTime startedAt;
  std::optional<qint64> durationSec;
  bool isOutgoing = false;

  // `now` stands in for a missing or unreadable "startedAt".
  static CallHistoryEntry fromJson(const Json& row, const QDateTime& now);
  // "completed", "missed", "rejected", "busy" and "failed"; anything else is
  // cancelled.
  static CallHistoryStatus statusFromText(const QString& text);

  friend bool operator==(const CallHistoryEntry&, const CallHistoryEntry&) = default;
};

}  // namespace lumex
