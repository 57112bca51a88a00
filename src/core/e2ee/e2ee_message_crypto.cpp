// The facade's construction, conversions, forwarders and the sending side.
#include "core/e2ee/e2ee_message_crypto.h"

#include <QStringBuilder>

#include "core/crypto/crypto_algorithms.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_envelope.h"
#include "core/crypto/crypto_log.h"
#include "core/crypto/e2ee_encryption_exception.h"
#include "core/crypto/e2ee_reason_codes.h"
#include "core/crypto/multi_device_cipher_payload.h"
#include "core/e2ee/prekey_bundles.h"
#include "platform/log.h"

namespace lumex {

namespace {

// Counter 12 becomes the text "12" and then "MTI=" in padded Base64; the digits are encoded, not
// the binary number.
QString counterText(qint64 counter) { return b64Encode(utf8Bytes(QString::number(counter))); }

// Copies only key ids and public keys, with nothing left to check a signature by, so the bundle
// must have passed verifyPreKeyBundle first. The one-time pre-key stays unset when the server
// supplied none.
X3dhBundleKeys agreementKeys(const PreKeyBundleResponse& bundle) {
  X3dhBundleKeys keys;
  keys.identityKeyPublic = bundle.identityKeyPublic;
  keys.signedPreKeyId = bundle.signedPreKey.keyId;
  keys.signedPreKeyPublic = bundle.signedPreKey.publicKey;
  if (bundle.oneTimePreKey) {
    keys.oneTimePreKey =
        X3dhBundleKeys::OneTimePreKey{bundle.oneTimePreKey->keyId, bundle.oneTimePreKey->publicKey};
  }
  return keys;
}

}  // namespace

// Local copies, sessions and trusted keys all work on the same `storage`, which must outlive this
// object like the other references. No group path is set here: until setGroupPath is called, group
// sends throw.
E2eeMessageCrypto::E2eeMessageCrypto(SignedInSession& auth, DeviceIdentityService& identity, KorvoApi& api,
                                     PreKeyRegistrationService& registration, SecureStorage& storage,
                                     ChatCryptoService::AccountChatIdsSource accountChatIds,
                                     std::shared_ptr<E2eeSessionMemory> sessionMemory)
    : _auth(auth),
      _identity(identity),
      _api(api),
      _registration(registration),
      _storage(storage),
      _chatCrypto(storage, std::move(accountChatIds)),
      _sessions(storage, std::move(sessionMemory)),
      _trustedKeys(storage) {}

E2eeMessageCrypto::~E2eeMessageCrypto() = default;

// Takes ownership and destroys any earlier path, so call it only while no call into the old path
// is suspended.
void E2eeMessageCrypto::setGroupPath(std::unique_ptr<E2eeGroupPath> path) { _groupPath = std::move(path); }

QCoro::Task<RemoteMessageIngestResult> E2eeMessageCrypto::ingestRemoteMessage(QString chatId, Json message) {
  if (_groupPath) co_return co_await _groupPath->ingestRemoteMessage(std::move(chatId), std::move(message));
  // Without the group path nothing is consumed, but a distribution is still
  // no chat message.
  co_return isKeyDistribution(message) ? RemoteMessageIngestResult::notConsumed
                                       : RemoteMessageIngestResult::ordinary;
}

bool E2eeMessageCrypto::isKeyDistribution(const Json& message) {
  // A message without a type counts as "text" and is therefore not a distribution.
  return optionalText(message, "messageType").value_or(QStringLiteral("text")) ==
         QLatin1String("key_distribution");
}

// ---- Conversions ----

bool E2eeMessageCrypto::isProductionWireStored(QStringView text) {
  // Text that does not parse as a stored payload gives false rather than an error.
  const auto payload = StoredCryptoPayload::tryParse(text);
  return payload && CryptoAlgorithms::isProduction(payload->algorithm);
}

QString E2eeMessageCrypto::packRemoteCiphertext(const Json& message) { return packRemote(message).form; }

// `wire` tells the caller whether the form still needs decrypting. The two exact production names
// give true at once; a bot text gives false; for other names the ciphertext itself has to be
// parsed to find out.
E2eeMessageCrypto::PackedRemote E2eeMessageCrypto::packRemote(const Json& message) {
  const StoredCryptoPayload payload = StoredCryptoPayload::fromRemoteMessage(message);
  // Exact names here: a padded or differently cased name is not a wire
  // payload this client can open, so it is kept as it came.
  if (payload.algorithm == CryptoAlgorithms::signalRatchetV1 ||
      payload.algorithm == CryptoAlgorithms::senderKeysV1)
    return PackedRemote{payload.encode(), true};
  // A bot ciphertext "hi" becomes "[plain]hi", which decryptMessage reads as plaintext. This
  // overload goes by the algorithm name alone; the one with `plainAllowed` adds the caller's
  // knowledge of the chat.
  if (payload.algorithm == CryptoAlgorithms::botPlainUtf8V1)
    return PackedRemote{QStringLiteral("[plain]") + payload.ciphertext, false};
  // The server's text as it came may itself read as a wire payload.
  return PackedRemote{payload.ciphertext, isProductionWireStored(payload.ciphertext)};
}

bool E2eeMessageCrypto::isBotPlain(const Json& message) {
  const Json* algorithm = member(message, "algorithm");
  // The type is tested before the value is read, so a missing or non-text algorithm simply gives
  // false.
  return algorithm && algorithm->is_string() && stringValue(*algorithm) == CryptoAlgorithms::botPlainUtf8V1;
}

// Narrows the result of the other overload. For a bot text "hi" with `plainAllowed` false,
// "[plain]hi" is thrown away and the message is encoded again as payload JSON with `readable`
// false.
E2eeMessageCrypto::PackedRemote E2eeMessageCrypto::packRemote(const Json& message, bool plainAllowed) {
  PackedRemote packed = packRemote(message);
  // An end-to-end payload passes whatever `plainAllowed` says, including one found inside the
  // ciphertext under another algorithm name, since it still has to be decrypted before it yields
  // text.
  if (packed.wire || (plainAllowed && isBotPlain(message))) return packed;
  // Plain text, a raw text under another name, or a text dressed as a local
  // form: kept as the server sent it, in a form that never reads as text.
  return PackedRemote{StoredCryptoPayload::fromRemoteMessage(message).encode(), false, false};
}

// ---- Local copies and the database key ----

QCoro::Task<QString> E2eeMessageCrypto::encryptLocalStoredCopy(QString chatId, QString messageId,
                                                               QString plaintext) {
  return _encryptLocalStoredPayload(std::move(chatId), std::move(messageId), std::move(plaintext));
}

// Direct sends, group sends and encryptMessage all make their local copy here, so the copies share
// one format.
QCoro::Task<QString> E2eeMessageCrypto::_encryptLocalStoredPayload(QString chatId, QString messageId,
                                                                   QString plaintext) {
  return _chatCrypto.encryptMessage(std::move(chatId), std::move(messageId), std::move(plaintext));
}

QCoro::Task<QString> E2eeMessageCrypto::decryptLocalStoredCopy(QString chatId, QString messageId,
                                                               QString stored) {
  return _chatCrypto.decryptMessage(std::move(chatId), std::move(messageId), std::move(stored));
}

QCoro::Task<QByteArray> E2eeMessageCrypto::deriveDatabaseKey(QString userId) {
  return _chatCrypto.deriveDatabaseKey(std::move(userId));
}

QCoro::Task<QString> E2eeMessageCrypto::deriveDatabasePassphrase(QString userId) {
  return _chatCrypto.deriveDatabasePassphrase(std::move(userId));
}

QCoro::Task<> E2eeMessageCrypto::clearLocalCryptoMaterial(QString userId) {
  return _chatCrypto.clearLocalCryptoMaterial(std::move(userId));
}

// ---- Sending ----

QString E2eeMessageCrypto::sessionLockKey(const QString& localUserId, const QString& peerUserId,
                                          const QString& peerDeviceId) {
  // Every user of a pairwise session must build the key here, or two tasks could advance the same
  // chain side by side. User u1 sending to device d5 of u2 locks "sess:u1:u2:d5"; for the user's
  // own device d6 it is "sess:u1:u1:d6".
  return QStringLiteral("sess:") % localUserId % u':' % peerUserId % u':' % peerDeviceId;
}

LocalSigningIdentity E2eeMessageCrypto::loadLocalSigningIdentity(const QString& deviceId,
                                                                 const QString& userId) {
  // Must come before the two key pair reads, because it creates the identity when there is none
  // yet.
  const DeviceIdentityState state = _identity.ensureIdentity(deviceId, userId);
  return LocalSigningIdentity{_identity.identityDhKeyPair(deviceId, userId),
                              _identity.identitySignKeyPair(deviceId, userId), state.identitySignPublicKey};
}

QCoro::Task<MessageWirePayload> E2eeMessageCrypto::encryptForWire(QString chatId, bool isGroup,
                                                                  QString messageId,
                                                                  std::optional<QString> peerUserId,
                                                                  QString plaintext) {
  if (isGroup) {
    if (!_groupPath) {
      throw E2eeEncryptionException(
          QString(E2eeReason::groupEncryptFailedPrefix) +
          QStringLiteral("Unsupported operation: group encryption is not available"));
    }
    // The ids and the text are passed as copies, not moved, because the local copy on the next
    // line needs them again. That copy is made only once the group encryption has succeeded.
    MessageWirePayload payload = co_await _groupPath->encryptForWire(chatId, messageId, plaintext);
    payload.localStoredCiphertext = co_await _encryptLocalStoredPayload(chatId, messageId, plaintext);
    co_return payload;
  }
  if (!peerUserId || peerUserId->isEmpty())
    throw E2eeEncryptionException(QString(E2eeReason::peerUserMissing));
  co_return co_await _encryptDirectForWire(chatId, messageId, *peerUserId, plaintext);
}

QCoro::Task<QString> E2eeMessageCrypto::encryptMessage(QString chatId, bool isGroup, QString messageId,
                                                       std::optional<QString> peerUserId, QString plaintext) {
  // Only the local copy: the wire form would spend a session or sender-key
  // counter on a message that is never posted.
  Q_UNUSED(isGroup);
  Q_UNUSED(peerUserId);
  const QString copy = co_await _encryptLocalStoredPayload(chatId, messageId, plaintext);
  // An empty copy counts as a failure, so the caller never stores a message without content.
  if (copy.isEmpty()) throw E2eeEncryptionException(QString(E2eeReason::encryptionFailed));
  co_return copy;
}

// Settles the account and the pre-key registration, then leaves the encryption to
// _encryptDirectGuarded and maps its failures to E2eeEncryptionException, as the header promises.
QCoro::Task<MessageWirePayload> E2eeMessageCrypto::_encryptDirectForWire(QString chatId, QString messageId,
                                                                         QString peerUserId,
                                                                         QString plaintext) {
  const QString localUserId = (co_await _auth.readActiveUserId()).value_or(QString());
  const QString localDeviceId = (co_await _auth.readDeviceId()).value_or(QString());
  if (localUserId.isEmpty() || localDeviceId.isEmpty()) {
    throw E2eeEncryptionException(QString(E2eeReason::authMissing));
  }

  // Registration is best effort: a message still goes out on the keys the
  // server already has.
  bool reRegistered = false;
  try {
    reRegistered = co_await _registration.ensureRegistered(localDeviceId, localUserId);
  } catch (const std::exception&) {
    logCaught(lumexCryptoLog(), "register pre-keys before a send", std::current_exception());
  }
  // With the sessions gone, each device below starts from an empty one and gets a box built on a
  // freshly fetched bundle. This has to precede the encryption, which would otherwise continue the
  // old chains.
  if (reRegistered) {
    bestEffort(lumexCryptoLog(), "drop sessions after new pre-keys",
               [&] { _sessions.clearAllForUser(localUserId); });
  }

  try {
    co_return co_await _encryptDirectGuarded(chatId, messageId, peerUserId, localUserId, localDeviceId,
                                             plaintext);
  } catch (const E2eeEncryptionException&) {
    // Rethrown untouched so that reason codes such as the one for missing peer devices survive;
    // other exceptions, for example from a server call, get the general prefix and their own text.
    throw;
  } catch (const std::exception& error) {
    throw E2eeEncryptionException(QString(E2eeReason::encryptFailedPrefix) + QString::fromUtf8(error.what()));
  }
}

// Encrypts for one device after another and joins the boxes. An exception for one device ends the
// whole send, while a device without a bundle is merely left out.
QCoro::Task<MessageWirePayload> E2eeMessageCrypto::_encryptDirectGuarded(QString chatId, QString messageId,
                                                                         QString peerUserId,
                                                                         QString localUserId,
                                                                         QString localDeviceId,
                                                                         QString plaintext) {
  // Loaded once per send and shared, so every box is signed with the same identity and the keys
  // stay alive as long as a device task holds them.
  auto signer = std::make_shared<LocalSigningIdentity>(loadLocalSigningIdentity(localDeviceId, localUserId));

  const QStringList peerDevices = co_await _api.fetchUserDeviceIds(peerUserId);
  if (peerDevices.isEmpty()) throw E2eeEncryptionException(QString(E2eeReason::peerDevicesMissing));
  const QStringList ownDevices = co_await _api.fetchUserDeviceIds(localUserId);

  // Holds pairs of device label and box text in the order made, peer devices before the user's
  // own.
  DeviceBoxes boxes;
  std::optional<DeviceSendResult> first;
  for (const QString& device : peerDevices) {
    auto result = co_await encryptToDevice(chatId, messageId, peerUserId, device, localUserId, localDeviceId,
                                           plaintext, signer);
    if (!result) continue;  // no pre-key bundle for that device
    // The box text is copied here before `result` may be moved into `first` on the next line; the
    // reverse order would read a moved-from value.
    boxes.emplace_back(device, result->boxJson);
    if (!first) first = std::move(result);
  }
  for (const QString& device : ownDevices) {
    // This device needs no box, as it reads the message from `localStoredCiphertext`.
    if (device == localDeviceId) continue;
    auto result = co_await encryptToDevice(chatId, messageId, localUserId, device, localUserId, localDeviceId,
                                           plaintext, signer);
    // The "self:" prefix sets the user's own devices apart from the peer's, so own device d6 is
    // listed as "self:d6". These results never become `first`.
    if (result) boxes.emplace_back(QStringLiteral("self:") + device, result->boxJson);
  }
  // Copies for the user's own devices alone never make a message.
  if (!first) throw E2eeEncryptionException(QString(E2eeReason::prekeyBundleNotFound));

  MessageWirePayload payload;
  payload.algorithm = CryptoAlgorithms::signalRatchetV1;
  // The wire fields have room for one session id and one counter, so they describe the first peer
  // box; in a multi-device payload they do not apply to the other boxes.
  payload.keyId = first->sessionId;
  payload.iv = first->iv;
  // A single box is sent bare, and since `first` is set it must be a peer's. Two peer devices and
  // one other own device give three boxes, encoded together as the multi-device JSON.
  payload.ciphertext = boxes.size() == 1 ? boxes.front().second : MultiDeviceCipherPayload::encode(boxes);
  payload.localStoredCiphertext = co_await _encryptLocalStoredPayload(chatId, messageId, plaintext);
  co_return payload;
}

QCoro::Task<std::optional<DeviceSendResult>> E2eeMessageCrypto::encryptToDevice(
    QString chatId, QString messageId, QString recipientUserId, QString recipientDeviceId,
    QString localUserId, QString localDeviceId, QString plaintext,
    std::shared_ptr<LocalSigningIdentity> signer) {
  // The lock covers the whole of _encryptToDeviceBody, including its network calls. Two sends to
  // one device therefore run in turn, and the second starts from the chain state the first one
  // saved.
  const QString key = sessionLockKey(localUserId, recipientUserId, recipientDeviceId);
  // Not a coroutine itself: the lambda must capture these parameters, not
  // coroutine frame copies of them.
  return withLock<std::optional<DeviceSendResult>>(key, [=, this] {
    return _encryptToDeviceBody(chatId, messageId, recipientUserId, recipientDeviceId, localUserId,
                                localDeviceId, plaintext, signer);
  });
}

// Detects a peer device that was set up anew before its old chain is used. It returns the session
// to go on with: the same one, the same with the key filled in, or an empty one. It can delete and
// save sessions, so the caller must hold the session's lock.
QCoro::Task<E2eeSessionState> E2eeMessageCrypto::_refreshSessionForRecipientIdentity(E2eeSessionState session,
                                                                                     QString localUserId) {
  // Without a chain there is nothing to protect: the caller fetches a bundle anyway and takes the
  // identity key from it.
  if (session.chainKey.isEmpty()) co_return session;
  try {
    const auto published = co_await _api.fetchDeviceIdentity(session.peerUserId, session.peerDeviceId);
    const QString publishedKey = published ? published->identityKeyPublic.trimmed() : QString();
    // A server that publishes no key proves no change, so the session is kept.
    if (publishedKey.isEmpty()) co_return session;
    // Both keys are trimmed, so that stray whitespace does not pass for a new identity and discard
    // a working session.
    const QString known = session.peerIdentityKeyPublic.value_or(QString()).trimmed();
    if (!known.isEmpty() && known != publishedKey) {
      // The device was set up anew: the old chain leads nowhere.
      _sessions.deleteSession(session.peerDeviceId, session.peerUserId, localUserId);
      // The empty chain key of this session makes _encryptToDeviceBody fetch a bundle and agree on
      // new keys.
      co_return _sessions.ensureEmpty(session.peerDeviceId, session.peerUserId, localUserId);
    }
    // A session that never noted the peer's key adopts the published one. If K1 is saved now and
    // the server shows K2 at the next send, the branch above resets the session.
    if (known.isEmpty()) {
      E2eeSessionState learnt = session.copyWith({.peerIdentityKeyPublic = publishedKey});
      _sessions.save(learnt, localUserId);
      co_return learnt;
    }
  } catch (const std::exception&) {
    // An identity we cannot check never stops a message.
    logCaught(lumexCryptoLog(), "check a peer's identity key", std::current_exception());
  }
  co_return session;
}

// Loads, advances and saves one session, so it must run under that session's lock; encryptToDevice
// is the way in.
QCoro::Task<std::optional<DeviceSendResult>> E2eeMessageCrypto::_encryptToDeviceBody(
    QString chatId, QString messageId, QString recipientUserId, QString recipientDeviceId,
    QString localUserId, QString localDeviceId, QString plaintext,
    std::shared_ptr<LocalSigningIdentity> signer) {
  E2eeSessionState session = _sessions.ensureEmpty(recipientDeviceId, recipientUserId, localUserId);
  session = co_await _refreshSessionForRecipientIdentity(std::move(session), localUserId);

  std::optional<PreKeyBundleResponse> bundle;
  // `bundle` is set exactly when a new agreement is needed; a running chain goes on without one.
  // No bundle means the device is skipped, not that the send fails.
  if (session.chainKey.isEmpty()) {
    bundle = co_await _api.fetchPreKeyBundle(recipientUserId, recipientDeviceId);
    if (!bundle) co_return std::nullopt;
    // Throws for a bundle that fails its check, before any of its keys enter the agreement or the
    // session.
    PreKeyBundles::verifyPreKeyBundle(*bundle);
  }

  // Ties the box to this chat, recipient user, sending device and message id; the same text goes
  // into both encryption and signature. The receiver must rebuild it identically, so changing an
  // argument or its order makes boxes unreadable. For the user's own devices the recipient is the
  // local user.
  const QString aad = CryptoAad::forDirect(chatId, recipientUserId, localDeviceId, messageId);
  const auto agreement = bundle ? std::optional<X3dhBundleKeys>(agreementKeys(*bundle)) : std::nullopt;
  // Without an agreement the call continues the session's chain. It returns the box together with
  // the successor state, leaving the saving to this method.
  E2eeEncryptResult encrypted = _sessionCrypto.encryptAsInitiator(
      aad, agreement, signer->dhKeyPair, utf8Bytes(plaintext), localDeviceId, session);
  // Noted from the bundle so that the next send can compare it with the published key in
  // _refreshSessionForRecipientIdentity.
  if (bundle) encrypted.session.peerIdentityKeyPublic = bundle->identityKeyPublic;
  // Saved before signing: a chain step once taken is never taken again.
  _sessions.save(encrypted.session, localUserId);

  // Signs the finished box over the same `aad`. The flag tells the signature code whether the box
  // carries `ek`, so it has to be taken from this very box.
  const E2eeCipherBox signedBox = _signature.attachToBox(aad, encrypted.box, signer->signPublicKeyB64,
                                                         encrypted.box.ek.has_value(), signer->signKeyPair);
  DeviceSendResult result;
  result.boxJson = signedBox.encode();
  result.messageCounter = signedBox.mc;
  // Made from the signed box's own counter, so the outer field agrees with the box it describes.
  result.iv = counterText(signedBox.mc);
  // Taken from the successor state that was saved, not from the `session` loaded at the start.
  result.sessionId = encrypted.session.sessionId;
  co_return result;
}

}  // namespace lumex
