#pragma once
// This device's own sender-key chain in one chat.

#include <QString>
#include <QStringList>
#include <optional>

#include "base/json/json.h"

namespace lumex {

struct OwnSenderKeyRecord {
  QString chatId;
  qint64 distributionId = 1;  // numbers the chain; a rotation takes a higher one
  QString chainKeyB64;        // chain key for `messageCounter`
  qint64 messageCounter = 0;  // counter of the next message
  // "<userId>:<deviceId>" of every member device given this chain; no repeats.
  QStringList distributedTo;

  // Chat and distribution id never change within one chain.
  OwnSenderKeyRecord copyWith(const QString& chainKeyB64, qint64 messageCounter,
                              const QStringList& distributedTo) const;
  // A copy with the entry added at the end (unchanged when already there).
  OwnSenderKeyRecord withDistributedTo(const QString& entry) const;

  // "chatId", "distributionId", "chainKeyB64", "messageCounter", "distributedTo".
  Json toJson() const;
  // None for a missing or empty chat id or chain key, or counters of the
  // wrong type or range.
  static std::optional<OwnSenderKeyRecord> fromJson(const Json& json);

  bool operator==(const OwnSenderKeyRecord&) const = default;
};

}  // namespace lumex
