/*
 * Checks how dates are parsed, compared by calendar day and turned into Russian texts, with the
 * zone pinned to Europe/Berlin. Expected values are written as local times through local(), and
 * utc() gives inputs whose local day or hour differs. Texts that depend on today go through
 * expectTexts, which builds a manual clock from the row's now and hands it to the formatter, so
 * the real date has no influence. The zone is set during static initialisation, before the tests
 * build their first date.
 */
#include "core/time/date_texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace lumex;

namespace {

// Every case runs in one fixed zone with daylight-saving changes
// (31 March and 27 October 2024).
const bool zoneFixed = [] {
  qputenv("TZ", "Europe/Berlin");
  // Makes the C library read the new TZ value; without it a zone loaded earlier could stay in use.
  tzset();
  return true;
}();

QDateTime local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::LocalTime);
}

QDateTime utc(int year, int month, int day, int hour, int minute) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

// One text of an instant as seen at a fixed "now".
struct TextCase {
  QDateTime now;
  QDateTime instant;
  const char* text;
};

// Runs the rows through one formatter. It is a template parameter so that lambdas can be passed
// directly, and both instants are printed on failure because the text alone would not tell which
// row broke.
template <typename Format>
void expectTexts(std::initializer_list<TextCase> cases, Format format) {
  for (const TextCase& c : cases) {
    // The clock is given microseconds, hence the factor of 1000 on Qt's milliseconds.
    const ManualClock clock(c.now.toMSecsSinceEpoch() * 1000);
    EXPECT_EQ(format(c.instant, clock), QString::fromUtf8(c.text))
        << c.now.toString(Qt::ISODate).toStdString() << " / "
        << c.instant.toString(Qt::ISODate).toStdString();
  }
}

}  // namespace

// The other tests rest on this one: with the wrong zone their expected times would not hold.
// Berlin is one hour ahead of UTC in winter (3600 s) and two in summer (7200 s).
TEST(DateTexts, ZoneIsFixed) {
  ASSERT_TRUE(zoneFixed);
  EXPECT_EQ(local(2024, 1, 15, 12).offsetFromUtc(), 3600);
  EXPECT_EQ(local(2024, 7, 15, 12).offsetFromUtc(), 7200);
}

TEST(DateTexts, ParseUtcIso) {
  struct Case {
    std::optional<QString> text;
    std::optional<QDateTime> expected;
  };
  // An offset is subtracted to reach UTC, then local time is applied: 10:00+03:00 is 07:00 UTC,
  // which is 09:00 in Berlin in July, and 10:00-0130 is 11:30 UTC, so 13:30. Digits past the
  // milliseconds are cut, so .123456 gives 123. Impossible dates, hours and offsets give no value
  // instead of rolling over.
  const Case cases[] = {
      {"2024-03-05T10:15:30Z", local(2024, 3, 5, 11, 15, 30)},
      {"2024-03-05T10:15:30.123456Z", local(2024, 3, 5, 11, 15, 30, 123)},
      {"2024-03-05t10:15:30.5z", local(2024, 3, 5, 11, 15, 30, 500)},
      {"2024-07-01T10:00:00+03:00", local(2024, 7, 1, 9)},
      {"2024-07-01T10:00:00-0130", local(2024, 7, 1, 13, 30)},
      {"2024-03-31T01:30:00Z", local(2024, 3, 31, 3, 30)},  // just after the spring change
      {"2024-03-05 10:15", local(2024, 3, 5, 10, 15)},      // no zone: local time
      {"2024-03-05", local(2024, 3, 5)},
      {QString(), std::nullopt},
      {std::nullopt, std::nullopt},
      {"  ", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2024-03-05T25:00:00Z", std::nullopt},
      {"2024-03-05T10:00:00+03:75", std::nullopt},
      {"2024-07-01T10:00:00+03", local(2024, 7, 1, 9)},
      {"2024-07-01T10:00:00+03:", std::nullopt},
      {"2024-07-01T10:00:00.Z", std::nullopt},
      {"2024-07-01T10:00:00 Z", local(2024, 7, 1, 12)},
      {" 2024-07-01T10:00:00Z ", local(2024, 7, 1, 12)},
      {"2024-02-29T23:59:59.999Z", local(2024, 3, 1, 0, 59, 59, 999)},
      {"1969-12-31T23:59:59.5Z", local(1970, 1, 1, 0, 59, 59, 500)},
  };
  for (const Case& c : cases) {
    const auto parsed = parseUtcIso(c.text);
    const std::string label = c.text ? c.text->toStdString() : "<none>";
    // The presence of a value must match first, because the expected one is dereferenced further
    // down.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << label;
    // The instant alone reads the same, with or without a local-time step.
    if (c.text) {
      EXPECT_EQ(parseUtcIsoMillis(*c.text),
                c.expected ? std::optional<qint64>(c.expected->toMSecsSinceEpoch()) : std::nullopt)
          << label;
    }
    if (!parsed) continue;
    EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch()) << label;
    // Comparing the instants says nothing about how the result is expressed, so local time is
    // checked separately.
    EXPECT_EQ(parsed->timeSpec(), Qt::LocalTime) << label;
  }
}

