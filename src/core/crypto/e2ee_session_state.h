#pragma once
// The persisted state of one pairwise session between this device (for one
// local user) and one peer device.

#include <QString>
#include <QStringList>
#include <optional>

#include "base/json/json.h"
#include "core/crypto/remembered_chain_keys.h"

namespace lumex {

struct E2eeSessionState {
  // Bounds of the two lists below; beyond them the oldest entries go.
  static constexpr qsizetype maxChainKeysBeforeSend = 64;
  static constexpr qsizetype maxDeclinedOpenings = 8;

  QString sessionId;   // "<peerUserId>_<peerDeviceId>", fixed when first made
  QString peerUserId;  // this user's own id for a session with its other device
  QString peerDeviceId;
  QString chainKey;           // base64 of the current 32-byte chain key; empty before the agreement
  qint64 sendCounter = 0;     // counter of the last message sent
  qint64 receiveCounter = 0;  // highest counter received
  // Base64 ephemeral public key of the agreement this device made, when it
  // opened the session itself.
  std::optional<QString> initiatorEphemeralPublic;
  std::optional<qint64> usedSignedPreKeyId;      // carried unchanged from stored data
  std::optional<qint64> usedOneTimePreKeyId;     // carried unchanged from stored data
  std::optional<QString> peerIdentityKeyPublic;  // base64 X25519 identity key as last learnt
  // For counters received or skipped, the chain key its message key is
  // derived from, so late and repeated boxes still open (bounded).
  RememberedChainKeys chainKeysBeforeReceive;
  // The chain keys this device sealed its own messages under since the
  // peer's last message that moved the chain on, oldest first. Both sides
  // share one chain, so a box the peer sealed before it had this device's
  // messages sits at one of these positions.
  QStringList chainKeysBeforeSend;
  // Ephemeral keys of peer openings that crossed this device's own opening
  // and lost to it: read again later, they must not replace the session.
  QStringList declinedOpenings;

  struct Changes {
    std::optional<QString> chainKey;
    std::optional<qint64> sendCounter;
    std::optional<qint64> receiveCounter;
    std::optional<QString> peerIdentityKeyPublic;
    std::optional<RememberedChainKeys> chainKeysBeforeReceive;
    std::optional<QStringList> chainKeysBeforeSend;
    std::optional<QStringList> declinedOpenings;
  };
  // States are values: a change makes a successor and leaves this one as it was.
  E2eeSessionState copyWith(Changes changes) const;

  // Keys in a fixed order; optional members only when present, the lists and
  // the map only when they have entries.
  Json toJson() const;
  // The compact text of toJson(), as stored.
  QString toJsonText() const;
  // None when the value is not an object or one of "sessionId", "peerUserId",
  // "peerDeviceId", "chainKey" is missing or null. Throws TypeError when a
  // counter or pre-key id is present but not an integer. Of a stored map
  // beyond the bound, the newest entries are kept.
  static std::optional<E2eeSessionState> fromJson(const Json& json);

  bool operator==(const E2eeSessionState&) const = default;
};

}  // namespace lumex
