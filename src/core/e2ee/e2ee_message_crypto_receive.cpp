// The facade's receiving side: dispatch on the stored form, the pairwise path
// with its candidates, handshake restarts and signing-key checks, the
// normalisation of received messages and a peer's identity rotation.
#include <string_view>
#include <utility>

#include "core/crypto/crypto_algorithms.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_envelope.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/crypto_log.h"
#include "core/crypto/e2ee_reason_codes.h"
#include "core/crypto/multi_device_cipher_payload.h"
#include "core/crypto/strict_utf8.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/errors/state_error.h"
#include "platform/log.h"

namespace lumex {

namespace {

StateError stateError(QLatin1String code) { return StateError(QString(code)); }

std::shared_ptr<const E2eeCipherBox> boxOrNone(std::optional<E2eeCipherBox> box) {
  if (!box) return nullptr;
  return std::make_shared<const E2eeCipherBox>(std::move(*box));
}

bool hasNoChain(const E2eeSessionState& session) {
  return session.chainKey.isEmpty() && session.chainKeysBeforeReceive.isEmpty();
}

// A box this user sent from another of its devices. The box's lock and the
// attempt that opens it both decide by this, so the lock always names the
// session the attempt uses.
bool fromOtherOwnDevice(bool fromSelf, const E2eeCipherBox& box, const QString& localDeviceId) {
  return fromSelf && box.sd && *box.sd != localDeviceId;
}

// The session in force is this device's own opening, the peer has not yet
// answered on it, and the box opens another session from the same peer
// installation: the two openings crossed.
bool crossesOwnOpening(const E2eeSessionState& session, const E2eeCipherBox& box) {
  const QString own = session.initiatorEphemeralPublic.value_or(QString()).trimmed();
  const QString peerIdentity = session.peerIdentityKeyPublic.value_or(QString()).trimmed();
  return !own.isEmpty() && session.receiveCounter == 0 && session.chainKeysBeforeReceive.isEmpty() &&
         !peerIdentity.isEmpty() && peerIdentity == box.ik.value_or(QString()).trimmed();
}

// Both ends compare the same two keys, so both pick the same opening.
bool ownOpeningWins(const E2eeSessionState& session, const QString& peerEphemeral) {
  try {
    return b64Decode(*session.initiatorEphemeralPublic) < b64Decode(peerEphemeral);
  } catch (const FormatError&) {
    // A key that is not base64 never wins: the peer's opening is followed.
    return false;
  }
}

}  // namespace

// What every box of one message shares.
struct E2eeMessageCrypto::ReceiveContext {
  QString chatId;
  QString messageId;
  std::optional<QString> peerUserId;
  QString senderUserId;
  QString localUserId;
  QString localDeviceId;
  bool fromPeer = false;
  bool fromSelf = false;
  QString keyDeviceId;
};

// ---- Dispatch ----

std::optional<StoredCryptoPayload> E2eeMessageCrypto::_endToEndPayload(const QString& stored) {
  if (stored.startsWith(QLatin1String("[plain]"))) return std::nullopt;
  auto payload = StoredCryptoPayload::tryParse(stored);
  if (!payload || (payload->algorithm != CryptoAlgorithms::signalRatchetV1 &&
                   payload->algorithm != CryptoAlgorithms::senderKeysV1))
    return std::nullopt;
  return payload;
}

QCoro::Task<QString> E2eeMessageCrypto::decryptMessage(QString chatId, QString messageId, QString stored,
                                                       std::optional<QString> peerUserId,
                                                       QString senderUserId) {
  if (stored.startsWith(QLatin1String("[plain]"))) co_return stored.mid(7);
  auto payload = _endToEndPayload(stored);
  // A stored payload under any other name is a server's text that was never
  // end-to-end ciphertext: nothing opens it, and it is not shown as text.
  if (!payload && StoredCryptoPayload::tryParse(stored)) throw stateError(E2eeReason::decryptionFailed);
  if (!payload) co_return co_await _chatCrypto.decryptMessage(chatId, messageId, stored);
  const QByteArray plaintext =
      co_await _openEndToEndPayload(chatId, messageId, peerUserId, senderUserId, std::move(*payload));
  co_return decodeStrictUtf8(plaintext).value_or(QString());
}

QCoro::Task<QByteArray> E2eeMessageCrypto::_openEndToEndPayload(QString chatId, QString messageId,
                                                                std::optional<QString> peerUserId,
                                                                QString senderUserId,
                                                                StoredCryptoPayload payload) {
  try {
    QByteArray plaintext;
    if (payload.algorithm == CryptoAlgorithms::signalRatchetV1) {
      plaintext =
          co_await decryptSignalPayload(chatId, messageId, peerUserId, senderUserId, std::move(payload));
    } else {
      if (!_groupPath) throw UnsupportedOperationError(QStringLiteral("group decryption is not available"));
      plaintext = co_await _groupPath->decryptPayload(chatId, messageId, senderUserId, payload);
    }
    // A malformed sequence is a failed decryption, not a replacement character.
    if (!isStrictUtf8(plaintext)) throw std::runtime_error("invalid UTF-8");
    co_return plaintext;
  } catch (const StateError&) {
    throw;
  } catch (const std::exception&) {
    logCaughtDebug(lumexCryptoLog(), "decrypt a received message", std::current_exception());
    throw stateError(E2eeReason::decryptionFailed);
  }
}

QString E2eeMessageCrypto::deviceIdFromSessionKeyId(const QString& keyId, const QString& keyOwner) {
  const QString ownerPrefix = keyOwner + u'_';
  if (keyId.startsWith(ownerPrefix)) return keyId.mid(ownerPrefix.size());
  const qsizetype last = keyId.lastIndexOf(u'_');
  if (last > 0) return keyId.mid(last + 1);
  return keyId;
}

// ---- Pairwise path ----

QCoro::Task<QByteArray> E2eeMessageCrypto::decryptSignalPayload(QString chatId, QString messageId,
                                                                std::optional<QString> peerUserId,
                                                                QString senderUserId,
                                                                StoredCryptoPayload payload) {
  auto context = std::make_shared<ReceiveContext>();
  const std::pair<QString, QString> account = co_await _localAccount();
  context->localUserId = account.first;
  context->localDeviceId = account.second;
  if (context->localUserId.isEmpty() || context->localDeviceId.isEmpty()) {
    throw stateError(E2eeReason::stateAuthMissing);
  }
  context->chatId = chatId;
  context->messageId = messageId;
  context->peerUserId = peerUserId;
  context->senderUserId = senderUserId;
  context->fromPeer = !senderUserId.isEmpty() && senderUserId != context->localUserId;
  context->fromSelf = senderUserId == context->localUserId;

  const QString keyOwner = context->fromPeer ? context->localUserId : peerUserId.value_or(QString());
  context->keyDeviceId = deviceIdFromSessionKeyId(payload.keyId, keyOwner);

  // The ciphertext is read once. A bare box in its usual flat shape is no
  // multi-device payload (whose boxes are an object).
  std::optional<DeviceBoxes> boxes;
  BoxOrNone bare;
  if (auto flat = E2eeCipherBox::decodeFlat(payload.ciphertext)) {
    bare = boxOrNone(std::move(*flat));
  } else {
    boxes = MultiDeviceCipherPayload::parseBoxes(payload.ciphertext);
    if (!boxes) {
      const QByteArray utf8 = payload.ciphertext.toUtf8();
      bare = boxOrNone(
          E2eeCipherBox::decodeParsed(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size()))));
    }
  }
  if (!boxes) co_return co_await _decryptSignalBox(context, bare);

  const QStringList candidates = MultiDeviceCipherPayload::candidateBoxJsons(
      *boxes, context->keyDeviceId, context->fromPeer, context->fromSelf, context->localDeviceId);
  if (candidates.isEmpty()) throw stateError(E2eeReason::noCipherBoxForDevice);

  std::exception_ptr lastFailure;
  for (const QString& json : candidates) {
    const BoxOrNone box = boxOrNone(E2eeCipherBox::decode(json));
    try {
      co_return co_await _decryptSignalBox(context, box);
    } catch (...) {
      lastFailure = std::current_exception();
    }
  }
  std::rethrow_exception(lastFailure);
}

