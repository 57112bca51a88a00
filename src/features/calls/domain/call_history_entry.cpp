/*
 * Builds a call log entry from a JSON row, with `now` and a placeholder name standing in where the
 * row gives no start time or peer name.
 */
#include "features/calls/domain/call_history_entry.h"

#include "core/time/date_texts.h"

namespace lumex {

// The comparison is exact and case-sensitive, so "Missed" comes out as cancelled.
CallHistoryStatus CallHistoryEntry::statusFromText(const QString& text) {
  if (text == QLatin1String("completed")) return CallHistoryStatus::completed;
  if (text == QLatin1String("missed")) return CallHistoryStatus::missed;
  if (text == QLatin1String("rejected")) return CallHistoryStatus::rejected;
  if (text == QLatin1String("busy")) return CallHistoryStatus::busy;
  if (text == QLatin1String("failed")) return CallHistoryStatus::failed;
  return CallHistoryStatus::cancelled;
}

CallHistoryEntry CallHistoryEntry::fromJson(const Json& row, const QDateTime& now) {
  CallHistoryEntry entry;
  // Returns before any member is looked up. The other fields keep their defaults, so the status is
  // cancelled and the duration is empty.
  if (!row.is_object()) {
    entry.peerDisplayName = QStringLiteral("Пользователь");
    entry.startedAt = now;
    return entry;
  }
  entry.id = textOr(row, "id", QString());
  entry.chatId = textOr(row, "chatId", QString());
  entry.peerUserId = textOr(row, "peerUserId", QString());
  entry.peerDisplayName = textOr(row, "peerDisplayName", QStringLiteral("Пользователь"));
  entry.video = isTrue(row, "video");
  // A missing status becomes empty text, which matches no known name and gives cancelled.
  entry.status = statusFromText(optionalText(row, "status").value_or(QString()));
  entry.startedAt = parseUtcIso(optionalText(row, "startedAt")).value_or(now);
  entry.durationSec = tolerantInteger(row, "durationSec");
  entry.isOutgoing = isTrue(row, "isOutgoing");
  return entry;
}

}  // namespace lumex
