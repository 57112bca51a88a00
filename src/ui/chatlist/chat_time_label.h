#pragma once
// The time label of a chat row: the time of day for today, "Вчера" for the
// previous calendar day, the day and month for this year, else the date.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

namespace lumex {

// None for no time or a time not after the start of 1970. `now` and `t` are
// compared as local calendar dates.
std::optional<QString> formatChatTime(const std::optional<QDateTime>& t, const QDateTime& now);
// The same against today's local date, worked out once for a whole list:
// each local-time conversion looks the zone up again.
std::optional<QString> formatChatTime(const std::optional<QDateTime>& t, QDate today);

}  // namespace lumex