QCoro::Task<QByteArray> E2eeMessageCrypto::_decryptSignalBox(std::shared_ptr<const ReceiveContext> context,
                                                             BoxOrNone box) {
  const QString sd = box ? box->sd.value_or(QString()).trimmed() : QString();
  QString key;
  if (context->fromPeer) {
    key =
        sessionLockKey(context->localUserId, context->senderUserId, sd.isEmpty() ? context->keyDeviceId : sd);
  } else if (box && fromOtherOwnDevice(context->fromSelf, *box, context->localDeviceId)) {
    key = sessionLockKey(context->localUserId, context->localUserId, sd);
  } else {
    key = sessionLockKey(context->localUserId, context->peerUserId.value_or(context->senderUserId),
                         context->keyDeviceId);
  }
  // Not a coroutine itself: the lambda must capture these parameters, not
  // coroutine frame copies of them.
  return withLock<QByteArray>(key, [=, this] { return _decryptSignalBoxLocked(context, box); });
}

QCoro::Task<QByteArray> E2eeMessageCrypto::_decryptSignalBoxLocked(
    std::shared_ptr<const ReceiveContext> context, BoxOrNone box) {
  std::exception_ptr failure;
  try {
    co_return co_await _decryptSignalBoxOnce(context, box);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!context->fromPeer) std::rethrow_exception(failure);

  QString device = box ? box->sd.value_or(QString()).trimmed() : QString();
  if (device.isEmpty()) device = context->keyDeviceId;
  if (context->senderUserId.isEmpty() || device.isEmpty()) std::rethrow_exception(failure);

  // A session left half-open by a failed first message is dropped and the
  // message tried once more on a clean slate. With none stored the attempt
  // already had one (a failed attempt stores nothing): trying again would
  // only repeat it.
  const auto stored = _sessions.load(device, context->senderUserId, context->localUserId);
  if (!stored || !hasNoChain(*stored)) std::rethrow_exception(failure);
  _sessions.deleteSession(device, context->senderUserId, context->localUserId);
  co_return co_await _decryptSignalBoxOnce(context, box);
}

