#pragma once
// Server time parsing, local calendar days and the Russian date and time texts
// of the chat screens and profiles. Everything works in the computer's local
// time zone; "today" comes from the given clock so tests can fix it.

#include <QDateTime>
#include <QString>
#include <optional>

#include "platform/clock.h"

namespace lumex {

// An ISO 8601 date and time. With "Z" or an offset it is that instant; without
// one it is local time. The result is in local time; none for an empty or
// unparseable text.
std::optional<QDateTime> parseUtcIso(const std::optional<QString>& text);
// The same instant as milliseconds since the epoch. A text that names its
// zone ("Z" or an offset, as the server's times do) is read without any
// local-time conversion (each costs the time zone's file a look-up).
std::optional<qint64> parseUtcIsoMillis(QStringView text);

// Local midnight at the start of the instant's local day.
QDateTime calendarDay(const QDateTime& instant);
bool isSameCalendarDay(const QDateTime& a, const QDateTime& b);

// "14:05"
QString formatChatMessageTime(const QDateTime& instant);
// "5 мар., 14:05"
QString formatScheduleAt(const QDateTime& instant);
// "5 мар. 2027, 09:05": a scheduled item's due time in lists.
QString formatScheduledDue(const QDateTime& instant);
// "Сегодня", "Вчера", "Позавчера", a capitalised weekday for the rest of the
// last week, then "5 марта" or "5 марта 2023". Days are counted on the
// calendar, so a daylight-saving change never shifts them.
QString formatChatDaySeparator(const QDateTime& instant, const Clock& clock = Clock::system());
// "14:05", "вчера, 14:05", "5 марта, 14:05" or "05.03.2023, 14:05".
QString formatLastSeenAt(const QDateTime& instant, const Clock& clock = Clock::system());

}  // namespace lumex
