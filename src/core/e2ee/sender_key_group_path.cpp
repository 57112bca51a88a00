/*
 * Encrypts and opens group messages with sender keys and hands the own chain to the other members'
 * devices over pairwise sessions. Sending fetches the members, then under the chat's lock gives
 * out the chain, seals and saves; the signature is added afterwards. On the receiving side a
 * distribution must have been ingested before messages of its chain open, since decryptPayload
 * only looks the chain up. Chains live in the store, while the facade supplies session data, the
 * api, locks, signing and pairwise encryption.
 */
#include "core/e2ee/sender_key_group_path.h"

#include <QUuid>

#include "core/api/api_exception.h"
#include "core/crypto/crypto_algorithms.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_envelope.h"
#include "core/crypto/crypto_log.h"
#include "core/crypto/e2ee_cipher_box.h"
#include "core/crypto/e2ee_encryption_exception.h"
#include "core/crypto/e2ee_reason_codes.h"
#include "core/crypto/sender_key_distribution_payload.h"
#include "core/crypto/sender_key_id.h"
#include "core/crypto/strict_utf8.h"
#include "core/errors/state_error.h"
#include "platform/log.h"
#include "platform/secure_storage.h"

namespace lumex {

namespace {

const QString keyDistributionType = QStringLiteral("key_distribution");

[[noreturn]] void failWith(QLatin1String code) { throw StateError(QString(code)); }

QString newMessageId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// One entry of any device is enough: the question is whether the member holds the chain at all.
// The colon ends the id, so "u1:" does not match the entry "u12:phone".
bool hasEntryFor(const OwnSenderKeyRecord& own, const QString& memberUserId) {
  const QString prefix = memberUserId + u':';
  return std::any_of(own.distributedTo.cbegin(), own.distributedTo.cend(),
                     [&](const QString& entry) { return entry.startsWith(prefix); });
}

}  // namespace

SenderKeyGroupPath::SenderKeyGroupPath(E2eeMessageCrypto& facade,
                                       std::shared_ptr<ReceivedSenderKeyMemory> memory)
    : _facade(facade), _store(facade.secureStorage(), std::move(memory)) {}

// One lock per account and chat, because each message there takes its counter from the same own
// record. It is held through the distribution, so a second message of the chat waits for those
// requests while other chats go on.
QString SenderKeyGroupPath::ownLockKey(const QString& localUserId, const QString& chatId) {
  return QStringLiteral("enc-sk:") + localUserId + u':' + chatId;
}

// Names one distribution of one sending device, so messages of different senders need not wait for
// each other.
QString SenderKeyGroupPath::receivedLockKey(const QString& localUserId, const SenderKeyIdParts& keyId) {
  return QStringLiteral("sk:") + localUserId + u':' + keyId.userId + u':' + keyId.deviceId + u':' +
         QString::number(keyId.distributionId);
}

// ---- Sending ----

QCoro::Task<MessageWirePayload> SenderKeyGroupPath::encryptForWire(QString chatId, QString messageId,
                                                                   QString plaintext) {
  const QString localUserId = (co_await _facade.signedInSession().readActiveUserId()).value_or(QString());
  const QString localDeviceId = (co_await _facade.signedInSession().readDeviceId()).value_or(QString());
  if (localUserId.isEmpty() || localDeviceId.isEmpty())
    throw E2eeEncryptionException(QString(E2eeReason::authMissing));
  // An E2eeEncryptionException already carries its reason and passes unchanged; other standard
  // exceptions are wrapped with the group prefix, so the caller has one type to handle for both.
  try {
    co_return co_await _encryptGroupGuarded(chatId, messageId, plaintext, localUserId, localDeviceId);
  } catch (const E2eeEncryptionException&) {
    throw;
  } catch (const std::exception& error) {
    throw E2eeEncryptionException(QString(E2eeReason::groupEncryptFailedPrefix) +
                                  QString::fromUtf8(error.what()));
  }
}

QCoro::Task<MessageWirePayload> SenderKeyGroupPath::_encryptGroupGuarded(QString chatId, QString messageId,
                                                                         QString plaintext,
                                                                         QString localUserId,
                                                                         QString localDeviceId) {
  // Loaded once and shared: the same identity goes with the pairwise boxes of a distribution and
  // signs the group message itself.
  auto signer =
      std::make_shared<LocalSigningIdentity>(_facade.loadLocalSigningIdentity(localDeviceId, localUserId));
  const QStringList members = co_await fetchGroupMemberUserIds(chatId);
  // Also reached when the chat answer held no usable member list, as that comes back empty.
  if (members.size() < 2) throw E2eeEncryptionException(QString(E2eeReason::groupMembersInsufficient));

  // Named, not a temporary: GCC 12 destroys a closure built inside a
  // co_await expression twice.
  std::function<QCoro::Task<SealedGroupMessage>()> seal = [=, this] {
    return _sealUnderOwnKey(chatId, messageId, plaintext, members, signer, localUserId, localDeviceId);
  };
  const SealedGroupMessage sealed =
      co_await _facade.withLock<SealedGroupMessage>(ownLockKey(localUserId, chatId), std::move(seal));

  // Signed outside the lock: the next message of the chat need not wait.
  const QString signature = _facade.messageSignature().sign(sealed.aad, sealed.box.c, signer->signKeyPair);
  // The signing key rides along only on the first message of a chain.
  const SenderKeyCipherBox box = sealed.box.copyWith(
      signature, sealed.counter == 0 ? std::optional(signer->signPublicKeyB64) : std::nullopt);
  MessageWirePayload payload;
  payload.algorithm = CryptoAlgorithms::senderKeysV1;
  // The distribution id comes from the sealed record and not from one read earlier, since
  // distributing may have rotated the chain.
  payload.keyId = SenderKeyId::format(chatId, localUserId, localDeviceId, sealed.own.distributionId);
  // The iv field carries the chain counter, which _decryptLocked parses back out to open the box.
  payload.iv = encodeSenderKeyMessageCounter(sealed.counter);
  payload.ciphertext = box.encode();
  co_return payload;
}

// Runs under the own lock. Distribution comes before the counter is read, because a rotation
// replaces the record, and the chain key given out has to fit the counter this message is sealed
// with. The successor is saved before the box is returned: if that save throws, nothing sealed
// leaves, so no sent message uses a counter that storage still counts as free.
QCoro::Task<SenderKeyGroupPath::SealedGroupMessage> SenderKeyGroupPath::_sealUnderOwnKey(
    QString chatId, QString messageId, QString plaintext, QStringList members,
    std::shared_ptr<LocalSigningIdentity> signer, QString localUserId, QString localDeviceId) {
  OwnSenderKeyRecord own = co_await _store.ensureOwn(chatId, localUserId);
  own = co_await ensureSenderKeysDistributed(chatId, signer, members, own, localDeviceId, localUserId);
  SealedGroupMessage sealed;
  sealed.aad = CryptoAad::forGroup(chatId, localDeviceId, messageId);
  sealed.counter = own.messageCounter;
  SenderKeyEncryptResult result = _cipher.encrypt(sealed.aad, utf8Bytes(plaintext), own, localDeviceId);
  co_await _store.saveOwn(result.record, localUserId);
  sealed.box = std::move(result.box);
  sealed.own = std::move(result.record);
  co_return sealed;
}

// Accepts two shapes of the chat answer. An array under memberUserIds wins even when it is empty;
// members is looked at only when that is absent or no array, and entries there without a usable id
// are skipped. Duplicates stay in, and with neither shape the list is empty.
QCoro::Task<QStringList> SenderKeyGroupPath::fetchGroupMemberUserIds(QString chatId) {
  const Json chat = co_await _facade.api().fetchChat(chatId);
  QStringList ids;
  if (const Json* list = member(chat, "memberUserIds"); list && list->is_array()) {
    for (const Json& element : *list) {
      // A null element names nobody; its text form "null" is no user id.
      if (element.is_null()) continue;
      const QString id = textForm(element);
      if (!id.isEmpty()) ids.append(id);
    }
  } else if (const Json* members = member(chat, "members"); members && members->is_array()) {
    for (const Json& element : *members) {
      if (!element.is_object()) continue;
      const auto id = optionalText(element, "id");
      if (id && !id->isEmpty()) ids.append(*id);
    }
  }
  co_return ids;
}

// Returns the record to seal with, which may be a rotated one, so the caller must go on with the
// result and not with the record it passed in. The need for a rotation is judged by user, delivery
// goes device by device. A failed delivery only skips its device, but a failure to list devices or
// to encrypt for one fails the whole message.
QCoro::Task<OwnSenderKeyRecord> SenderKeyGroupPath::ensureSenderKeysDistributed(
    QString chatId, std::shared_ptr<LocalSigningIdentity> signer, QStringList memberUserIds,
    OwnSenderKeyRecord own, QString localDeviceId, QString localUserId) {
  QStringList others;
  for (const QString& id : memberUserIds) {
    if (!id.isEmpty() && id != localUserId && !others.contains(id)) others.append(id);
  }
  if (others.isEmpty()) co_return own;

  // A member holding nothing of this chain (a new member) gets a new chain,
  // so nobody reads what was sent before they joined. A chain nobody has
  // received yet needs no rotation.
  const bool someoneLacksIt =
      std::any_of(others.cbegin(), others.cend(), [&](const QString& id) { return !hasEntryFor(own, id); });
  // With entries for u2 only and members u2 and u3, u3 lacks the chain and it is rotated; with no
  // entries at all the same two members get the current chain.
  if (someoneLacksIt && !own.distributedTo.isEmpty()) own = co_await _store.rotateOwn(own, localUserId);

  KorvoApi& api = _facade.api();
  for (const QString& memberId : others) {
    // Asked on each message, so a further device of a known member is found here and gets the
    // chain from the current counter on, without a rotation.
    const QStringList devices = co_await api.fetchUserDeviceIds(memberId);
    for (const QString& deviceId : devices) {
      const QString entry = memberId + u':' + deviceId;
      if (own.distributedTo.contains(entry)) continue;
      // The chain key for the counter of the message about to be sealed:
      // the device can read it and every later one, nothing before.
      const SenderKeyDistributionPayload payload{
          chatId, localUserId, localDeviceId, own.distributionId, own.chainKeyB64, own.messageCounter};
      // The id used for encryption must be the one sent, because the receiver passes the message's
      // own id to decryptSignalPayload.
      const QString messageId = newMessageId();
      const auto sent = co_await _facade.encryptToDevice(chatId, messageId, memberId, deviceId, localUserId,
                                                         localDeviceId, payload.encode(), signer);
      if (!sent) continue;  // no pre-key bundle yet: tried again with the next message
      try {
        co_await api.sendMessage(chatId, sent->boxJson, CryptoAlgorithms::signalRatchetV1, sent->sessionId,
                                 sent->iv, messageId, keyDistributionType);
      } catch (const std::exception&) {
        // Not delivered: no entry, so the next message tries again.
        logCaught(lumexCryptoLog(), "send a sender key", std::current_exception());
        continue;
      }
      own = own.withDistributedTo(entry);
      try {
        // Saved after each device, so a later failure in the loop does not lose the entries of
        // devices already served.
        co_await _store.saveOwn(own, localUserId);
      } catch (const std::exception&) {
        // The entry still serves this send; at worst the device gets the
        // chain once more later.
        logCaught(lumexCryptoLog(), "save the own sender key", std::current_exception());
      }
    }
  }
  co_return own;
}

// ---- Receiving ----

QCoro::Task<QByteArray> SenderKeyGroupPath::decryptPayload(QString chatId, QString messageId,
                                                           QString senderUserId,
                                                           StoredCryptoPayload payload) {
  const QString localUserId = (co_await _facade.signedInSession().readActiveUserId()).value_or(QString());
  if (localUserId.isEmpty()) failWith(E2eeReason::stateAuthMissing);
  if (senderUserId.isEmpty()) failWith(E2eeReason::senderMissing);
  const auto keyId = SenderKeyId::parse(payload.keyId);
  // The key id travels with the message, so its chat and user must match the ones the caller gave;
  // otherwise a message could be opened on a chain of another chat or sender.
  if (!keyId || keyId->chatId != chatId || keyId->userId != senderUserId)
    failWith(E2eeReason::invalidSenderKeyId);
  const SenderKeyIdParts parts = *keyId;
  std::function<QCoro::Task<QByteArray>()> open = [=, this] {
    return _decryptLocked(chatId, messageId, parts, payload, localUserId);
  };  // named for the same reason as in sending
  // Opening loads the record, advances it and saves it back; without the lock two messages of one
  // chain could start from the same state and the later save would undo the earlier.
  co_return co_await _facade.withLock<QByteArray>(receivedLockKey(localUserId, parts), std::move(open));
}

// The signature is checked before the chain is loaded, so a box that fails it cannot move the
// chain state. Each failed check throws a StateError with its own code.
QCoro::Task<QByteArray> SenderKeyGroupPath::_decryptLocked(QString chatId, QString messageId,
                                                           SenderKeyIdParts keyId,
                                                           StoredCryptoPayload payload, QString localUserId) {
  const auto box = SenderKeyCipherBox::decode(payload.ciphertext);
  if (!box) failWith(E2eeReason::invalidSenderKeyBox);
  const qint64 counter = parseSenderKeyMessageCounter(payload.iv);
  // Must equal what the sender sealed and signed under, which was built there from the chat, its
  // device id and the message id.
  const QString aad = CryptoAad::forGroup(chatId, box->sd, messageId);

  if (!box->hasSenderSignature()) failWith(E2eeReason::missingSenderSignature);
  // The sending side puts its signing key into the box only at counter 0, so for later messages
  // the key has to be resolved from the device and user.
  const auto signingKey =
      co_await _facade.resolvePeerSignPublicB64(box->spk, keyId.deviceId, keyId.userId, localUserId);
  if (!signingKey || signingKey->isEmpty()) failWith(E2eeReason::senderSignKeyUnknown);
  if (!_facade.messageSignature().verify(aad, box->c, b64Decode(*signingKey), *box->sig))
    failWith(E2eeReason::invalidSenderSignature);

  const auto record =
      co_await _store.loadReceived(chatId, keyId.distributionId, keyId.deviceId, keyId.userId, localUserId);
  if (!record) failWith(E2eeReason::senderKeyUnknown);
  SenderKeyDecryptResult result = _cipher.decrypt(aad, *box, counter, *record);
  // Written only when decryption changed the record, and before the plaintext is returned: a
  // failed save throws, so the caller gets no text while the stored chain is behind.
  if (result.record != *record) co_await _store.saveReceived(result.record, localUserId);
  co_return result.plaintext;
}

// Turns failures into results instead of letting them through. Consumed also covers a distribution
// that needed no saving, such as one from this user or for a chain already held, because
// ingestKeyDistribution then returns normally.
QCoro::Task<RemoteMessageIngestResult> SenderKeyGroupPath::ingestRemoteMessage(QString chatId, Json message) {
  if (!E2eeMessageCrypto::isKeyDistribution(message)) co_return RemoteMessageIngestResult::ordinary;
  try {
    co_await ingestKeyDistribution(chatId, message);
  } catch (const std::exception& error) {
    logCaughtDebug(lumexCryptoLog(), "take a sender key distribution", std::current_exception());
    co_return isPassingFailure(error) ? RemoteMessageIngestResult::notCheckedNow
                                      : RemoteMessageIngestResult::notConsumed;
  }
  co_return RemoteMessageIngestResult::consumed;
}

// Decides between another try and giving up. Server, network and key storage failures count as
// passing; a StateError does so only for the two codes below. So invalidDistributionPayload, for
// one, returns false and the message ends as notConsumed.
bool SenderKeyGroupPath::isPassingFailure(const std::exception& error) {
  if (dynamic_cast<const ApiException*>(&error) || dynamic_cast<const RequestTimeoutError*>(&error) ||
      dynamic_cast<const ApiTransportError*>(&error) || dynamic_cast<const SecureStorageError*>(&error)) {
    return true;
  }
  if (const auto* state = dynamic_cast<const StateError*>(&error)) {
    // The sender's signing key is "unknown" also when its identity could not
    // be fetched; the session is left untouched, so a later try is safe.
    return state->message() == E2eeReason::senderSignKeyUnknown ||
           state->message() == E2eeReason::stateAuthMissing;
  }
  return false;
}

QCoro::Task<> SenderKeyGroupPath::ingestKeyDistribution(QString chatId, Json message) {
  const QString localUserId = (co_await _facade.signedInSession().readActiveUserId()).value_or(QString());
  const QString localDeviceId = (co_await _facade.signedInSession().readDeviceId()).value_or(QString());
  if (localUserId.isEmpty() || localDeviceId.isEmpty()) failWith(E2eeReason::stateAuthMissing);
  const QString sender = optionalText(message, "senderUserId").value_or(QString());
  if (sender.isEmpty()) failWith(E2eeReason::senderMissing);
  // Own devices are never given a chain; nothing to keep from one.
  if (sender == localUserId) co_return;

  const QString messageId = optionalText(message, "id").value_or(QString());
  const StoredCryptoPayload wire = StoredCryptoPayload::fromRemoteMessage(message);
  // Checked before decrypting, so a message with another algorithm never reaches the pairwise
  // session.
  if (wire.algorithm != CryptoAlgorithms::signalRatchetV1) failWith(E2eeReason::invalidDistributionAlgorithm);

  const QByteArray bytes = co_await _facade.decryptSignalPayload(chatId, messageId, sender, sender, wire);
  const auto text = decodeStrictUtf8(bytes);
  const auto payload = text ? SenderKeyDistributionPayload::tryDecode(*text) : std::nullopt;
  // The device a chain is filed under must be the one whose pairwise box
  // carried it, or one device could plant a chain under another's name.
  const auto box = E2eeCipherBox::decode(wire.ciphertext);
  const QString boxDevice = box && box->sd ? box->sd->trimmed() : QString();
  // Bytes that are not UTF-8 or do not parse leave the payload empty and end here too. The
  // decrypted text must also name the chat and sender of the message that carried it.
  if (!payload || payload->chatId != chatId || payload->senderUserId != sender ||
      payload->senderDeviceId != boxDevice) {
    failWith(E2eeReason::invalidDistributionPayload);
  }

  const auto existing = co_await _store.loadReceived(chatId, payload->distributionId, payload->senderDeviceId,
                                                     sender, localUserId);
  // A chain already held is never reset by the same distribution again.
  if (existing && existing->distributionId >= payload->distributionId) co_return;
  // Named, not a temporary: GCC 12 destroys an aggregate temporary inside a
  // co_await expression twice.
  ReceivedSenderKeyRecord fresh{chatId,
                                sender,
                                payload->senderDeviceId,
                                payload->distributionId,
                                payload->chainKeyB64,
                                payload->iteration,
                                payload->iteration - 1,
                                payload->chainKeyB64,
                                payload->iteration,
                                {}};
  // For iteration 7 the saved record starts with the chain key at 7 and has 6 as the number just
  // before it. A failed save throws, which ingestRemoteMessage reports as worth another try when
  // the key storage was the cause.
  co_await _store.saveReceived(std::move(fresh), localUserId);
}

}  // namespace lumex
