/*
 * Runs the sender-key chain for sending and receiving. Each chain key yields two things through
 * HKDF: the message key for its counter and the chain key of the next counter. encrypt seals with
 * the current key and returns a record one step on; decrypt picks a chain key from the remembered
 * keys, the root or the live chain, in that order, and returns the record to use next. The given
 * records are never modified, so a caller keeps the progress only by storing the returned one.
 */
#include "core/crypto/sender_key_cipher.h"

#include "core/crypto/aes_gcm.h"
#include "core/crypto/e2ee_session_crypto.h"
#include "core/errors/state_error.h"

namespace lumex {

namespace {

// The two labels keep the derived keys apart: without them a message key could equal the next
// chain key. Both ends must use the same bytes, so a changed label makes existing messages
// unreadable.
const QByteArray chainInfo = QByteArrayLiteral("sender-keys-v1:chain");
const QByteArray messageInfoPrefix = QByteArrayLiteral("sender-keys-v1:message:");

}  // namespace

QByteArray SenderKeyCipher::nextChainKey(QByteArrayView chainKey) {
  return secretKeyBytes(hkdfSha256(chainInfo, chainKey));
}

// The counter is part of the derivation in decimal, so counter 7 uses the label
// "sender-keys-v1:message:7".
SecretKey SenderKeyCipher::messageKey(QByteArrayView chainKey, qint64 counter) {
  return hkdfSha256(messageInfoPrefix + QByteArray::number(counter), chainKey);
}

QString SenderKeyCipher::chainKeyAtCounter(const QString& chainKeyB64, qint64 keyCounter,
                                           qint64 wantedCounter) {
  // Chain steps cannot be undone, so an earlier key is out of reach. With this case gone the
  // distance below is not negative and its unsigned subtraction gives the true value, even where a
  // signed one would overflow.
  if (wantedCounter < keyCounter) throw StateError(QStringLiteral("sender_key_counter_behind"));
  if (wantedCounter == keyCounter) return chainKeyB64;
  // How far the chain has gone from its root is up to the sender (256 more
  // with every message): walks beyond the bound are refused, not made.
  if (static_cast<quint64>(wantedCounter) - static_cast<quint64>(keyCounter) >
      static_cast<quint64>(E2eeSessionCrypto::maxChainWalk)) {
    throw StateError(QStringLiteral("sender_key_message_too_old"));
  }
  QByteArray key = b64Decode(chainKeyB64);
  // From the key of counter 10 to counter 13 this takes three steps, wiping each key once its
  // successor exists.
  for (qint64 step = keyCounter; step < wantedCounter; ++step) {
    QByteArray next = nextChainKey(key);
    wipeBytes(key);
    key = std::move(next);
  }
  const QString result = b64Encode(key);
  wipeBytes(key);
  return result;
}

SenderKeyEncryptResult SenderKeyCipher::encrypt(const QString& aad, QByteArrayView plaintext,
                                                const OwnSenderKeyRecord& record,
                                                const QString& sendingDeviceId) const {
  const qint64 counter = record.messageCounter;
  QByteArray chainKey = b64Decode(record.chainKeyB64);
  const QByteArray nonce = secureRandomBytes(AesGcm::nonceSize);
  const AesGcmSealed sealed =
      AesGcm::seal(messageKey(chainKey, counter).view(), nonce, plaintext, utf8Bytes(aad));
  // Derived before the current key is wiped, since it is the only input for the next one.
  QByteArray next = nextChainKey(chainKey);
  wipeBytes(chainKey);

  // The new chain key and counter + 1 go into the record together; storing one without the other
  // would derive wrong message keys from then on. The signature fields stay empty here.
  SenderKeyEncryptResult result{
      SenderKeyCipherBox{b64Encode(nonce), b64Encode(sealed.ciphertext), b64Encode(sealed.tag),
                         sendingDeviceId, std::nullopt, std::nullopt},
      record.copyWith(b64Encode(next), counter + 1, record.distributedTo)};
  wipeBytes(next);
  return result;
}

QByteArray SenderKeyCipher::_decryptWithChain(const QString& aad, const SenderKeyCipherBox& box,
                                              qint64 counter, const QString& chainKeyB64) {
  QByteArray chainKey = b64Decode(chainKeyB64);
  const SecretKey key = messageKey(chainKey, counter);
  wipeBytes(chainKey);
  return AesGcm::open(key.view(), b64Decode(box.n), b64Decode(box.c), b64Decode(box.m), utf8Bytes(aad));
}

std::map<qint64, QString> SenderKeyCipher::_rememberChain(std::map<qint64, QString> remembered,
                                                          qint64 counter, const QString& chainKeyB64) {
  // The map is ordered, so its beginning is the lowest counter. When 256 higher counters are
  // already held, a newly added lower one is itself erased again.
  remembered[counter] = chainKeyB64;
  while (remembered.size() > maxRememberedKeys) remembered.erase(remembered.begin());
  return remembered;
}

SenderKeyDecryptResult SenderKeyCipher::decrypt(const QString& aad, const SenderKeyCipherBox& box,
                                                qint64 counter, const ReceivedSenderKeyRecord& record) const {
  // Remembered: a counter already seen or skipped opens as often as asked,
  // which is how stored messages are read again.
  if (const auto known = record.chainKeysBeforeMessage.find(counter);
      known != record.chainKeysBeforeMessage.end() && !known->second.isEmpty()) {
    return {_decryptWithChain(aad, box, counter, known->second), record};
  }

  // Root: only for counters behind the live chain. A counter ahead of it must
  // move the chain (below); answering it from the root would leave the chain
  // where it is until every later counter ran more than 256 past it.
  if (record.hasRoot() && counter >= *record.rootIteration && counter < record.iteration) {
    // With the root at 0 and the live chain at 300, counter 12 is reached in 12 steps from the
    // root. The live chain and highest counter stay as they are; only the remembered keys may
    // change.
    const QString key = chainKeyAtCounter(*record.rootChainKeyB64, *record.rootIteration, counter);
    QByteArray plaintext = _decryptWithChain(aad, box, counter, key);
    return {std::move(plaintext),
            record.copyWith(record.chainKeyB64, record.iteration, record.highestDecryptedCounter,
                            record.rootChainKeyB64, record.rootIteration,
                            _rememberChain(record.chainKeysBeforeMessage, counter, key))};
  }

  if (counter < record.iteration) throw StateError(QStringLiteral("sender_key_message_too_old"));
  // Records advanced by this method expect the counter right after the highest one opened. This
  // check matters for a record whose highest counter lies at or beyond the one it expects.
  if (counter <= record.highestDecryptedCounter) throw StateError(QStringLiteral("sender_key_replay"));
  // With counter 10 expected, 266 is still accepted and 267 is refused, which bounds the work and
  // the keys that one message can cause.
  if (counter - record.iteration > maxSkip) throw StateError(QStringLiteral("sender_key_out_of_order"));

  // Next or ahead: step the live chain to the counter, remembering every key
  // passed, then one step past it.
  std::map<qint64, QString> remembered = record.chainKeysBeforeMessage;
  QByteArray chainKey = b64Decode(record.chainKeyB64);
  // With 5 expected and counter 8 arriving, the keys of 5, 6 and 7 are remembered, 8 is opened and
  // the live chain then expects 9. Late messages 5 to 7 open from the remembered keys.
  for (qint64 skipped = record.iteration; skipped < counter; ++skipped) {
    remembered = _rememberChain(std::move(remembered), skipped, b64Encode(chainKey));
    QByteArray next = nextChainKey(chainKey);
    wipeBytes(chainKey);
    chainKey = std::move(next);
  }
  const QString keyForCounter = b64Encode(chainKey);
  QByteArray plaintext = _decryptWithChain(aad, box, counter, keyForCounter);
  QByteArray next = nextChainKey(chainKey);
  wipeBytes(chainKey);

  // A root is set once, from the first message that arrives exactly in turn, and is then carried
  // along unchanged. A message that skips ahead sets none. Key and counter are chosen by the same
  // condition, so they always describe the same point of the chain.
  const bool seedRoot = !record.hasRoot() && counter == record.iteration;
  ReceivedSenderKeyRecord advanced = record.copyWith(
      b64Encode(next), counter + 1, counter, seedRoot ? std::optional(keyForCounter) : record.rootChainKeyB64,
      seedRoot ? std::optional(counter) : record.rootIteration,
      _rememberChain(std::move(remembered), counter, keyForCounter));
  wipeBytes(next);
  return {std::move(plaintext), std::move(advanced)};
}

}  // namespace lumex