QCoro::Task<QByteArray> E2eeMessageCrypto::_decryptSignalBoxOnce(
    std::shared_ptr<const ReceiveContext> context, BoxOrNone box) {
  if (!box) throw stateError(E2eeReason::invalidCipherBox);
  const ReceiveContext& c = *context;

  const bool fromOwnDevice = fromOtherOwnDevice(c.fromSelf, *box, c.localDeviceId);
  const bool responder = c.fromPeer || fromOwnDevice;
  const QString sd = box->sd.value_or(QString()).trimmed();

  std::optional<QString> sessionUser;
  std::optional<QString> sessionDevice;
  if (responder) {
    sessionUser = fromOwnDevice ? c.localUserId : c.senderUserId;
    sessionDevice = sd.isEmpty() ? std::nullopt : std::optional<QString>(sd);
  } else {
    sessionUser = c.peerUserId;
    sessionDevice = c.keyDeviceId;
  }
  if (!sessionUser || !sessionDevice || sessionDevice->isEmpty()) throw stateError(E2eeReason::peerUnknown);

  const E2eeSessionState session = _sessions.ensureEmpty(*sessionDevice, *sessionUser, c.localUserId);
  if (!responder) {
    const QString aad = CryptoAad::forDirect(c.chatId, *sessionUser, c.localDeviceId, c.messageId);
    E2eeDecryptResult opened = _sessionCrypto.decryptAsInitiator(aad, *box, session);
    _saveSessionIfChanged(opened.session, session, c.localUserId);
    co_return opened.plaintext;
  }

  const QString aad = CryptoAad::forDirect(c.chatId, c.localUserId, *sessionDevice, c.messageId);
  // No chain to open it with and no agreement in the box to make one (the
  // message that opened the session has not been read here): it cannot be
  // opened, so it is refused before its signature costs a check, and perhaps
  // a fetch of the sender's key.
  if (box->hasSenderSignature() && hasNoChain(session) && (!box->ek || !box->ik)) {
    throw stateError(E2eeReason::decryptionFailed);
  }
  // Boxes from the user's own other devices are checked too: otherwise the
  // server could open a session "from" one of them with keys of its own.
  // A trusted key is known at once; only a key still to be fetched waits.
  if (!box->hasSenderSignature()) throw stateError(E2eeReason::missingSenderSignature);
  std::optional<QString> signKey = _trustedSignKey(box->isk, *sessionDevice, *sessionUser, c.localUserId);
  if (!signKey) signKey = co_await _fetchPeerSignKey(box->isk, *sessionDevice, *sessionUser, c.localUserId);
  _checkSignature(aad, *box, signKey);
  co_return _openAsResponder(c, *box, aad, session);
}

