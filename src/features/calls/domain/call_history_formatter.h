#pragma once
// The Russian texts that describe a call: "Исходящий видеозвонок · 1:05",
// "Пропущенный звонок", "Нет ответа", …

#include <QString>
#include <optional>

#include "features/calls/domain/call_history_entry.h"
#include "features/chats/domain/call_record.h"

namespace lumex {

class CallHistoryFormatter {
 public:
  CallHistoryFormatter() = delete;

  // A call that was answered but whose media never connected.
  static inline const QString notConnected = QStringLiteral("Не удалось соединить");

  static QString label(CallHistoryStatus status, bool isOutgoing, bool video,
                       std::optional<qint64> durationSec);
  static QString entryLabel(const CallHistoryEntry& entry);
  static QString timelineLabel(const CallRecord& call);
  // Whole minutes (no hour part) and two-digit seconds, "62:05"; none when
  // the duration is absent or not above zero.
  static std::optional<QString> durationText(std::optional<qint64> durationSec);
};

}  // namespace lumex
