#include "core/e2ee/prekey_registration_service.h"

#include "core/e2ee/prekey_bundles.h"

namespace lumex {

PreKeyRegistrationService::PreKeyRegistrationService(KorvoApi& api, DeviceIdentityService& identity,
                                                     const Clock& clock)
    : _api(api), _identity(identity), _clock(clock) {}

QCoro::Task<> PreKeyRegistrationService::_upload(QString deviceId, QString userId) {
  // Building is synchronous, so two overlapping calls never hand out the same
  // one-time key ids.
  co_await _api.uploadPreKeyBundle(PreKeyBundles::buildUploadBundle(_identity, deviceId, userId));
}

QCoro::Task<bool> PreKeyRegistrationService::ensureRegistered(QString deviceId, QString userId) {
  const DeviceIdentityState state = _identity.ensureIdentity(deviceId, userId);
  const auto published = co_await _api.fetchDeviceIdentity(userId, deviceId);
  if (published && !published->identityKeyPublic.isEmpty() &&
      published->identityKeyPublic != state.identityDhPublicKey) {
    co_await _upload(deviceId, userId);
    // The cached answer still names the replaced key; left in place it would
    // make every send in the next minutes upload again and drop all sessions.
    _api.invalidateCryptoCacheForUser(userId);
    co_return true;
  }

  const auto status = co_await _api.fetchPreKeyBundleStatus();
  const bool topUpNeeded = !status || !status->hasIdentity || !status->activeSignedPreKeyId ||
                           status->availableOneTimePreKeys < lowOneTimePreKeys;
  if (topUpNeeded) {
    const qint64 now = _clock.nowMillis();
    const QString device = userId + u'\n' + deviceId;
    const auto last = _lastTopUpMillis.constFind(device);
    if (last == _lastTopUpMillis.cend() || now - *last >= topUpSpacing.count()) {
      co_await _upload(deviceId, userId);
      _lastTopUpMillis.insert(device, now);
    }
  }
  co_return false;
}

QCoro::Task<> PreKeyRegistrationService::forceUpload(QString deviceId, QString userId) {
  co_await _upload(deviceId, userId);
}

}  // namespace lumex