QByteArray E2eeMessageCrypto::_openAsResponder(const ReceiveContext& c, const E2eeCipherBox& box,
                                               const QString& aad, const E2eeSessionState& session) {
  // A box without an agreement opens on the session's chain or not at all
  // (no restart either): this device's keys are read only for a box that
  // makes an agreement.
  if (!box.ek || !box.ik) {
    E2eeDecryptResult opened = _sessionCrypto.decryptOnChain(aad, box, session);
    _saveSessionIfChanged(opened.session, session, c.localUserId);
    return opened.plaintext;
  }
  // A fresh session may answer a message addressed to an older device id of
  // this installation, so its keys are tried too.
  QStringList localIds{c.localDeviceId};
  if (session.chainKey.isEmpty()) {
    for (const QString& id : _identity.listLocalDeviceIds(c.localUserId)) {
      if (!id.isEmpty() && !localIds.contains(id)) localIds << id;
    }
  }

  std::exception_ptr lastFailure;
  for (const QString& id : localIds) {
    const bool thisDevice = id == c.localDeviceId;
    std::optional<X25519KeyPair> identityPair;
    std::optional<X25519KeyPair> signedPreKeyPair;
    std::optional<X25519KeyPair> oneTimePair;
    try {
      identityPair = thisDevice ? std::optional(_identity.identityDhKeyPair(id, c.localUserId))
                                : _identity.readIdentityDhKeyPair(id, c.localUserId);
      if (!identityPair) continue;
      signedPreKeyPair = thisDevice ? std::optional(_identity.signedPreKeyDhKeyPair(id, c.localUserId))
                                    : _identity.readSignedPreKeyDhKeyPair(id, c.localUserId);
      if (!signedPreKeyPair) continue;
      if (box.opk) {
        oneTimePair = _identity.oneTimeDhKeyPair(id, *box.opk, c.localUserId);
        if (!oneTimePair && session.chainKey.isEmpty()) continue;
      }
      E2eeDecryptResult opened =
          _sessionCrypto.decryptAsResponder(aad, box, *identityPair, oneTimePair, session, *signedPreKeyPair);
      const QString ik = box.ik.value_or(QString()).trimmed();
      if (!ik.isEmpty() && opened.session.peerIdentityKeyPublic.value_or(QString()).trimmed().isEmpty()) {
        opened.session.peerIdentityKeyPublic = *box.ik;
      }
      _saveSessionIfChanged(opened.session, session, c.localUserId);
      return opened.plaintext;
    } catch (...) {
      lastFailure = std::current_exception();
    }
    if (identityPair && signedPreKeyPair) {
      if (auto plaintext = _restartSessionFromHandshake(aad, box, session, *identityPair, *signedPreKeyPair,
                                                        oneTimePair, c.localUserId)) {
        return *plaintext;
      }
    }
    if (!hasNoChain(session)) std::rethrow_exception(lastFailure);
  }
  if (lastFailure) std::rethrow_exception(lastFailure);
  throw stateError(E2eeReason::oneTimePrekeyMissing);
}

