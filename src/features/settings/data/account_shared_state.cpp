/*
 * Keeps account preferences apart by scope: reads prefer the scoped key and fall back to the bare
 * name, and writes touch the scoped key alone.
 */
#include "features/settings/data/account_shared_state.h"

namespace lumex {

// With scope "local", "account.email" becomes "account.local.account.email"; the name's own prefix
// stays.
QString AccountSharedState::scopedPref(const QString& name) const {
  return QStringLiteral("account.") + scopeId + QLatin1Char('.') + name;
}

std::optional<QString> AccountSharedState::readScopedOrLegacy(const QString& name) const {
  if (auto scoped = preferences.getString(scopedPref(name))) return scoped;
  return preferences.getString(name);
}

void AccountSharedState::_migrateLegacyPref(const QString& name,
                                            const std::optional<QString>& unscopedValue) {
  if (!unscopedValue || unscopedValue->isEmpty()) return;
  const QString key = scopedPref(name);
  // A value already in the scope wins, so repeated calls never overwrite newer data.
  if (preferences.contains(key)) return;
  preferences.setString(key, *unscopedValue);
}

std::optional<QString> AccountSharedState::readAndMigrate(const QString& name) {
  const auto value = readScopedOrLegacy(name);
  // The bare name is read again because `value` may already be the scoped one.
  _migrateLegacyPref(name, preferences.getString(name));
  return value;
}

void AccountSharedState::writeOrRemove(const QString& name, const std::optional<QString>& value) {
  if (value && !value->isEmpty())
    preferences.setString(scopedPref(name), *value);
  else
    preferences.remove(scopedPref(name));
}

}  // namespace lumex
