/*
 * Keeps one user's two call-blocking switches and decides from them whether an incoming call may
 * ring. The switches are stored as JSON under a key that holds the user's id, so bindToUser has to
 * run before values are read or saved for that user. Changes made here are written locally and
 * then announced through onAppSettingsChanged, while settings from the server are only written.
 * The caller's phone, needed for the decision, is fetched by user id and cached until the user
 * changes.
 */
#include "features/calls/data/call_settings_repository.h"

#include "core/api/korvo_api.h"
#include "core/phone/phone_number.h"
#include "features/calls/calls_log.h"
#include "features/settings/data/account_repository.h"
#include "platform/log.h"
#include "platform/preferences.h"

namespace lumex {

CallSettingsRepository::CallSettingsRepository(Preferences& preferences, KorvoApi& api,
                                               AccountRepository& account)
    : _preferences(preferences), _api(api), _account(account) {}

QString CallSettingsRepository::_settingsKey() const {
  return QStringLiteral("calls.") + _scope + QStringLiteral(".call.settings_json");
}

void CallSettingsRepository::bindToUser(const QString& userId) {
  if (userId == _scope) return;
  _scope = userId;
  // Reset before loading, because load leaves the switches as they are when the new user has
  // nothing stored or the text does not parse to an object.
  _blockUnknownCallers = false;
  _blockCallsNotInContacts = false;
  _knownToServer = false;
  _callerPhones.clear();
  load();
}

void CallSettingsRepository::load() {
  const std::optional<QString> stored = _preferences.getString(_settingsKey());
  if (!stored || stored->isEmpty()) return;
  const std::optional<Json> parsed = parseJsonText(*stored);
  if (parsed && parsed->is_object()) _applyMap(*parsed);
}

void CallSettingsRepository::_applyMap(const Json& map) {
  _blockUnknownCallers = isTrue(map, "blockUnknownCallers");
  _blockCallsNotInContacts = isTrue(map, "blockCallsNotInContacts");
}

Json CallSettingsRepository::toRemoteJson() const {
  Json document = Json::object();
  document["blockUnknownCallers"] = _blockUnknownCallers;
  document["blockCallsNotInContacts"] = _blockCallsNotInContacts;
  return document;
}

QCoro::Task<> CallSettingsRepository::save(bool localOnly) {
  _preferences.setString(_settingsKey(), dumpJsonText(toRemoteJson()));
  // The local copy is written first, so it is in place whatever the callback does. Settings that
  // came from the server pass localOnly and so do not set off the callback again.
  if (!localOnly && onAppSettingsChanged) co_await onAppSettingsChanged();
}

QCoro::Task<> CallSettingsRepository::setBlockUnknownCallers(bool value) {
  _blockUnknownCallers = value;
  _knownToServer = true;
  co_await save(false);
}

QCoro::Task<> CallSettingsRepository::setBlockCallsNotInContacts(bool value) {
  _blockCallsNotInContacts = value;
  _knownToServer = true;
  co_await save(false);
}

QCoro::Task<> CallSettingsRepository::applyRemoteAppSettings(Json settings) {
  if (!settings.is_object()) co_return;
  _applyMap(settings);
  _knownToServer = true;
  co_await save(true);
}

QCoro::Task<bool> CallSettingsRepository::isIncomingCallAllowed(QString callerUserId) {
  // With both switches off the call passes without any lookup.
  if (!_blockUnknownCallers && !_blockCallsNotInContacts) co_return true;
  std::optional<QString> phone;
  if (!callerUserId.isEmpty()) phone = co_await _resolveCallerPhone(callerUserId);
  if (phone && !phone->isEmpty() && isValidPhone(*phone)) {
    if (!_blockCallsNotInContacts) co_return true;
    // Reached only with a valid phone and blockCallsNotInContacts on: the contact list alone
    // decides, whatever blockUnknownCallers says.
    const bool inContacts = _account.findContactByPhone(*phone).has_value();
    co_return inContacts;
  }
  // No valid phone, be it an empty id, a failed lookup or a malformed number: blockUnknownCallers
  // alone decides, so the call is refused when it is on and allowed when it is off.
  co_return !_blockUnknownCallers;
}

QCoro::Task<std::optional<QString>> CallSettingsRepository::_resolveCallerPhone(QString callerUserId) {
  const auto cached = _callerPhones.constFind(callerUserId);
  if (cached != _callerPhones.constEnd() && !cached->isEmpty()) {
    std::optional<QString> phone = *cached;
    co_return phone;
  }
  // Remembered before the request, since bindToUser may run while it is under way.
  const QString scope = _scope;
  try {
    const Json user = co_await _api.fetchUserById(callerUserId);
    const QString phone = normalizePhone(textOr(user, "phone", QString()));
    // An empty phone is not cached, nor is a failed request, so the next call from this user asks
    // again.
    if (phone.isEmpty()) co_return std::nullopt;
    // An answer for the user bound before a switch is not this user's cache.
    if (scope == _scope) _callerPhones.insert(callerUserId, phone);
    std::optional<QString> result = phone;
    co_return result;
  } catch (const std::exception&) {
    // Without the phone the caller is shown by name; nothing else depends on it.
    logCaught(lumexCallsLog(), "look up the caller's phone", std::current_exception());
    co_return std::nullopt;
  }
}

}  // namespace lumex