std::optional<QByteArray> E2eeMessageCrypto::_restartSessionFromHandshake(
    const QString& aad, const E2eeCipherBox& box, const E2eeSessionState& session,
    const X25519KeyPair& identityKeyPair, const X25519KeyPair& signedPreKeyPair,
    const std::optional<X25519KeyPair>& oneTimeKeyPair, const QString& localUserId) {
  const QString ik = box.ik.value_or(QString()).trimmed();
  if (box.mc != 1 || box.ek.value_or(QString()).isEmpty() || ik.isEmpty()) return std::nullopt;
  if (hasNoChain(session)) return std::nullopt;
  try {
    E2eeSessionState blank = session.copyWith({.chainKey = QString(),
                                               .receiveCounter = 0,
                                               .chainKeysBeforeReceive = RememberedChainKeys(),
                                               .chainKeysBeforeSend = QStringList(),
                                               .declinedOpenings = QStringList()});
    blank.initiatorEphemeralPublic.reset();
    const E2eeDecryptResult restarted =
        _sessionCrypto.decryptAsResponder(aad, box, identityKeyPair, oneTimeKeyPair, blank, signedPreKeyPair);

    // A stored receive counter may be anything: a walk longer than the bound
    // is not made, and the session then counts as a new one. The first
    // message of a session in force opens from its remembered key and never
    // gets here.
    const bool walkable =
        session.receiveCounter > 0 && session.receiveCounter - 1 <= E2eeSessionCrypto::maxChainWalk;
    if (walkable && !session.chainKey.isEmpty() &&
        _sessionCrypto.chainAfterSteps(restarted.session.chainKey, session.receiveCounter - 1) ==
            session.chainKey) {
      // The first message of the session already in force, read again.
      E2eeSessionState kept = session;
      if (restarted.session.chainKeysBeforeReceive.contains(1)) {
        kept.chainKeysBeforeReceive.insert(1, restarted.session.chainKeysBeforeReceive.value(1));
      }
      if (!kept.peerIdentityKeyPublic) kept.peerIdentityKeyPublic = *box.ik;
      _saveSessionIfChanged(kept, session, localUserId);
      return restarted.plaintext;
    }
    const QString ek = box.ek->trimmed();
    if (session.declinedOpenings.contains(ek)) return restarted.plaintext;
    if (crossesOwnOpening(session, box)) {
      // Both ends opened a session at once. Each keeps the opening with the
      // lower ephemeral key, so both go on with the same one; the other is
      // read but not followed.
      if (ownOpeningWins(session, ek)) {
        E2eeSessionState kept = session;
        kept.declinedOpenings << ek;
        while (kept.declinedOpenings.size() > E2eeSessionState::maxDeclinedOpenings)
          kept.declinedOpenings.removeFirst();
        _saveSessionIfChanged(kept, session, localUserId);
        return restarted.plaintext;
      }
    }
    // The peer started over (a reinstall, lost state) or its opening won:
    // follow its new session.
    // The identity key the opening was made with is the peer's current one
    // (the agreement would not have opened the box otherwise); keeping an
    // older one would make the next send drop this session and open yet
    // another, which the peer could take for a crossed opening.
    E2eeSessionState fresh = restarted.session.copyWith({.sendCounter = 0, .peerIdentityKeyPublic = ik});
    _saveSessionIfChanged(fresh, session, localUserId);
    return restarted.plaintext;
  } catch (const std::exception&) {
    // A box that does not open as a new session is not one: the failure of
    // the ordinary path stands.
    return std::nullopt;
  }
}

void E2eeMessageCrypto::_saveSessionIfChanged(const E2eeSessionState& next, const E2eeSessionState& previous,
                                              const QString& localUserId) {
  if (&next == &previous) return;
  const bool same =
      next.chainKey == previous.chainKey && next.sendCounter == previous.sendCounter &&
      next.receiveCounter == previous.receiveCounter &&
      next.chainKeysBeforeReceive.size() == previous.chainKeysBeforeReceive.size() &&
      next.peerIdentityKeyPublic.value_or(QString()) == previous.peerIdentityKeyPublic.value_or(QString()) &&
      next.initiatorEphemeralPublic == previous.initiatorEphemeralPublic &&
      next.chainKeysBeforeSend == previous.chainKeysBeforeSend &&
      next.declinedOpenings == previous.declinedOpenings;
  if (!same) _sessions.saveWithPage(next, localUserId);
}

