/*
 * Keeps preferences as typed variants in a map, where the type stored with a value decides which
 * getter can see it. Each write updates the map first and then calls changed(), so an override
 * that saves there finds the new state.
 */
#include "platform/preferences.h"

namespace lumex {

std::optional<bool> InMemoryPreferences::getBool(const QString& key) const {
  auto it = _values.constFind(key);
  // The type is compared because QVariant converts freely: a stored string "true" would otherwise
  // read as the bool true.
  if (it == _values.constEnd() || it->typeId() != QMetaType::Bool) return std::nullopt;
  return it->toBool();
}

std::optional<QString> InMemoryPreferences::getString(const QString& key) const {
  auto it = _values.constFind(key);
  if (it == _values.constEnd() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

std::optional<QStringList> InMemoryPreferences::getStringList(const QString& key) const {
  auto it = _values.constFind(key);
  if (it == _values.constEnd() || it->typeId() != QMetaType::QStringList) return std::nullopt;
  return it->toStringList();
}

bool InMemoryPreferences::contains(const QString& key) const { return _values.contains(key); }

QStringList InMemoryPreferences::keys() const { return _values.keys(); }

void InMemoryPreferences::setBool(const QString& key, bool value) {
  _values.insert(key, QVariant(value));
  changed();
}

void InMemoryPreferences::setString(const QString& key, const QString& value) {
  _values.insert(key, QVariant(value));
  changed();
}

void InMemoryPreferences::setStringList(const QString& key, const QStringList& value) {
  _values.insert(key, QVariant(value));
  changed();
}

void InMemoryPreferences::remove(const QString& key) {
  // Removing an absent key changes nothing, so it does not trigger a save.
  if (_values.remove(key) > 0) changed();
}

}  // namespace lumex
