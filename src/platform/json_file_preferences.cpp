#include "platform/json_file_preferences.h"

#include <sys/stat.h>

#include <QDebug>
#include <QFile>
#include <QLockFile>
#include <cerrno>
#include <stdexcept>

#include "base/json/json.h"
#include "platform/atomic_file.h"
#include "platform/log.h"

namespace lumex {

namespace {

// A change holds the lock for one small file write; a lock held this long
// belongs to a process that is stuck.
constexpr int lockWaitMs = 10'000;

QString lockPathOf(const QString& path) { return path + QStringLiteral(".lock"); }

// A lock whose process is gone is stale at once; one that names no process
// (its holder was killed while making it) once it is this old.
constexpr int staleLockMs = 3'000;

std::unique_ptr<QLockFile> lockOf(const QString& path) {
  auto lock = std::make_unique<QLockFile>(lockPathOf(path));
  lock->setStaleLockTime(staleLockMs);
  return lock;
}

QMap<QString, QVariant> valuesOf(const Json& object) {
  QMap<QString, QVariant> values;
  for (const auto& [name, value] : object.items()) {
    const QString key = QString::fromStdString(name);
    if (value.is_boolean()) {
      values.insert(key, QVariant(value.get<bool>()));
    } else if (value.is_string()) {
      values.insert(key, QVariant(stringValue(value)));
    } else if (value.is_array()) {
      QStringList list;
      for (const Json& item : value) {
        if (item.is_string()) list.append(stringValue(item));
      }
      values.insert(key, QVariant(list));
    }
    // Values of other types were never written by this store; they are skipped.
  }
  return values;
}

}  // namespace

JsonFilePreferences::JsonFilePreferences(QString path) : _path(std::move(path)) {
  // Taking the lock once also clears one a killed process left; without a
  // folder to lock in there is no file to read either.
  const auto lock = lockOf(_path);
  const bool locked = lock->tryLock(lockWaitMs);
  if (locked) removeStaleTemporaries(_path);
  reload(locked);
}

JsonFilePreferences::FileStamp JsonFilePreferences::stampOfFile() const {
  struct stat info {};
  if (::stat(QFile::encodeName(_path).constData(), &info) != 0) {
    if (errno == ENOENT) return FileStamp{};
    // Unknown: read it again to find out.
    return FileStamp{true, 0, -1, 0, 0};
  }
  return FileStamp{true, static_cast<quint64>(info.st_ino), static_cast<qint64>(info.st_size),
                   qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                   qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

void JsonFilePreferences::reload(bool locked) {
  const FileStamp stamp = stampOfFile();
  if (_loaded && *_loaded == stamp) return;
  if (!stamp.exists) {
    _values.clear();
    _loaded = stamp;
    return;
  }
  QFile file(_path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read the preferences " + _path.toStdString() + ": " +
                             file.errorString().toStdString());
  const QByteArray content = file.readAll();
  file.close();
  const auto parsed = parseJson(content);
  if (parsed && parsed->is_object()) {
    _values = valuesOf(*parsed);
    // The file is replaced whole, never changed in place, so the stamp taken
    // before reading names what was read (a newer file reads again next time).
    _loaded = stamp;
    return;
  }
  // Never overwrite what cannot be read: keep it for inspection. Only the
  // holder of the lock moves it, so a file another process just wrote is
  // never mistaken for it.
  if (!locked) return;
  const QString aside = _path + QStringLiteral(".damaged");
  QFile::remove(aside);
  if (!QFile::rename(_path, aside))
    throw std::runtime_error("cannot move aside the damaged preferences " + _path.toStdString());
  qCWarning(lumexPlatformLog) << "preferences file did not parse; kept as" << aside;
  _values.clear();
  _loaded = FileStamp{};
}

void JsonFilePreferences::refresh() const {
  try {
    // Reading is logically const: the values only catch up with the file.
    // No instance of this store is ever created const.
    const_cast<JsonFilePreferences*>(this)->reload(false);
  } catch (const std::exception&) {
    // A read keeps answering from what was read last.
    logCaught(lumexPlatformLog(), "read preferences", std::current_exception());
  }
}

std::optional<bool> JsonFilePreferences::getBool(const QString& key) const {
  refresh();
  return InMemoryPreferences::getBool(key);
}

std::optional<QString> JsonFilePreferences::getString(const QString& key) const {
  refresh();
  return InMemoryPreferences::getString(key);
}

std::optional<QStringList> JsonFilePreferences::getStringList(const QString& key) const {
  refresh();
  return InMemoryPreferences::getStringList(key);
}

bool JsonFilePreferences::contains(const QString& key) const {
  refresh();
  return InMemoryPreferences::contains(key);
}

QStringList JsonFilePreferences::keys() const {
  refresh();
  return InMemoryPreferences::keys();
}

void JsonFilePreferences::save() {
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
  _loaded = stampOfFile();
}

void JsonFilePreferences::commit(const std::function<void()>& change) {
  const auto lock = lockOf(_path);
  if (!lock->tryLock(lockWaitMs)) throw FileWriteError("cannot lock the preferences " + _path.toStdString());
  // Changes of other instances since our last read are kept.
  try {
    reload(true);
  } catch (const std::runtime_error& error) {
    throw FileWriteError(error.what());
  }
  const auto before = _values;
  change();
  // A value set again as it is leaves the file alone: the file holds large
  // values (the chat list's snapshot), and the start-up sets several flags
  // to what they already are.
  if (_values == before) return;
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