// ---- What a run of receive pages reads once ----

E2eeMessageCrypto::PageMemo* E2eeMessageCrypto::_pageMemo() {
  const std::optional<quint64> run = _sessions.openPageRun();
  if (!run) {
    _memo.reset();
    return nullptr;
  }
  if (!_memo || _memo->run != *run) _memo = PageMemo{*run, std::nullopt, 0, _trustedKeys.changes(), {}};
  if (_memo->trustedChanges != _trustedKeys.changes()) {
    _memo->trustedKeys.clear();
    _memo->trustedChanges = _trustedKeys.changes();
  }
  return &*_memo;
}

QCoro::Task<std::pair<QString, QString>> E2eeMessageCrypto::_localAccount() {
  if (const PageMemo* memo = _pageMemo();
      memo && memo->account && memo->accountReadAt == _sessions.pagesOpened()) {
    std::pair<QString, QString> known = *memo->account;
    co_return known;
  }
  // Pages opened while the ids are read make them count as read before those.
  const quint64 opened = _sessions.pagesOpened();
  const QString userId = (co_await _auth.readActiveUserId()).value_or(QString());
  const QString deviceId = (co_await _auth.readDeviceId()).value_or(QString());
  PageMemo* memo = _pageMemo();
  if (memo && !userId.isEmpty() && !deviceId.isEmpty()) {
    memo->account = std::pair(userId, deviceId);
    memo->accountReadAt = opened;
  }
  co_return std::pair(userId, deviceId);
}

std::optional<QString> E2eeMessageCrypto::_loadTrustedKey(const QString& peerDeviceId,
                                                          const QString& peerUserId,
                                                          const QString& localUserId) {
  PageMemo* memo = _pageMemo();
  const QString key = E2eeTrustedSignKeysStore::scopedKey(localUserId, peerUserId, peerDeviceId);
  if (memo) {
    if (const auto known = memo->trustedKeys.constFind(key); known != memo->trustedKeys.cend()) return *known;
  }
  std::optional<QString> loaded = _trustedKeys.load(peerDeviceId, peerUserId, localUserId);
  if (memo && loaded && !loaded->isEmpty()) memo->trustedKeys.insert(key, *loaded);
  return loaded;
}

// ---- Signatures ----

void E2eeMessageCrypto::_checkSignature(const QString& aad, const E2eeCipherBox& box,
                                        const std::optional<QString>& key) const {
  if (!box.hasSenderSignature()) throw stateError(E2eeReason::missingSenderSignature);
  if (!key || key->isEmpty()) throw stateError(E2eeReason::senderSignKeyUnknown);
  if (!_signature.verifyBox(aad, box, *key)) throw stateError(E2eeReason::invalidSenderSignature);
}

std::optional<QString> E2eeMessageCrypto::_trustedSignKey(const std::optional<QString>& offeredKey,
                                                          const QString& peerDeviceId,
                                                          const QString& peerUserId,
                                                          const QString& localUserId) {
  // A key carried in a box is never trusted on its own word.
  const QString offered = offeredKey.value_or(QString()).trimmed();
  QString trusted;
  // A key that cannot be read is fetched from the server instead.
  bestEffort(lumexCryptoLog(), "read a trusted sign key",
             [&] { trusted = _loadTrustedKey(peerDeviceId, peerUserId, localUserId).value_or(QString()); });
  if (!trusted.isEmpty() && (offered.isEmpty() || offered == trusted)) return trusted;
  return std::nullopt;
}

QCoro::Task<std::optional<QString>> E2eeMessageCrypto::_fetchPeerSignKey(std::optional<QString> offeredKey,
                                                                         QString peerDeviceId,
                                                                         QString peerUserId,
                                                                         QString localUserId) {
  const QString offered = offeredKey.value_or(QString()).trimmed();
  QString published;
  try {
    const auto identity = co_await _api.fetchDeviceIdentity(peerUserId, peerDeviceId);
    if (identity) published = identity->identitySignKeyPublic.trimmed();
  } catch (const std::exception&) {
    // No answer counts as no published key.
    logCaught(lumexCryptoLog(), "fetch a peer's sign key", std::current_exception());
  }
  if (published.isEmpty() || (!offered.isEmpty() && offered != published)) co_return std::nullopt;
  // Unsaved, the key is fetched again next time.
  bestEffort(lumexCryptoLog(), "save a trusted sign key",
             [&] { _trustedKeys.save(peerDeviceId, peerUserId, published, localUserId); });
  co_return published;
}

