#pragma once
// Groups and channels under sender keys: this device's chain per chat, given
// to every member device in a pairwise key distribution message before it is
// used, and the received chains of the other members' devices.
//
// Locks (the facade's table):
//   "enc-sk:<localUserId>:<chatId>" creating, distributing and advancing the own chain;
//   "sk:<localUserId>:<senderUserId>:<senderDeviceId>:<distributionId>" one received chain.
// A group send holds its "enc-sk:" lock while the pairwise sends take their
// "sess:" locks; nothing takes a lock while holding a "sess:" or "sk:" one.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <exception>
#include <memory>

#include "base/json/json.h"
#include "core/crypto/sender_key_cipher.h"
#include "core/crypto/sender_key_id.h"
#include "core/crypto/sender_key_store.h"
#include "core/e2ee/e2ee_group_path.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/e2ee/remote_message_ingest_result.h"

namespace lumex {

class SenderKeyGroupPath : public E2eeGroupPath {
 public:
  // The facade outlives the path (it owns it once plugged in).
  explicit SenderKeyGroupPath(E2eeMessageCrypto& facade, std::shared_ptr<ReceivedSenderKeyMemory> memory =
                                                             ReceivedSenderKeyMemory::processWide());

  QCoro::Task<MessageWirePayload> encryptForWire(QString chatId, QString messageId,
                                                 QString plaintext) override;
  QCoro::Task<QByteArray> decryptPayload(QString chatId, QString messageId, QString senderUserId,
                                         StoredCryptoPayload payload) override;

  // Consumes a fetched key distribution message; never fails. Any other
  // message type comes back `ordinary` for the caller to keep.
  QCoro::Task<RemoteMessageIngestResult> ingestRemoteMessage(QString chatId, Json message) override;

  // The chat's member user ids as the server lists them.
  QCoro::Task<QStringList> fetchGroupMemberUserIds(QString chatId);
  // Gives the chain to every other member's device that lacks it, rotating
  // it first when a member has none of it; returns the record to seal with.
  QCoro::Task<OwnSenderKeyRecord> ensureSenderKeysDistributed(QString chatId,
                                                              std::shared_ptr<LocalSigningIdentity> signer,
                                                              QStringList memberUserIds,
                                                              OwnSenderKeyRecord own, QString localDeviceId,
                                                              QString localUserId);
  // Fails with a state error when the message cannot be consumed.
  QCoro::Task<> ingestKeyDistribution(QString chatId, Json message);
  // Whether an ingest failure may pass (no server answer, key storage down)
  // rather than say the distribution is bad or not for this device.
  static bool isPassingFailure(const std::exception& error);

  SenderKeyStore& store() { return _store; }

  static QString ownLockKey(const QString& localUserId, const QString& chatId);
  static QString receivedLockKey(const QString& localUserId, const SenderKeyIdParts& keyId);

 private:
  struct SealedGroupMessage {
    QString aad;
    qint64 counter = 0;
    SenderKeyCipherBox box;
    OwnSenderKeyRecord own;
  };

  QCoro::Task<MessageWirePayload> _encryptGroupGuarded(QString chatId, QString messageId, QString plaintext,
                                                       QString localUserId, QString localDeviceId);
  QCoro::Task<SealedGroupMessage> _sealUnderOwnKey(QString chatId, QString messageId, QString plaintext,
                                                   QStringList members,
                                                   std::shared_ptr<LocalSigningIdentity> signer,
                                                   QString localUserId, QString localDeviceId);
  QCoro::Task<QByteArray> _decryptLocked(QString chatId, QString messageId, SenderKeyIdParts keyId,
                                         StoredCryptoPayload payload, QString localUserId);

  E2eeMessageCrypto& _facade;
  SenderKeyStore _store;
  SenderKeyCipher _cipher;
};

}  // namespace lumex
