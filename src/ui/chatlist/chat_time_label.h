#pragma once
// The time label of a chat row: the time of day for today, "Вчера" for the
// previous calendar day, the day and month for this year, else the date.

#include <QDateTime>
#include <QString>
#include <optional>

namespace lumex {

// None for no time or a time not after the start of 1970. `now` and `t` are
// compared as local calendar dates.
std::optional<QString> formatChatTime(const std::optional<QDateTime>& t, const QDateTime& now);

}  // namespace lumex