QCoro::Task<std::optional<QString>> E2eeMessageCrypto::resolvePeerSignPublicB64(
    std::optional<QString> offeredKey, QString peerDeviceId, QString peerUserId, QString localUserId) {
  if (auto trusted = _trustedSignKey(offeredKey, peerDeviceId, peerUserId, localUserId)) co_return trusted;
  co_return co_await _fetchPeerSignKey(offeredKey, peerDeviceId, peerUserId, localUserId);
}

// ---- Normalisation and identity rotation ----

QCoro::Task<QString> E2eeMessageCrypto::decryptInboundToLocalStored(QString chatId, QString messageId,
                                                                    QString senderUserId, QString stored) {
  // An end-to-end payload goes from its plaintext bytes straight into the
  // local copy.
  if (auto payload = _endToEndPayload(stored)) {
    const QByteArray plaintext =
        co_await _openEndToEndPayload(chatId, messageId, senderUserId, senderUserId, std::move(*payload));
    QString copy = _chatCrypto.sealMessage(chatId, messageId, plaintext);
    // The steps after the merge read the copy back soon.
    _chatCrypto.rememberSealed(chatId, messageId, copy, QString::fromUtf8(plaintext));
    co_return copy;
  }
  const QString plaintext = co_await decryptMessage(chatId, messageId, stored, senderUserId, senderUserId);
  co_return co_await _encryptLocalStoredPayload(chatId, messageId, plaintext);
}

QCoro::Task<QString> E2eeMessageCrypto::normalizeInboundStoredCiphertext(QString chatId, QString messageId,
                                                                         QString senderUserId,
                                                                         QString stored) {
  if (ChatCryptoService::looksLikeLocalPayload(stored)) co_return stored;
  if (!isProductionWireStored(stored)) co_return stored;
  QString normalized = co_await normalizeInboundWire(chatId, messageId, senderUserId, stored);
  co_return normalized;
}

QCoro::Task<QString> E2eeMessageCrypto::normalizeInboundWire(QString chatId, QString messageId,
                                                             QString senderUserId, QString wire) {
  try {
    const std::pair<QString, QString> account = co_await _localAccount();
    if (account.first.isEmpty() || account.second.isEmpty()) co_return wire;
    if (std::optional<QString> copy = _takeReadAhead(chatId, messageId, senderUserId, wire, account.first)) {
      QString read = *copy;
      co_return read;
    }
    co_return co_await decryptInboundToLocalStored(chatId, messageId, senderUserId, wire);
  } catch (const std::exception&) {
    // Kept as it came: a later pass or the repair opens it.
    logCaught(lumexCryptoLog(), "open a received message", std::current_exception());
    co_return wire;
  }
}

QCoro::Task<> E2eeMessageCrypto::applyPeerIdentityRotated(std::optional<QString> identityKeyPublic,
                                                          QString peerDeviceId, QString peerUserId) {
  const QString localUserId = (co_await _auth.readActiveUserId()).value_or(QString());
  if (localUserId.isEmpty()) co_return;
  _sessions.clearSessionsForPeer(peerUserId, localUserId);
  _sessions.deleteSession(peerDeviceId, peerUserId, localUserId);
  _trustedKeys.clearForPeer(peerUserId, localUserId);
  _api.invalidateCryptoCacheForUser(peerUserId);
  const QString key = identityKeyPublic.value_or(QString()).trimmed();
  if (key.isEmpty()) co_return;
  E2eeSessionState seeded =
      _sessions.ensureEmpty(peerDeviceId, peerUserId, localUserId).copyWith({.peerIdentityKeyPublic = key});
  _sessions.save(seeded, localUserId);
}

}  // namespace lumex
