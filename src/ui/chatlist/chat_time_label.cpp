#include "ui/chatlist/chat_time_label.h"

#include <QLocale>

namespace lumex {

std::optional<QString> formatChatTime(const std::optional<QDateTime>& t, const QDateTime& now) {
  if (!t || !t->isValid() || t->toMSecsSinceEpoch() <= 0) return std::nullopt;
  const QDateTime local = t->toLocalTime();
  const QDate today = now.toLocalTime().date();
  const QDate day = local.date();
  static const QLocale russian(QLocale::Russian);
  if (day == today) return local.toString(QStringLiteral("HH:mm"));
  // The previous calendar day, not 24 hours back: a day around a clock change
  // is 23 or 25 hours long.
  if (day == today.addDays(-1)) return QStringLiteral("Вчера");
  // Russian abbreviated month names in their genitive form ("5 мар.", "1 мая").
  if (day.year() == today.year()) return russian.toString(day, QStringLiteral("d MMM"));
  return local.toString(QStringLiteral("dd.MM.yy"));
}

}  // namespace lumex
