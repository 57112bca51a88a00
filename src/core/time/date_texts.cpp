/*
 * Reads ISO date texts by two routes and writes Russian date and time texts. parseUtcIsoMillis
 * first tries a digit-by-digit reading of the full zoned form, then falls back to the regular
 * expression in parseUtcIso, which also takes bare dates and times without a zone. The formatters
 * turn their instant into local time, and those that speak of days compare local calendar dates,
 * with today taken from the given clock. The only lasting objects are two constant function-local
 * statics, built on first use.
 */
#include "core/time/date_texts.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace lumex {

namespace {

// Fixed to Russian, so month and weekday names don't follow the system's language.
const QLocale& russian() {
  static const QLocale locale(QLocale::Russian, QLocale::Russia);
  return locale;
}

QDate localDay(const QDateTime& instant) { return instant.toLocalTime().date(); }

QDate today(const Clock& clock) {
  return localDay(QDateTime::fromMSecsSinceEpoch(clock.nowMillis(), Qt::UTC));
}

QString twoDigitTime(const QDateTime& instant) {
  return instant.toLocalTime().toString(QStringLiteral("HH:mm"));
}

// "5 марта": the day with the month name in its form for dates (genitive).
QString dayAndMonth(const QDate& day) { return russian().toString(day, QStringLiteral("d MMMM")); }

}  // namespace

std::optional<QDateTime> parseUtcIso(const std::optional<QString>& text) {
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  static const QRegularExpression iso(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s*(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?)?$)"));
  const auto match = iso.match(text->trimmed());
  if (!match.hasMatch()) return std::nullopt;
  // An optional group that took no part captures an empty text, which toInt reads as 0: a bare
  // "2024-03-05" becomes midnight local time.
  auto number = [&match](int group) { return match.captured(group).toInt(); };
  const QDate date(number(1), number(2), number(3));
  // Fractions finer than milliseconds are cut off.
  const int millis =
      match.captured(7).isEmpty() ? 0 : match.captured(7).left(3).leftJustified(3, '0').toInt();
  const QTime time(number(4), number(5), number(6), millis);
  // The pattern checks only the number of digits; month 13 or hour 24 is refused here.
  if (!date.isValid() || !time.isValid()) return std::nullopt;

  if (!match.captured(8).isEmpty() || !match.captured(9).isEmpty()) {
    const int sign = match.captured(9) == QLatin1String("-") ? -1 : 1;
    // The offset says how far the written time runs ahead of UTC, so it is subtracted:
    // "14:05+03:00" gives 180 minutes and 11:05 UTC. With "Z" it is 0.
    const int offsetMinutes = match.captured(8).isEmpty() ? sign * (number(10) * 60 + number(11)) : 0;
    if (number(11) >= 60) return std::nullopt;
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-qint64(offsetMinutes) * 60);
    return utc.toLocalTime();
  }
  const QDateTime local(date, time, Qt::LocalTime);
  if (!local.isValid()) return std::nullopt;
  return local;
}

