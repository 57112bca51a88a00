#include "core/crypto/e2ee_session_crypto.h"

#include <algorithm>
#include <vector>

#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"

namespace lumex {

namespace {

// Decoded chain keys and key material, wiped when they go out of scope.
struct WipedBytes {
  QByteArray bytes;
  WipedBytes() = default;
  explicit WipedBytes(QByteArray b) : bytes(std::move(b)) {}
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  WipedBytes& operator=(QByteArray b) {
    wipeBytes(bytes);
    bytes = std::move(b);
    return *this;
  }
  ~WipedBytes() { wipeBytes(bytes); }
};

const QByteArray kChainStepInfo = QByteArrayLiteral("chain_step");
const QByteArray kX3dhInfo = QByteArrayLiteral("Tavrel_X3DH_v1");

QByteArray messageKeyInfo(qint64 counter) {
  return QByteArrayLiteral("message_key:") + QByteArray::number(counter);
}

// step(K): the next chain key.
QByteArray advanceChain(QByteArrayView chainKey) {
  return secretKeyBytes(hkdfSha256(kChainStepInfo, chainKey));
}

// mk(K, n): the AES key of message n.
SecretKey messageKey(QByteArrayView chainKey, qint64 counter) {
  return hkdfSha256(messageKeyInfo(counter), chainKey);
}

QByteArray deriveChainKey(const std::vector<SecretKey>& sharedSecrets) {
  WipedBytes material;
  material.bytes.reserve(static_cast<qsizetype>(sharedSecrets.size() * SecretKey::size));
  for (const auto& secret : sharedSecrets) material.bytes.append(secret.view());
  return secretKeyBytes(hkdfSha256(kX3dhInfo, material.bytes));
}

// Counter arithmetic without signed overflow, whatever a stored state holds.
qint64 nextCounter(qint64 counter) { return static_cast<qint64>(static_cast<quint64>(counter) + 1); }

}  // namespace

E2eeEncryptResult E2eeSessionCrypto::encryptAsInitiator(const QString& aad,
                                                        const std::optional<X3dhBundleKeys>& bundle,
                                                        const X25519KeyPair& identityKeyPair,
                                                        QByteArrayView plaintext, const QString& deviceId,
                                                        const E2eeSessionState& state) const {
  WipedBytes chainKey;
  std::optional<X25519KeyPair> ephemeral;
  if (state.chainKey.isEmpty()) {
    if (!bundle) throw StateError(QStringLiteral("prekey_bundle_required"));
    ephemeral = X25519KeyPair::generate();
    const QByteArray identityB = b64Decode(bundle->identityKeyPublic);
    const QByteArray signedPreKeyB = b64Decode(bundle->signedPreKeyPublic);
    std::vector<SecretKey> secrets;
    secrets.push_back(identityKeyPair.agree(signedPreKeyB));
    secrets.push_back(ephemeral->agree(identityB));
    secrets.push_back(ephemeral->agree(signedPreKeyB));
    if (bundle->oneTimePreKey)
      secrets.push_back(ephemeral->agree(b64Decode(bundle->oneTimePreKey->publicKey)));
    chainKey = deriveChainKey(secrets);
  } else {
    chainKey = b64Decode(state.chainKey);
  }

  const bool first = state.sendCounter == 0;
  const qint64 counter = nextCounter(state.sendCounter);
  // A fresh random nonce for every box: both directions share one chain, so
  // two devices sending at once can seal under the same key; a counter-based
  // nonce would then repeat. Receivers take the nonce from the box.
  const QByteArray nonce = secureRandomBytes(AesGcm::nonceSize);
  const AesGcmSealed sealed =
      AesGcm::seal(messageKey(chainKey.bytes, counter).view(), nonce, plaintext, utf8Bytes(aad));

  // The position this box takes is remembered until the peer's chain moves
  // past it: the peer may be sealing at the same position right now.
  QStringList sentAt = ephemeral ? QStringList() : state.chainKeysBeforeSend;
  sentAt << b64Encode(chainKey.bytes);
  while (sentAt.size() > E2eeSessionState::maxChainKeysBeforeSend) sentAt.removeFirst();
  E2eeEncryptResult result{
      E2eeCipherBox{},
      state.copyWith({.chainKey = b64Encode(advanceChain(chainKey.bytes)),
                      .sendCounter = counter,
                      .chainKeysBeforeSend = std::move(sentAt)}),
  };
  if (ephemeral) {
    result.session.initiatorEphemeralPublic = b64Encode(ephemeral->publicKey());
    result.session.declinedOpenings.clear();
  }
  E2eeCipherBox& box = result.box;
  if (first) {
    if (ephemeral) box.ek = b64Encode(ephemeral->publicKey());
    box.ik = b64Encode(identityKeyPair.publicKey());
    if (bundle) box.spk = bundle->signedPreKeyId;
    if (ephemeral && bundle->oneTimePreKey) box.opk = bundle->oneTimePreKey->keyId;
  }
  box.sd = deviceId;
  box.n = b64Encode(nonce);
  box.c = b64Encode(sealed.ciphertext);
  box.m = b64Encode(sealed.tag);
  box.mc = counter;
  return result;
}

E2eeDecryptResult E2eeSessionCrypto::decryptAsInitiator(const QString& aad, const E2eeCipherBox& box,
                                                        const E2eeSessionState& state) const {
  // This device's own boxes come back this way: they sit at its own send
  // positions and must not be taken for the peer's.
  return decrypt(aad, box, state, nullptr, false);
}

E2eeDecryptResult E2eeSessionCrypto::decryptAsResponder(const QString& aad, const E2eeCipherBox& box,
                                                        const X25519KeyPair& identityKeyPair,
                                                        const std::optional<X25519KeyPair>& oneTimePreKeyPair,
                                                        const E2eeSessionState& state,
                                                        const X25519KeyPair& signedPreKeyPair) const {
  const bool remembered = state.chainKeysBeforeReceive.contains(box.mc) && box.mc <= state.receiveCounter;
  if (remembered || !state.chainKey.isEmpty() || !box.ek || !box.ik)
    return decrypt(aad, box, state, nullptr, true);
  // The counter of an agreement box becomes the receive counter that later
  // chain walks start from: it may skip no more than any other box.
  if (box.mc > 1 + maxSkippedCounters) throw StateError(QStringLiteral("message_gap_too_large"));

  const QByteArray ephemeralA = b64Decode(*box.ek);
  const QByteArray identityA = b64Decode(*box.ik);
  std::vector<SecretKey> secrets;
  secrets.push_back(signedPreKeyPair.agree(identityA));
  secrets.push_back(identityKeyPair.agree(ephemeralA));
  secrets.push_back(signedPreKeyPair.agree(ephemeralA));
  if (oneTimePreKeyPair) secrets.push_back(oneTimePreKeyPair->agree(ephemeralA));
  const WipedBytes agreed(deriveChainKey(secrets));
  return decrypt(aad, box, state, &agreed.bytes, true);
}

E2eeDecryptResult E2eeSessionCrypto::decryptOnChain(const QString& aad, const E2eeCipherBox& box,
                                                    const E2eeSessionState& state) const {
  return decrypt(aad, box, state, nullptr, true);
}

E2eeDecryptResult E2eeSessionCrypto::decrypt(const QString& aad, const E2eeCipherBox& box,
                                             const E2eeSessionState& state, const QByteArray* agreedChainKey,
                                             bool fromPeer) const {
  const qint64 counter = box.mc;
  const QByteArray nonce = b64Decode(box.n);
  const QByteArray ciphertext = b64Decode(box.c);
  const QByteArray tag = b64Decode(box.m);
  const QByteArray aadBytes = utf8Bytes(aad);

  // A counter already received (or skipped) opens from its remembered key
  // and changes nothing.
  const QString* remembered = state.chainKeysBeforeReceive.find(counter);
  if (remembered && counter <= state.receiveCounter) {
    const WipedBytes chainKey(b64Decode(*remembered));
    return {AesGcm::open(messageKey(chainKey.bytes, counter).view(), nonce, ciphertext, tag, aadBytes),
            state};
  }

  WipedBytes chainKey(agreedChainKey ? *agreedChainKey : b64Decode(state.chainKey));
  std::vector<std::pair<qint64, QString>> skippedKeys;
  const bool ahead = counter > state.receiveCounter &&
                     static_cast<quint64>(counter) - static_cast<quint64>(state.receiveCounter) > 1;
  if (!agreedChainKey && !chainKey.bytes.isEmpty() && ahead) {
    const quint64 skipped = static_cast<quint64>(counter) - static_cast<quint64>(state.receiveCounter) - 1;
    if (skipped > static_cast<quint64>(maxSkippedCounters))
      throw StateError(QStringLiteral("message_gap_too_large"));
    skippedKeys.reserve(skipped);
    for (qint64 k = state.receiveCounter + 1; k < counter; ++k) {
      skippedKeys.emplace_back(k, b64Encode(chainKey.bytes));
      chainKey = advanceChain(chainKey.bytes);
    }
  }

  // Authentication fails here, before anything of the successor exists, so a
  // bad box leaves the session as it was.
  std::optional<QByteArray> plaintext;
  try {
    plaintext = AesGcm::open(messageKey(chainKey.bytes, counter).view(), nonce, ciphertext, tag, aadBytes);
  } catch (const AuthenticationError&) {
    // Only sends of this device since the peer's last message can have
    // crossed the box; without them the expected position is the only one.
    if (!fromPeer || agreedChainKey || chainKey.bytes.isEmpty() || counter <= state.receiveCounter ||
        state.chainKeysBeforeSend.isEmpty())
      throw;
  }
  if (!plaintext) return decryptCrossed(aad, box, state, skippedKeys);

  // The successor shares the remembered keys with the state it came from;
  // adding to them copies a small chunk, not the map.
  RememberedChainKeys keys = state.chainKeysBeforeReceive;
  for (auto& [k, key] : skippedKeys) keys.insert(k, std::move(key));
  keys.insert(counter, b64Encode(chainKey.bytes));
  return {std::move(*plaintext), state.copyWith({
                                     .chainKey = b64Encode(advanceChain(chainKey.bytes)),
                                     .receiveCounter = std::max(state.receiveCounter, counter),
                                     .chainKeysBeforeReceive = std::move(keys),
                                     .chainKeysBeforeSend = QStringList(),
                                 })};
}

// A new box that does not open where the chain stands: the peer sealed it
// before it had every message of this device, or after some of its own went
// missing at the positions this device sealed at. The positions tried run from
// the oldest own send still remembered up to the one before the expected one.
E2eeDecryptResult E2eeSessionCrypto::decryptCrossed(
    const QString& aad, const E2eeCipherBox& box, const E2eeSessionState& state,
    const std::vector<std::pair<qint64, QString>>& skipped) const {
  const qint64 counter = box.mc;
  const QByteArray nonce = b64Decode(box.n);
  const QByteArray ciphertext = b64Decode(box.c);
  const QByteArray tag = b64Decode(box.m);
  const QByteArray aadBytes = utf8Bytes(aad);

  // Positions in chain order: own sends (before the chain key in force), then
  // the chain key in force and the steps a gap walked past.
  QStringList positions = state.chainKeysBeforeSend;
  const qsizetype sentCount = positions.size();
  for (const auto& entry : skipped) positions << entry.second;

  for (qsizetype i = positions.size() - 1; i >= 0; --i) {
    std::optional<QByteArray> plaintext;
    {
      const WipedBytes chainKey(b64Decode(positions.at(i)));
      try {
        plaintext =
            AesGcm::open(messageKey(chainKey.bytes, counter).view(), nonce, ciphertext, tag, aadBytes);
      } catch (const AuthenticationError&) {
        continue;
      }
    }
    // The counters between the last one received and this one were sealed at
    // the positions just before it, as far as those are known.
    RememberedChainKeys keys = state.chainKeysBeforeReceive;
    for (qint64 k = state.receiveCounter + 1; k < counter; ++k) {
      const qint64 at = i - (counter - k);
      if (at >= 0) keys.insert(k, positions.at(at));
    }
    keys.insert(counter, positions.at(i));
    E2eeSessionState::Changes changes{
        .receiveCounter = counter,
        .chainKeysBeforeReceive = std::move(keys),
    };
    if (i < sentCount) {
      // Sealed where this device had sealed too: the chain has already moved
      // past that position, and the peer's next box comes after it.
      changes.chainKeysBeforeSend = state.chainKeysBeforeSend.mid(i + 1);
    } else {
      const WipedBytes chainKey(b64Decode(positions.at(i)));
      changes.chainKey = b64Encode(advanceChain(chainKey.bytes));
      changes.chainKeysBeforeSend = QStringList();
    }
    return {std::move(*plaintext), state.copyWith(std::move(changes))};
  }
  throw AuthenticationError();
}

QString E2eeSessionCrypto::chainAfterSteps(const QString& chainKey, qint64 steps) const {
  if (steps <= 0) return chainKey;
  if (steps > maxChainWalk) throw StateError(QStringLiteral("chain_walk_too_long"));
  WipedBytes key(b64Decode(chainKey));
  for (qint64 i = 0; i < steps; ++i) key = advanceChain(key.bytes);
  return b64Encode(key.bytes);
}

}  // namespace lumex
