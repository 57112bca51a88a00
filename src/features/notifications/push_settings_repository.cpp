/*
 * Holds one user's notification settings in memory and keeps them in the preferences as JSON,
 * under a key built from the user's id. Binding to a user resets the fields and loads that user's
 * document. Setters and settings from the server change the fields first and then go through save,
 * which writes the whole document and a small copy of the message, call and sound flags under one
 * fixed key. The static readers look at that copy first, so they need neither a repository object
 * nor the user's id.
 */
#include "features/notifications/push_settings_repository.h"

#include "features/notifications/notifications_log.h"
#include "platform/log.h"
#include "platform/preferences.h"

namespace lumex {

namespace {

// Labels are matched exactly and stored as text, so after a label is changed here the old one is
// dropped from saved lists on load.
const QStringList allowedQuickActions = {QStringLiteral("Ответить"), QStringLiteral("Прочитано"),
                                         QStringLiteral("Отключить звук")};
const QStringList defaultQuickActions = {QStringLiteral("Ответить"), QStringLiteral("Прочитано")};

// False only for the JSON value false.
bool notFalse(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return !(value && value->is_boolean() && !value->get<bool>());
}

// The active copy decides as soon as it is a JSON object, even if it lacks the key, which then
// reads as on. The settings stored under the "local" scope are tried only when that copy is
// absent, empty or not an object.
bool readStoredFlag(const Preferences& preferences, std::string_view key) {
  const std::optional<QString> flags = preferences.getString(PushSettingsRepository::activeFlagsKey);
  if (flags && !flags->isEmpty()) {
    const std::optional<Json> parsed = parseJsonText(*flags);
    if (parsed && parsed->is_object()) return notFalse(*parsed, key);
  }
  const std::optional<QString> local = preferences.getString(QStringLiteral("push.local.push.settings_json"));
  if (!local || local->isEmpty()) return true;
  const std::optional<Json> parsed = parseJsonText(*local);
  if (parsed && parsed->is_object()) return notFalse(*parsed, key);
  return true;
}

// A flag that cannot be read counts as on.
bool readFlag(const Preferences& preferences, std::string_view key) {
  // Starts as true because a read that throws never reaches the assignment.
  bool flag = true;
  bestEffort(lumexNotificationsLog(), "read a notification flag",
             [&] { flag = readStoredFlag(preferences, key); });
  return flag;
}

}  // namespace

QString pushPreviewPolicyName(PushPreviewPolicy policy) {
  switch (policy) {
    case PushPreviewPolicy::hidden:
      return QStringLiteral("hidden");
    case PushPreviewPolicy::senderOnly:
      return QStringLiteral("senderOnly");
    case PushPreviewPolicy::full:
      return QStringLiteral("full");
  }
  return QStringLiteral("senderOnly");
}

// Compares with the names from pushPreviewPolicyName, so the two directions cannot disagree; a new
// policy must also join this list. The match is case-sensitive: "full" is found, "Full" gives
// nullopt.
std::optional<PushPreviewPolicy> pushPreviewPolicyFromName(const QString& name) {
  for (PushPreviewPolicy policy :
       {PushPreviewPolicy::hidden, PushPreviewPolicy::senderOnly, PushPreviewPolicy::full}) {
    if (pushPreviewPolicyName(policy) == name) return policy;
  }
  return std::nullopt;
}

PushSettingsRepository::PushSettingsRepository(Preferences& preferences) : _preferences(preferences) {
  _resetDefaults();
}

// For the scope "42" this gives "push.42.push.settings_json".
QString PushSettingsRepository::_settingsKey() const {
  return QStringLiteral("push.") + _scope + QStringLiteral(".push.settings_json");
}

void PushSettingsRepository::_resetDefaults() {
  _previewPolicy = PushPreviewPolicy::senderOnly;
  _allowInOverview = true;
  _plaintextAllowed = false;
  _notifyMessages = true;
  _notifyCalls = true;
  _notifySounds = true;
  _quickActions = defaultQuickActions;
}

void PushSettingsRepository::bindToUser(const QString& userId) {
  // Binding the same user again keeps the fields and _knownToServer and does not reload.
  if (userId == _scope) return;
  _scope = userId;
  _knownToServer = false;
  // Needed before load, which sets only the three notify flags when nothing is stored; the
  // previous user's preview policy and quick actions would otherwise remain.
  _resetDefaults();
  load();
}

void PushSettingsRepository::load() {
  const std::optional<QString> stored = _preferences.getString(_settingsKey());
  if (!stored || stored->isEmpty()) {
    _notifyMessages = true;
    _notifyCalls = true;
    _notifySounds = true;
    // Written even with nothing stored, or the static readers would still answer with the previous
    // user's flags.
    _writeActiveFlags();
    return;
  }
  const std::optional<Json> parsed = parseJsonText(*stored);
  if (parsed) {
    if (!parsed->is_object()) return;
    bestEffort(lumexNotificationsLog(), "read the stored notification settings",
               [&] { _applyRemoteMap(*parsed); });
  }
  // Text that does not parse also gets here, with the fields unchanged; after bindToUser those are
  // the defaults.
  _writeActiveFlags();
}

// A missing member resets its field instead of keeping it: {"notifyCalls": false} also sets the
// policy to senderOnly and turns messages and sounds on. Only quickActions keeps its current value
// when missing or not an array.
void PushSettingsRepository::_applyRemoteMap(const Json& map) {
  const Json* policy = member(map, "previewPolicy");
  _previewPolicy = policy
                       ? pushPreviewPolicyFromName(textForm(*policy)).value_or(PushPreviewPolicy::senderOnly)
                       : PushPreviewPolicy::senderOnly;
  _allowInOverview = notFalse(map, "allowInOverview");
  _plaintextAllowed = isTrue(map, "plaintextAllowed");
  _notifyMessages = notFalse(map, "notifyMessages");
  _notifyCalls = notFalse(map, "notifyCalls");
  _notifySounds = notFalse(map, "notifySounds");
  const Json* actions = member(map, "quickActions");
  if (actions && actions->is_array()) {
    QStringList kept;
    // Only the known labels are kept, so the list is bounded by what it reads.
    for (const Json& item : *actions) {
      const QString label = textForm(item);
      if (allowedQuickActions.contains(label)) kept << label;
    }
    // An empty list, or one with only unknown labels, becomes the two defaults, so the list never
    // ends up empty here.
    _quickActions = kept.isEmpty() ? defaultQuickActions : kept;
  }
}

// The member names must stay the same as those _applyRemoteMap reads, since load passes this
// document back to it.
Json PushSettingsRepository::toRemoteJson() const {
  Json actions = Json::array();
  for (const QString& action : _quickActions) actions.push_back(toJson(action));
  Json document = Json::object();
  document["previewPolicy"] = toJson(pushPreviewPolicyName(_previewPolicy));
  document["allowInOverview"] = _allowInOverview;
  document["plaintextAllowed"] = _plaintextAllowed;
  document["notifyMessages"] = _notifyMessages;
  document["notifyCalls"] = _notifyCalls;
  document["notifySounds"] = _notifySounds;
  document["quickActions"] = actions;
  return document;
}

void PushSettingsRepository::_writeActiveFlags() {
  Json flags = Json::object();
  flags["notifyMessages"] = _notifyMessages;
  flags["notifyCalls"] = _notifyCalls;
  flags["notifySounds"] = _notifySounds;
  _preferences.setString(activeFlagsKey, dumpJsonText(flags));
}

// Both writes come before the first co_await, so the hooks find the new values already stored.
// localOnly skips only onAppSettingsChanged; the platform refresh runs either way, if set.
QCoro::Task<> PushSettingsRepository::save(bool localOnly) {
  _preferences.setString(_settingsKey(), dumpJsonText(toRemoteJson()));
  _writeActiveFlags();
  if (!localOnly && onAppSettingsChanged) co_await onAppSettingsChanged();
  if (refreshNotificationPlatformSetup) co_await refreshNotificationPlatformSetup();
}

// The setter must change its field before this call, because save writes the fields as they stand.
QCoro::Task<> PushSettingsRepository::_changedByUser() {
  // The user's own choice is what the server should hold from now on.
  _knownToServer = true;
  co_await save(false);
}

QCoro::Task<> PushSettingsRepository::setPreviewPolicy(PushPreviewPolicy policy) {
  _previewPolicy = policy;
  co_await _changedByUser();
}

QCoro::Task<> PushSettingsRepository::setPlaintextAllowed(bool value) {
  _plaintextAllowed = value;
  co_await _changedByUser();
}

QCoro::Task<> PushSettingsRepository::setNotifyMessages(bool value) {
  _notifyMessages = value;
  co_await _changedByUser();
}

QCoro::Task<> PushSettingsRepository::setNotifyCalls(bool value) {
  _notifyCalls = value;
  co_await _changedByUser();
}

QCoro::Task<> PushSettingsRepository::setNotifySounds(bool value) {
  _notifySounds = value;
  co_await _changedByUser();
}

// Anything but an object is ignored whole, leaving _knownToServer as it was. The local save keeps
// values that came from the server from being reported as a user's change.
QCoro::Task<> PushSettingsRepository::applyRemoteAppSettings(Json settings) {
  if (!settings.is_object()) co_return;
  _applyRemoteMap(settings);
  _knownToServer = true;
  co_await save(true);
}

// The key must match the one _writeActiveFlags writes; a misspelt key would read as on.
bool PushSettingsRepository::readNotifyMessagesEnabled(const Preferences& preferences) {
  return readFlag(preferences, "notifyMessages");
}

bool PushSettingsRepository::readNotifyCallsEnabled(const Preferences& preferences) {
  return readFlag(preferences, "notifyCalls");
}

}  // namespace lumex