namespace {

// Reads `count` ASCII digits at `at`; false when any is not one.
bool readDigits(QStringView text, qsizetype at, int count, int& value) {
  // The bounds check lets callers pass a position at or past the end. After a false result `value`
  // may hold a partial number and must not be used.
  if (at + count > text.size()) return false;
  value = 0;
  for (int i = 0; i < count; ++i) {
    const char16_t c = text[at + i].unicode();
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return true;
}

// "yyyy-MM-ddTHH:mm:ss[.f...]" then "Z", "+HH", "+HH:mm" or "+HHmm": the
// form servers write. Anything else is left to the general reading.
std::optional<qint64> zonedIsoMillis(QStringView text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The first read checks its own bounds; the length test that follows keeps the direct index
  // reads up to 16 in range.
  if (!readDigits(text, 0, 4, year) || text.size() < 19 || text[4] != u'-' ||
      !readDigits(text, 5, 2, month) || text[7] != u'-' || !readDigits(text, 8, 2, day) ||
      (text[10] != u'T' && text[10] != u't') || !readDigits(text, 11, 2, hour) || text[13] != u':' ||
      !readDigits(text, 14, 2, minute) || text[16] != u':' || !readDigits(text, 17, 2, second)) {
    return std::nullopt;
  }
  qsizetype at = 19;
  int millis = 0;
  if (at < text.size() && (text[at] == u'.' || text[at] == u',')) {
    ++at;
    const qsizetype digitsFrom = at;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
      // Fractions finer than milliseconds are cut off.
      if (at - digitsFrom < 3) millis = millis * 10 + (text[at].unicode() - u'0');
      ++at;
    }
    const qsizetype digits = at - digitsFrom;
    // A separator with no digits after it is refused.
    if (digits == 0) return std::nullopt;
    // Scales a short fraction up to milliseconds: ".5" has been read as 5 and becomes 500.
    for (qsizetype i = digits; i < 3; ++i) millis *= 10;
  }
  int offsetMinutes = 0;
  if (at + 1 == text.size() && (text[at] == u'Z' || text[at] == u'z')) {
    at = text.size();
  } else if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
    const int sign = text[at] == u'-' ? -1 : 1;
    int hours = 0, minutes = 0;
    if (!readDigits(text, at + 1, 2, hours)) return std::nullopt;
    at += 3;
    const bool colon = at < text.size() && text[at] == u':';
    if (colon) ++at;
    // Minutes may be left out only together with the colon: "+03" is three hours, "+03:" is
    // refused.
    if (colon || at < text.size()) {
      if (!readDigits(text, at, 2, minutes)) return std::nullopt;
      at += 2;
    }
    if (minutes >= 60) return std::nullopt;
    offsetMinutes = sign * (hours * 60 + minutes);
  } else {
    // Without a zone the text means local time, which only parseUtcIso handles.
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const QDate date(year, month, day);
  const QTime time(hour, minute, second, millis);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  constexpr qint64 unixEpochJulianDay = 2440588;
  // Pure arithmetic, no time zone look-up: "1970-01-02T00:00:00+03:00" is one day, 86'400'000,
  // less 10'800'000 for the offset, so 75'600'000.
  return (date.toJulianDay() - unixEpochJulianDay) * 86'400'000 + time.msecsSinceStartOfDay() -
         qint64(offsetMinutes) * 60'000;
}

}  // namespace

std::optional<qint64> parseUtcIsoMillis(QStringView text) {
  // A miss here is not yet a failure: a text with surrounding spaces or without seconds still gets
  // the general reading.
  if (const std::optional<qint64> zoned = zonedIsoMillis(text)) return zoned;
  const std::optional<QDateTime> parsed = parseUtcIso(text.toString());
  if (!parsed) return std::nullopt;
  return parsed->toMSecsSinceEpoch();
}

// startOfDay gives the first moment the day has, which is later than 00:00 where a clock change
// skips midnight.
QDateTime calendarDay(const QDateTime& instant) { return localDay(instant).startOfDay(Qt::LocalTime); }

bool isSameCalendarDay(const QDateTime& a, const QDateTime& b) { return calendarDay(a) == calendarDay(b); }

QString formatChatMessageTime(const QDateTime& instant) { return twoDigitTime(instant); }

QString formatScheduleAt(const QDateTime& instant) {
  return russian().toString(instant.toLocalTime(), QStringLiteral("d MMM, HH:mm"));
}

QString formatScheduledDue(const QDateTime& instant) {
  return russian().toString(instant.toLocalTime(), QStringLiteral("d MMM yyyy, HH:mm"));
}

QString formatChatDaySeparator(const QDateTime& instant, const Clock& clock) {
  const QDate day = localDay(instant);
  const QDate now = today(clock);
  // Counts calendar days back from today, so 23:59 is "Вчера" two minutes later. A day ahead of
  // the clock counts negative and reads as "Сегодня".
  const qint64 days = day.daysTo(now);
  if (days < 1) return QStringLiteral("Сегодня");
  if (days == 1) return QStringLiteral("Вчера");
  if (days == 2) return QStringLiteral("Позавчера");
  // Stops at 6, because a day 7 back has the same weekday as today.
  if (days <= 6) {
    QString weekday = russian().toString(day, QStringLiteral("dddd"));
    if (!weekday.isEmpty()) weekday[0] = weekday[0].toUpper();
    return weekday;
  }
  if (day.year() == now.year()) return dayAndMonth(day);
  return russian().toString(day, QStringLiteral("d MMMM yyyy"));
}

QString formatLastSeenAt(const QDateTime& instant, const Clock& clock) {
  const QString time = twoDigitTime(instant);
  const QDate day = localDay(instant);
  const QDate now = today(clock);
  if (day == now) return time;
  // Tested before the year, so on 1 January the evening of 31 December still reads as yesterday.
  if (day == now.addDays(-1)) return QStringLiteral("вчера, ") + time;
  if (day.year() == now.year()) return dayAndMonth(day) + QStringLiteral(", ") + time;
  return QStringLiteral("%1.%2.%3, %4")
      .arg(day.day(), 2, 10, QLatin1Char('0'))
      .arg(day.month(), 2, 10, QLatin1Char('0'))
      .arg(day.year())
      .arg(time);
}

}  // namespace lumex
