/*
 * Turns a call's status, direction, kind and duration into one line of Russian text. Both public
 * wrappers unpack their own record type and pass the same four values to one shared switch, so
 * call log and chat wording stay identical.
 */
#include "features/calls/domain/call_history_formatter.h"

namespace lumex {

std::optional<QString> CallHistoryFormatter::durationText(std::optional<qint64> durationSec) {
  if (!durationSec || *durationSec <= 0) return std::nullopt;
  // 65 s gives 65 / 60 = 1 and 65 % 60 = 5, padded to "1:05".
  return QString::number(*durationSec / 60) + QLatin1Char(':') +
         QStringLiteral("%1").arg(*durationSec % 60, 2, 10, QLatin1Char('0'));
}

QString CallHistoryFormatter::label(CallHistoryStatus status, bool isOutgoing, bool video,
                                    std::optional<qint64> durationSec) {
  // The kind is a common noun inside the phrase: "Исходящий звонок".
  const QString kind = video ? QStringLiteral("видеозвонок") : QStringLiteral("звонок");
  switch (status) {
    case CallHistoryStatus::completed: {
      QString text = (isOutgoing ? QStringLiteral("Исходящий ") : QStringLiteral("Входящий ")) + kind;
      if (const std::optional<QString> duration = durationText(durationSec))
        text += QStringLiteral(" · ") + *duration;
      return text;
    }
    case CallHistoryStatus::missed:
      // The + binds tighter than ?:, so only the incoming text gets the kind; the outgoing one
      // stands alone. The next two cases work alike.
      return isOutgoing ? QStringLiteral("Нет ответа") : QStringLiteral("Пропущенный ") + kind;
    case CallHistoryStatus::rejected:
      return isOutgoing ? QStringLiteral("Отклонён") : QStringLiteral("Отклонённый ") + kind;
    case CallHistoryStatus::cancelled:
      return isOutgoing ? QStringLiteral("Отменён") : QStringLiteral("Отменённый ") + kind;
    case CallHistoryStatus::busy:
      return QStringLiteral("Занято");
    case CallHistoryStatus::failed:
      return CallHistoryFormatter::notConnected;
  }
  // Reached only by a value outside the cases above.
  return QStringLiteral("Занято");
}

QString CallHistoryFormatter::entryLabel(const CallHistoryEntry& entry) {
  return label(entry.status, entry.isOutgoing, entry.video, entry.durationSec);
}

QString CallHistoryFormatter::timelineLabel(const CallRecord& call) {
  return label(call.status, call.isOutgoing, call.video, call.durationSeconds);
}

}  // namespace lumex
