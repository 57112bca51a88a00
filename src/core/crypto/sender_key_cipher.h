#pragma once
// The symmetric chain of a sender key: every message is sealed with
// AES-256-GCM under a key derived from the chain key of its counter, and the
// chain steps once per message. Nothing here is saved: each operation takes a
// record and returns its successor.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/own_sender_key_record.h"
#include "core/crypto/received_sender_key_record.h"
#include "core/crypto/sender_key_cipher_box.h"

namespace lumex {

struct SenderKeyEncryptResult {
  SenderKeyCipherBox box;     // unsigned
  OwnSenderKeyRecord record;  // advanced by one
};

struct SenderKeyDecryptResult {
  QByteArray plaintext;
  ReceivedSenderKeyRecord record;  // equal to the given one when nothing changed
};

class SenderKeyCipher {
 public:
  // How far a counter may run ahead of the live chain, and how many chain
  // keys a received record remembers.
  static constexpr qint64 maxSkip = 256;
  static constexpr std::size_t maxRememberedKeys = 256;

  // Seals under the record's current counter with a fresh random nonce (the
  // box carries it), so a counter reused after a failed save never repeats a
  // key and nonce pair.
  SenderKeyEncryptResult encrypt(const QString& aad, QByteArrayView plaintext,
                                 const OwnSenderKeyRecord& record, const QString& sendingDeviceId) const;

  // Opens the box of counter `counter`. Rules, first match wins: a remembered
  // key; the root for a counter behind the live chain; the live chain for the
  // expected counter; stepping the live chain for a counter up to 256 ahead.
  // Throws StateError with "sender_key_message_too_old", "sender_key_replay"
  // or "sender_key_out_of_order"; AuthenticationError when the box does not
  // open (the record is then unchanged); FormatError for bad base64.
  SenderKeyDecryptResult decrypt(const QString& aad, const SenderKeyCipherBox& box, qint64 counter,
                                 const ReceivedSenderKeyRecord& record) const;

  // The chain key for `wantedCounter`, stepping forward from the key of
  // `keyCounter`; StateError("sender_key_counter_behind") when wanted is lower.
  static QString chainKeyAtCounter(const QString& chainKeyB64, qint64 keyCounter, qint64 wantedCounter);

  static QByteArray nextChainKey(QByteArrayView chainKey);
  static SecretKey messageKey(QByteArrayView chainKey, qint64 counter);

 private:
  static QByteArray _decryptWithChain(const QString& aad, const SenderKeyCipherBox& box, qint64 counter,
                                      const QString& chainKeyB64);
  static std::map<qint64, QString> _rememberChain(std::map<qint64, QString> remembered, qint64 counter,
                                                  const QString& chainKeyB64);
};

}  // namespace lumex