TEST(DateTexts, CalendarDaysAcrossZonesAndDaylightSaving) {
  // This day has 23 hours, so going back 12 hours from noon would land on 30 March at 23:00. The
  // day's start has to come from the calendar.
  EXPECT_EQ(calendarDay(local(2024, 3, 31, 12)), local(2024, 3, 31));
  EXPECT_EQ(calendarDay(utc(2024, 3, 5, 23, 30)), local(2024, 3, 6));  // 00:30 local
  EXPECT_TRUE(isSameCalendarDay(utc(2024, 3, 5, 23, 30), local(2024, 3, 6, 23, 59)));
  EXPECT_FALSE(isSameCalendarDay(local(2024, 10, 26, 23, 59), local(2024, 10, 27, 0, 1)));
  EXPECT_TRUE(isSameCalendarDay(local(2024, 10, 27, 0, 1), local(2024, 10, 27, 23, 59)));
}

TEST(DateTexts, MessageAndScheduleTimes) {
  EXPECT_EQ(formatChatMessageTime(local(2024, 3, 5, 9, 5)), "09:05");
  // The hour shown is local: 22:00 UTC in March is 23:00 in Berlin.
  EXPECT_EQ(formatChatMessageTime(utc(2024, 3, 5, 22, 0)), "23:00");
  EXPECT_EQ(formatScheduleAt(local(2024, 3, 5, 14, 5)), QString::fromUtf8("5 мар., 14:05"));
  EXPECT_EQ(formatScheduleAt(local(2024, 12, 25, 0, 0)), QString::fromUtf8("25 дек., 00:00"));
  EXPECT_EQ(formatScheduledDue(local(2027, 3, 5, 9, 5)), QString::fromUtf8("5 мар. 2027, 09:05"));
}

// The text depends on the number of calendar days between the two dates. From 6 March, 29 February
// is 6 days back and still shows its weekday, while 28 February is 7 back and shows a date; the
// year is added when it differs from the current one. Around the clock changes, elapsed hours
// mislead: 31 March 00:10 to 1 April 00:30 is just 23 h 20 min, yet it must read as yesterday.
TEST(DateTexts, ChatDaySeparator) {
  const QDateTime wednesday = local(2024, 3, 6, 12);
  expectTexts(
      {
          {wednesday, local(2024, 3, 6, 23, 59), "Сегодня"},
          {wednesday, local(2024, 3, 7, 10), "Сегодня"},  // a later day reads as today
          {wednesday, local(2024, 3, 5, 0, 0), "Вчера"},
          {wednesday, utc(2024, 3, 5, 23, 30), "Сегодня"},  // 00:30 local on the 6th
          {wednesday, local(2024, 3, 4, 23, 59), "Позавчера"},
          {wednesday, local(2024, 3, 3, 12), "Воскресенье"},
          {wednesday, local(2024, 2, 29, 12), "Четверг"},
          {wednesday, local(2024, 2, 28, 12), "28 февраля"},
          {wednesday, local(2024, 1, 1), "1 января"},
          {wednesday, local(2023, 12, 31, 23, 59), "31 декабря 2023"},
          {local(2024, 3, 20, 12), local(2024, 3, 5, 12), "5 марта"},
          // The night of the spring change is only 23 hours long.
          {local(2024, 4, 1, 0, 30), local(2024, 3, 31, 0, 10), "Вчера"},
          {local(2024, 4, 1, 0, 30), local(2024, 3, 30, 12), "Позавчера"},
          // The autumn night is 25 hours long.
          {local(2024, 10, 28, 0, 10), local(2024, 10, 27, 0, 0), "Вчера"},
          {local(2024, 10, 28, 23, 50), local(2024, 10, 26, 0, 0), "Позавчера"},
      },
      [](const QDateTime& instant, const Clock& clock) { return formatChatDaySeparator(instant, clock); });
}

// Today shows the time alone and yesterday gets a word, but the day before yesterday already shows
// a date, unlike in the separator. A later day is not folded into today either: 9 March seen from
// 6 March keeps its date. Another year switches to the numeric form.
TEST(DateTexts, LastSeen) {
  const QDateTime wednesday = local(2024, 3, 6, 12);
  expectTexts(
      {
          {wednesday, local(2024, 3, 6, 8, 5), "08:05"},
          {wednesday, local(2024, 3, 5, 23, 59), "вчера, 23:59"},
          {wednesday, utc(2024, 3, 5, 22, 59), "вчера, 23:59"},
          {wednesday, local(2024, 3, 5, 0, 0), "вчера, 00:00"},
          {wednesday, local(2024, 3, 1, 10, 5), "1 марта, 10:05"},
          {wednesday, local(2024, 3, 9, 10, 5), "9 марта, 10:05"},
          {wednesday, local(2023, 12, 31, 23, 59), "31.12.2023, 23:59"},
          {wednesday, local(2023, 3, 5, 7, 0), "05.03.2023, 07:00"},
          {local(2024, 4, 1, 0, 30), local(2024, 3, 31, 23, 59), "вчера, 23:59"},
          {local(2024, 4, 1, 0, 30), local(2024, 3, 30, 23, 30), "30 марта, 23:30"},
      },
      [](const QDateTime& instant, const Clock& clock) { return formatLastSeenAt(instant, clock); });
}
