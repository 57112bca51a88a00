#include "ui/chatlist/chat_time_label.h"

#include <QLocale>

namespace lumex {

std::optional<QString> formatChatTime(const std::optional<QDateTime>& t, const QDateTime& now) {
  return formatChatTime(t, now.toLocalTime().date());
}

std::optional<QString> formatChatTime(const std::optional<QDateTime>& t, QDate today) {
  if (!t || !t->isValid()) return std::nullopt;
  const QDateTime local = t->toLocalTime();
  const QDate day = local.date();
  // An instant at or before the epoch is on 1 January 1970 or earlier in
  // any zone, so only such days need the instant itself.
  if (day <= QDate(1970, 1, 1) && t->toMSecsSinceEpoch() <= 0) return std::nullopt;
  static const QLocale russian(QLocale::Russian);
  if (day == today) return local.time().toString(QStringLiteral("HH:mm"));
  // The previous calendar day, not 24 hours back: a day around a clock change
  // is 23 or 25 hours long.
  if (day == today.addDays(-1)) return QStringLiteral("Вчера");
  // Russian abbreviated month names in their genitive form ("5 мар.", "1 мая").
  if (day.year() == today.year()) return russian.toString(day, QStringLiteral("d MMM"));
  return day.toString(QStringLiteral("dd.MM.yy"));
}

}  // namespace lumex
