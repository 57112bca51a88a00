/*
 * Computes the safety number a user compares with a peer and records the user's confirmation of
 * it. buildForPeer resolves the local account, runs _build and turns whatever that throws into a
 * snapshot with a text. _build tries the peer's devices in order of preference and stops at the
 * first whose identity the server returns, so a snapshot covers one device. The confirmation
 * records and the trusted signing keys share the storage given to the constructor and are looked
 * up per local user. markVerified writes the record that a later _build uses both to choose the
 * device and to resolve the status.
 */
#include "core/e2ee/contact_verification_service.h"

#include "core/api/api_exception.h"
#include "core/crypto/crypto_log.h"
#include "platform/log.h"

namespace lumex {

namespace {

const QString noDevicesText =
    QStringLiteral("У собеседника нет активных устройств. Попросите его открыть Lumex.");
const QString noKeysYetText =
    QStringLiteral("На устройстве собеседника ещё нет ключей для проверки. Попросите открыть приложение.");
const QString genericText =
    QStringLiteral("Не удалось загрузить данные. Проверьте интернет и попробуйте снова.");

// Leaves `status` at `unverified` and the safety number at its default, so callers tell failure by
// `errorText`. `peerDeviceId` is filled only when devices were listed but none of them gave an
// identity.
ContactVerificationSnapshot errorSnapshot(const QString& localUserId, const QString& localDeviceId,
                                          const QString& peerUserId, const QString& text,
                                          const QString& peerDeviceId = QString()) {
  ContactVerificationSnapshot snapshot;
  snapshot.localUserId = localUserId;
  snapshot.peerUserId = peerUserId;
  snapshot.peerDeviceId = peerDeviceId;
  snapshot.localDeviceId = localDeviceId;
  snapshot.errorText = text;
  return snapshot;
}

}  // namespace

// The session, identity service, API and clock are kept as references and must outlive this object
// and its suspended coroutines.
ContactVerificationService::ContactVerificationService(SignedInSession& auth, DeviceIdentityService& identity,
                                                       KorvoApi& api, SecureStorage& storage,
                                                       const Clock& clock)
    : _auth(auth), _identity(identity), _api(api), _clock(clock), _verified(storage), _trustedKeys(storage) {}

// The match is exact and case-sensitive. A missing message becomes an empty text, which matches no
// code and so ends in `genericText`.
QString ContactVerificationService::_cryptoAccessErrorMessage(const std::optional<QString>& apiMessage) {
  const QString message = apiMessage.value_or(QString());
  if (message == QLatin1String("blocked"))
    return QStringLiteral("Проверка недоступна: контакт заблокирован.");
  if (message == QLatin1String("user_not_found"))
    return QStringLiteral("Пользователь не найден или удалил аккаунт.");
  if (message == QLatin1String("device_not_found")) {
    return QStringLiteral("Устройство собеседника не найдено. Попросите его открыть Lumex.");
  }
  if (message == QLatin1String("identity_not_found") || message == QLatin1String("prekey_bundle_not_found")) {
    return QStringLiteral(
        "У собеседника ещё не загружены ключи шифрования. Попросите его открыть приложение и дождаться "
        "подключения к "
        "сети.");
  }
  return genericText;
}

QCoro::Task<std::optional<ContactVerificationSnapshot>> ContactVerificationService::buildForPeer(
    QString peerUserId) {
  const QString localUserId = (co_await _auth.readActiveUserId()).value_or(QString());
  const QString localDeviceId = (co_await _auth.readDeviceId()).value_or(QString());
  // The ids above turn a missing value into an empty one, so a single check covers both.
  if (localUserId.isEmpty() || localDeviceId.isEmpty() || peerUserId.isEmpty()) co_return std::nullopt;
  try {
    // Awaited inside the try, so that a failure after a suspension in _build still reaches the
    // handlers below.
    co_return co_await _build(localUserId, localDeviceId, peerUserId);
  } catch (const ApiException& error) {
    co_return errorSnapshot(localUserId, localDeviceId, peerUserId,
                            _cryptoAccessErrorMessage(error.message()));
  } catch (const std::exception&) {
    logCaught(lumexCryptoLog(), "build a safety number", std::current_exception());
    co_return errorSnapshot(localUserId, localDeviceId, peerUserId, genericText);
  }
}

QCoro::Task<ContactVerificationSnapshot> ContactVerificationService::_build(QString localUserId,
                                                                            QString localDeviceId,
                                                                            QString peerUserId) {
  const DeviceIdentityState own = _identity.ensureIdentity(localDeviceId, localUserId);
  const QStringList devices = co_await _api.fetchUserDeviceIds(peerUserId);
  if (devices.isEmpty()) co_return errorSnapshot(localUserId, localDeviceId, peerUserId, noDevicesText);

  const auto record = _verified.load(peerUserId, localUserId);
  QString preferred;
  // A confirmed device is preferred only while the server still lists it. With a record for B and
  // the list A, B, C the order below becomes B, A, C; without a usable record, a device with a
  // trusted key comes next, then the first listed.
  if (record && record->peerDeviceId && devices.contains(*record->peerDeviceId)) {
    preferred = *record->peerDeviceId;
  } else if (auto trusted = _trustedKeys.findPeerDeviceId(peerUserId, devices, localUserId)) {
    preferred = *trusted;
  } else {
    preferred = devices.first();
  }
  QStringList order{preferred};
  for (const QString& device : devices) {
    if (!order.contains(device)) order << device;
  }

  // Each pass that does not return sets this text, and `order` holds at least `preferred`, so it
  // is filled when the loop runs out.
  QString lastText;
  for (const QString& device : order) {
    std::optional<DeviceIdentityPublic> identity;
    try {
      // Only an ApiException moves on to the next device; any other exception ends the whole build
      // and becomes the generic text in buildForPeer.
      identity = co_await _api.fetchDeviceIdentity(peerUserId, device);
    } catch (const ApiException& error) {
      lastText = _cryptoAccessErrorMessage(error.message());
      continue;
    }
    if (!identity) {
      lastText = noKeysYetText;
      continue;
    }
    QString signKey = identity->identitySignKeyPublic;
    const auto trusted = _trustedKeys.load(device, peerUserId, localUserId);
    // An empty published key falls back to the trusted one. When both exist, the published key
    // goes into the number.
    if (signKey.isEmpty()) {
      signKey = trusted.value_or(QString());
    } else if (!trusted) {
      // First sight of this device's key: trust it from now on. A key already
      // trusted is never replaced here.
      _trustedKeys.save(device, peerUserId, signKey, localUserId);
    }
    ContactVerificationSnapshot snapshot;
    snapshot.localUserId = localUserId;
    snapshot.peerUserId = peerUserId;
    snapshot.peerDeviceId = device;
    snapshot.localDeviceId = localDeviceId;
    snapshot.safetyNumber =
        SafetyNumber::derive(localUserId, localDeviceId, own.identityDhPublicKey, own.identitySignPublicKey,
                             peerUserId, device, identity->identityKeyPublic, signKey);
    // Loaded again instead of reusing `record`, because a markVerified may have completed during
    // the fetches above.
    snapshot.status = VerifiedContactsStore::resolveStatus(snapshot.safetyNumber.fingerprintHex,
                                                           _verified.load(peerUserId, localUserId));
    co_return snapshot;
  }
  // Names the preferred device, while the text comes from the last device tried.
  co_return errorSnapshot(localUserId, localDeviceId, peerUserId, lastText, preferred);
}

QCoro::Task<ContactVerificationStatus> ContactVerificationService::markVerified(QString peerDeviceId,
                                                                                QString peerUserId,
                                                                                SafetyNumber safetyNumber) {
  const QString localUserId = (co_await _auth.readActiveUserId()).value_or(QString());
  if (localUserId.isEmpty()) co_return ContactVerificationStatus::unverified;
  // Stores the fingerprint passed in without computing it anew, so the caller must pass the number
  // the user actually compared.
  _verified.save({peerUserId, safetyNumber.fingerprintHex, _clock.nowMillis(), peerDeviceId}, localUserId);
  co_return ContactVerificationStatus::verified;
}

}  // namespace lumex
