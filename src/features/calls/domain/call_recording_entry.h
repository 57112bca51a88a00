#pragma once
// One call recording saved on this device, and its stored form in the
// recordings index.

#include <QDateTime>
#include <QString>

#include "base/json/json.h"

namespace lumex {

struct CallRecordingEntry {
  // The file name without its extension: "call_" and the start in milliseconds.
  QString id;
  QString path;
  QString peerName;
  // When recording was asked for, local time.
  QDateTime startedAt;
  qint64 durationMs = 0;
  // Empty when there is none.
  QString chatId;
  QString callId;
  qint64 bytes = 0;

  // {"id", "path", "peerName", "startedAt" (local time without offset),
  // "durationMs", "chatId", "callId", "bytes"}, in that order.
  Json toStoredJson() const;
  // Lenient: text members read as text (empty when absent; "peerName" then
  // "Звонок"), an unreadable start is the epoch, numbers that do not read
  // are 0.
  static CallRecordingEntry fromStoredJson(const Json& object);

  friend bool operator==(const CallRecordingEntry&, const CallRecordingEntry&) = default;
};

}  // namespace lumex
