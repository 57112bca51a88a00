#pragma once
// The group and channel half of the encryption facade (sender keys). The
// sender-key code implements it and plugs it into E2eeMessageCrypto, which
// hands it every group send and every "sender-keys-v1" payload; everything
// it shares with the direct path (locks, pairwise sends for distributing
// keys, pairwise opening, signing-key resolution) it reaches through the
// facade's public members.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

#include "base/json/json.h"
#include "core/crypto/message_wire_payload.h"
#include "core/crypto/stored_crypto_payload.h"
#include "core/e2ee/remote_message_ingest_result.h"

namespace lumex {

class E2eeGroupPath {
 public:
  virtual ~E2eeGroupPath() = default;

  // The wire fields of one group or channel message under this device's
  // sender key; `localStoredCiphertext` is left empty, the facade adds it.
  // Fails with E2eeEncryptionException ("auth_missing",
  // "group_members_insufficient", "group_encrypt_failed:...").
  virtual QCoro::Task<MessageWirePayload> encryptForWire(QString chatId, QString messageId,
                                                         QString plaintext) = 0;

  // Opens a "sender-keys-v1" payload; fails with state errors whose message
  // is a receive code. Any other failure becomes "decryption_failed".
  virtual QCoro::Task<QByteArray> decryptPayload(QString chatId, QString messageId, QString senderUserId,
                                                 StoredCryptoPayload payload) = 0;

  // Consumes a fetched key distribution message; never fails. Any other
  // message type comes back `ordinary`.
  virtual QCoro::Task<RemoteMessageIngestResult> ingestRemoteMessage(QString chatId, Json message) = 0;
};

}  // namespace lumex
