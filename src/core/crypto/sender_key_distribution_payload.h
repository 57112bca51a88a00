#pragma once
// The plaintext of a key distribution message: one sender device's chain key
// of one chat and distribution, for the counter of the next message it sends.

#include <QString>
#include <QStringView>
#include <optional>

#include "base/json/json.h"

namespace lumex {

struct SenderKeyDistributionPayload {
  QString chatId;
  QString senderUserId;
  QString senderDeviceId;
  qint64 distributionId = 1;  // at least 1
  QString chainKeyB64;        // chain key for `iteration`
  qint64 iteration = 0;       // at least 0

  // Version 1: "v", "chatId", "senderUserId", "senderDeviceId",
  // "distributionId", "chainKeyB64", "iteration".
  QString encode() const;
  // None for anything but a version 1 object with non-empty texts and
  // integers in range; never throws.
  static std::optional<SenderKeyDistributionPayload> tryDecode(QStringView text);

  bool operator==(const SenderKeyDistributionPayload&) const = default;
};

}  // namespace lumex
