#pragma once
// Keeps this device's pre-key bundle registered on the server and its
// one-time pre-keys topped up.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QString>
#include <chrono>
#include <optional>

#include "core/api/korvo_api.h"
#include "core/crypto/device_identity_service.h"
#include "platform/clock.h"

namespace lumex {

class PreKeyRegistrationService {
 public:
  static constexpr qint64 lowOneTimePreKeys = 10;
  static constexpr std::chrono::milliseconds topUpSpacing = std::chrono::seconds(45);

  PreKeyRegistrationService(KorvoApi& api, DeviceIdentityService& identity,
                            const Clock& clock = Clock::system());

  // True when it uploaded because the server held another identity key for
  // this device (the caller then drops its pairwise sessions); false
  // otherwise, also after a top-up. Server and storage failures pass through.
  QCoro::Task<bool> ensureRegistered(QString deviceId, QString userId);

  // Builds and uploads a bundle without any check (after an identity rotation).
  QCoro::Task<> forceUpload(QString deviceId, QString userId);

 private:
  QCoro::Task<> _upload(QString deviceId, QString userId);

  KorvoApi& _api;
  DeviceIdentityService& _identity;
  const Clock& _clock;
  // The last top-up of each account's device on this computer: one
  // account's top-up never holds back another's first registration.
  QHash<QString, qint64> _lastTopUpMillis;
};

}  // namespace lumex
