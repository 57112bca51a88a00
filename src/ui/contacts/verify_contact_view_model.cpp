/*
 * Loads a peer's verification snapshot from the service and derives what the screen shows from the
 * loading flag and the optional snapshot. Texts, icon, colour and QR payload are computed on each
 * read, so a change to either piece has to be followed by snapshotChanged. QML calls classBegin,
 * sets the properties, then calls componentComplete, which starts the first load. Both coroutines
 * copy what they need before suspending and test the lifetime guard before touching members again.
 */
#include "ui/contacts/verify_contact_view_model.h"

#include "base/text/foreign_text.h"
#include "platform/log.h"
#include "ui/contacts/contacts_log.h"
#include "ui/kit/screen_context.h"

namespace lumex {

namespace {

const QString loadFailedText =
    QStringLiteral("Не удалось загрузить данные. Проверьте интернет и попробуйте снова.");

}  // namespace

VerifyContactViewModel::VerifyContactViewModel(QObject* parent) : VerifyContactViewModel(nullptr, parent) {}

void VerifyContactViewModel::classBegin() {
  // A service given to the constructor is kept; the QML path, which delegates with null, looks one
  // up here.
  if (!_service) _service = ScreenContext::port(this, &ScreenContext::contactVerification);
}

VerifyContactViewModel::VerifyContactViewModel(ContactVerificationService* service, QObject* parent)
    : QObject(parent), _service(service) {}

// Ends the lifetime so that a coroutine resumed after destruction finds its guard false and
// returns without reading members.
VerifyContactViewModel::~VerifyContactViewModel() { _lifetime.end(); }

void VerifyContactViewModel::setPeerName(const QString& name) {
  if (name == _peerName) return;
  _peerName = name;
  emit peerChanged();
  emit snapshotChanged();  // the QR payload names the peer
}

void VerifyContactViewModel::setPeerUserId(const QString& userId) {
  if (userId == _peerUserId) return;
  _peerUserId = userId;
  emit peerChanged();
}

void VerifyContactViewModel::componentComplete() { load(); }

VerifyContactViewModel::Body VerifyContactViewModel::body() const {
  // Loading is tested first, so a refresh hides the previous snapshot, which stays stored until
  // the new result replaces it.
  if (_loading) return Body::Loading;
  if (!_snapshot) return Body::Unavailable;
  // An error text counts only when there are no groups; a snapshot carrying both still shows the
  // number.
  if (_snapshot->errorText && _snapshot->safetyNumber.groups.isEmpty()) return Body::Error;
  return Body::Verification;
}

QString VerifyContactViewModel::errorText() const {
  return body() == Body::Error ? _snapshot->errorText.value_or(QString()) : QString();
}

QStringList VerifyContactViewModel::groups() const {
  return body() == Body::Verification ? _snapshot->safetyNumber.groups : QStringList();
}

VerifyContactViewModel::Status VerifyContactViewModel::status() const {
  if (!_snapshot) return Status::Unverified;
  switch (_snapshot->status) {
    case ContactVerificationStatus::verified:
      return Status::Verified;
    case ContactVerificationStatus::keyChanged:
      return Status::KeyChanged;
    case ContactVerificationStatus::unverified:
      break;
  }
  return Status::Unverified;
}

QString VerifyContactViewModel::statusText() const {
  switch (status()) {
    case Status::Verified:
      return QStringLiteral("Контакт подтверждён");
    case Status::KeyChanged:
      return QStringLiteral("Данные изменились — сверьте код заново");
    case Status::Unverified:
      break;
  }
  return QStringLiteral("Ещё не подтверждён");
}

QString VerifyContactViewModel::statusIcon() const {
  return status() == Status::Verified ? QStringLiteral("verified") : QStringLiteral("shield");
}

QColor VerifyContactViewModel::statusColor() const {
  switch (status()) {
    case Status::Verified:
      return verifiedColor;
    case Status::KeyChanged:
      return keyChangedColor;
    case Status::Unverified:
      break;
  }
  return {};
}

QString VerifyContactViewModel::instruction() const {
  // The name is set apart by a colon, so it needs no case ending.
  return QStringLiteral("Сверьте этот код с кодом собеседника: ") + ForeignText::isolated(_peerName) +
         QStringLiteral(
             ". Сделайте это голосом или лично. Если коды совпадают — вы общаетесь с нужным "
             "человеком.");
}

QString VerifyContactViewModel::qrPayload() const {
  if (body() != Body::Verification) return {};
  // Body::Verification implies a stored snapshot, so the dereference holds.
  const ContactVerificationSnapshot& s = *_snapshot;
  return s.safetyNumber.toQrPayload(s.localDeviceId, s.localUserId, s.peerDeviceId, _peerName, _peerUserId);
}

void VerifyContactViewModel::refresh() {
  if (_loading) return;
  load();
}

void VerifyContactViewModel::confirm() {
  if (_saving) return;
  markVerified();
}

void VerifyContactViewModel::_setLoading(bool loading) {
  if (loading == _loading) return;
  _loading = loading;
  emit loadingChanged();
  emit snapshotChanged();
}

void VerifyContactViewModel::_setSaving(bool saving) {
  if (saving == _saving) return;
  _saving = saving;
  emit savingChanged();
}

QCoro::Task<> VerifyContactViewModel::load() {
  const auto alive = _lifetime.guard();
  // The flag starts true, so the first load emits nothing here; a refresh switches the body to
  // Loading.
  _setLoading(true);
  ContactVerificationService* service = _service;
  const QString peerUserId = _peerUserId;
  std::optional<ContactVerificationSnapshot> computed;
  try {
    // Without a service the result stays empty and body() gives Unavailable.
    if (service) computed = co_await service->buildForPeer(peerUserId);
  } catch (const std::exception&) {
    // The service turns its own failures into texts; anything else still
    // gets the error view with its retry.
    logCaught(lumexUiContactsLog(), "compute the safety number", std::current_exception());
    ContactVerificationSnapshot failed;
    failed.peerUserId = peerUserId;
    failed.errorText = loadFailedText;
    computed = failed;
  }
  if (!alive) co_return;
  _snapshot = std::move(computed);
  // Set directly instead of through _setLoading, which returns early when the flag is already
  // false and would then leave the new snapshot unannounced.
  _loading = false;
  emit loadingChanged();
  emit snapshotChanged();
}

QCoro::Task<> VerifyContactViewModel::markVerified() {
  // Without a fingerprint there is nothing to confirm. The saving check repeats the one in
  // confirm() because this method is public and can be called directly.
  if (_saving || !_snapshot || _snapshot->safetyNumber.fingerprintHex.isEmpty() || !_service) co_return;
  const auto alive = _lifetime.guard();
  ContactVerificationService* service = _service;
  // A copy, because a refresh may replace _snapshot during the wait, and the number confirmed has
  // to be the one held when the call began.
  const ContactVerificationSnapshot shown = *_snapshot;
  _setSaving(true);
  std::optional<ContactVerificationStatus> stored;
  try {
    stored = co_await service->markVerified(shown.peerDeviceId, shown.peerUserId, shown.safetyNumber);
  } catch (const std::exception&) {
    // Nothing was stored: the status and the button stay as they were.
    logCaught(lumexUiContactsLog(), "mark a contact verified", std::current_exception());
  }
  if (!alive) co_return;
  _setSaving(false);
  // Empty means that the call threw; a returned status, even unverified, goes on below.
  if (!stored) {
    emit snack(confirmFailedText);
    co_return;
  }
  // The fields are copied one by one and errorText is not among them, so an earlier error text is
  // dropped.
  ContactVerificationSnapshot next;
  next.localUserId = shown.localUserId;
  next.localDeviceId = shown.localDeviceId;
  next.peerUserId = shown.peerUserId;
  next.peerDeviceId = shown.peerDeviceId;
  next.safetyNumber = shown.safetyNumber;
  next.status = *stored;
  _snapshot = std::move(next);
  emit snapshotChanged();
  // Without a signed-in user nothing was stored, and nothing is claimed.
  if (*stored == ContactVerificationStatus::verified) emit snack(verifiedSnack);
}

}  // namespace lumex
