#pragma once
// The local copy of one sender device's chain in one chat and distribution.

#include <QString>
#include <map>
#include <optional>

#include "base/json/json.h"

namespace lumex {

struct ReceivedSenderKeyRecord {
  QString chatId;
  QString senderUserId;
  QString senderDeviceId;
  qint64 distributionId = 1;
  QString chainKeyB64;                  // chain key for `iteration`
  qint64 iteration = 0;                 // next counter the live chain expects
  qint64 highestDecryptedCounter = -1;  // highest counter the live chain opened
  // The earliest chain key known, from which any later key can be derived.
  std::optional<QString> rootChainKeyB64;
  std::optional<qint64> rootIteration;
  // Chain keys of counters already seen or skipped, at most the 256 highest.
  std::map<qint64, QString> chainKeysBeforeMessage;

  // Everything but the ids and the distribution; the map is taken whole.
  ReceivedSenderKeyRecord copyWith(const QString& chainKeyB64, qint64 iteration,
                                   qint64 highestDecryptedCounter,
                                   const std::optional<QString>& rootChainKeyB64,
                                   const std::optional<qint64>& rootIteration,
                                   std::map<qint64, QString> chainKeysBeforeMessage) const;

  bool hasRoot() const { return rootChainKeyB64 && !rootChainKeyB64->isEmpty() && rootIteration; }

  // The ids, distribution, chain key, iteration and highest counter, then the
  // root key, root iteration and remembered keys only when present.
  Json toJson() const;
  // None for missing or empty ids or chain key, or counters of the wrong
  // type or range.
  static std::optional<ReceivedSenderKeyRecord> fromJson(const Json& json);

  bool operator==(const ReceivedSenderKeyRecord&) const = default;
};

}  // namespace lumex
