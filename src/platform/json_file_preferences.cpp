#include "platform/json_file_preferences.h"

#include <QDebug>
#include <QFile>
#include <stdexcept>

#include "core/json/json.h"
#include "platform/atomic_file.h"

namespace lumex {

JsonFilePreferences::JsonFilePreferences(QString path) : _path(std::move(path)) { load(); }

void JsonFilePreferences::load() {
  QFile file(_path);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read the preferences " + _path.toStdString() + ": " +
                             file.errorString().toStdString());
  const QByteArray content = file.readAll();
  file.close();
  const auto parsed = parseJson(content);
  if (!parsed || !parsed->is_object()) {
    // Never overwrite what cannot be read: keep it for inspection.
    const QString aside = _path + QStringLiteral(".damaged");
    QFile::remove(aside);
    if (!QFile::rename(_path, aside))
      throw std::runtime_error("cannot move aside the damaged preferences " + _path.toStdString());
    qWarning() << "preferences file did not parse; kept as" << aside;
    return;
  }
  for (const auto& [name, value] : parsed->items()) {
    const QString key = QString::fromStdString(name);
    if (value.is_boolean()) {
      _values.insert(key, QVariant(value.get<bool>()));
    } else if (value.is_string()) {
      _values.insert(key, QVariant(stringValue(value)));
    } else if (value.is_array()) {
      QStringList list;
      for (const Json& item : value) {
        if (item.is_string()) list.append(stringValue(item));
      }
      _values.insert(key, QVariant(list));
    }
    // Values of other types were never written by this store; they are skipped.
  }
}

void JsonFilePreferences::save() const {
  Json object = Json::object();
  for (auto it = _values.cbegin(); it != _values.cend(); ++it) {
    const std::string key = it.key().toStdString();
    switch (it->typeId()) {
      case QMetaType::Bool:
        object[key] = it->toBool();
        break;
      case QMetaType::QStringList: {
        Json list = Json::array();
        for (const QString& item : it->toStringList()) list.push_back(toJson(item));
        object[key] = std::move(list);
        break;
      }
      default:
        object[key] = toJson(it->toString());
        break;
    }
  }
  writeFileAtomically(_path, dumpJsonBytes(object), 0600);
}

void JsonFilePreferences::commit(const std::function<void()>& change) {
  const auto before = _values;
  change();
  try {
    save();
  } catch (...) {
    _values = before;
    throw;
  }
}

void JsonFilePreferences::setBool(const QString& key, bool value) {
  commit([&] { InMemoryPreferences::setBool(key, value); });
}

void JsonFilePreferences::setString(const QString& key, const QString& value) {
  commit([&] { InMemoryPreferences::setString(key, value); });
}

void JsonFilePreferences::setStringList(const QString& key, const QStringList& value) {
  commit([&] { InMemoryPreferences::setStringList(key, value); });
}

void JsonFilePreferences::remove(const QString& key) {
  commit([&] { InMemoryPreferences::remove(key); });
}

}  // namespace lumex
