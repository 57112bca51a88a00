#pragma once
// The pairwise session: an X3DH agreement against a peer device's pre-keys,
// then ONE symmetric key chain shared by both directions. Every message sent
// and every message first received advances the chain by one step; each
// message is sealed with AES-256-GCM under a key derived from the chain
// position and its counter. Nothing here is saved: every operation takes a
// state and returns its successor.

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "core/crypto/e2ee_cipher_box.h"
#include "core/crypto/e2ee_session_state.h"
#include "core/crypto/x25519_key_pair.h"

namespace lumex {

// The public keys of a peer device's pre-key bundle that the agreement uses
// (base64 texts as fetched; the bundle's signature is checked before).
struct X3dhBundleKeys {
  struct OneTimePreKey {
    qint64 keyId = 0;
    QString publicKey;
  };
  QString identityKeyPublic;
  qint64 signedPreKeyId = 0;
  QString signedPreKeyPublic;
  std::optional<OneTimePreKey> oneTimePreKey;
};

struct E2eeEncryptResult {
  E2eeCipherBox box;  // unsigned
  E2eeSessionState session;
};

struct E2eeDecryptResult {
  QByteArray plaintext;
  E2eeSessionState session;
};

class E2eeSessionCrypto {
 public:
  // Counters a box may skip ahead of the last one received.
  static constexpr qint64 maxSkippedCounters = 256;
  // The most chain steps any one operation takes; counters come from peers,
  // and a walk they could lengthen at will would freeze the app.
  static constexpr qint64 maxChainWalk = 4096;

  // Seals one message for the peer device. While the state has no chain key
  // the bundle is required (state error "prekey_bundle_required") and an
  // agreement is made first.
  E2eeEncryptResult encryptAsInitiator(const QString& aad, const std::optional<X3dhBundleKeys>& bundle,
                                       const X25519KeyPair& identityKeyPair, QByteArrayView plaintext,
                                       const QString& deviceId, const E2eeSessionState& state) const;

  // Opens a box on a session; never makes an agreement, and takes the box for
  // one at the expected chain position only.
  E2eeDecryptResult decryptAsInitiator(const QString& aad, const E2eeCipherBox& box,
                                       const E2eeSessionState& state) const;

  // Opens a box; when the state has no chain key and the box carries "ek"
  // and "ik", makes the responder's side of the agreement first. Such a box
  // counts as skipping the counters before its own: above 1 +
  // maxSkippedCounters it is refused ("message_gap_too_large"). A box that
  // does not open at the expected position is tried at the positions this
  // device sealed its own messages at since the peer's last one (both ends
  // wrote at once); opened there, it leaves the chain where it stands.
  E2eeDecryptResult decryptAsResponder(const QString& aad, const E2eeCipherBox& box,
                                       const X25519KeyPair& identityKeyPair,
                                       const std::optional<X25519KeyPair>& oneTimePreKeyPair,
                                       const E2eeSessionState& state,
                                       const X25519KeyPair& signedPreKeyPair) const;

  // The responder's side for a box without an agreement (no "ek" or no
  // "ik"): it opens on the state's chain or a remembered key alone, exactly
  // as decryptAsResponder would open it, and needs no key pair of this device.
  E2eeDecryptResult decryptOnChain(const QString& aad, const E2eeCipherBox& box,
                                   const E2eeSessionState& state) const;

  // The chain key after `steps` chain steps (the same text for 0). More than
  // maxChainWalk steps fail with the state error "chain_walk_too_long".
  QString chainAfterSteps(const QString& chainKey, qint64 steps) const;

 private:
  E2eeDecryptResult decrypt(const QString& aad, const E2eeCipherBox& box, const E2eeSessionState& state,
                            const QByteArray* agreedChainKey, bool fromPeer) const;
  E2eeDecryptResult decryptCrossed(const QString& aad, const E2eeCipherBox& box,
                                   const E2eeSessionState& state,
                                   const std::vector<std::pair<qint64, QString>>& skipped) const;
};

}  // namespace lumex
