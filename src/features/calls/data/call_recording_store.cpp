#include "features/calls/data/call_recording_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/preferences.h"
#include "platform/user_scope.h"

namespace lumex {

namespace {

// Far more than anybody records; an index beyond it is cut, not read whole.
constexpr qsizetype maxEntries = 10000;

}  // namespace

CallRecordingStore::CallRecordingStore(Preferences& preferences, QString documents, QObject* parent)
    : QObject(parent), _preferences(preferences), _documents(std::move(documents)) {}

QString CallRecordingStore::enabledKey() const {
  return QStringLiteral("calls.") + _scope + QStringLiteral(".call.recordings.enabled");
}

QString CallRecordingStore::indexKey() const {
  return QStringLiteral("calls.") + _scope + QStringLiteral(".call.recordings.index_json");
}

void CallRecordingStore::bindToUser(const QString& userId) {
  _scope = userId.isEmpty() ? QStringLiteral("local") : userId;
  _enabled = false;
  _entries.clear();
  load();
}

void CallRecordingStore::load() {
  _enabled = _preferences.getBool(enabledKey()).value_or(false);
  _entries.clear();
  const std::optional<QString> text = _preferences.getString(indexKey());
  if (text && !text->isEmpty()) {
    const std::optional<Json> parsed = parseJsonText(*text);
    if (parsed && parsed->is_array()) {
      for (const Json& item : *parsed) {
        if (_entries.size() >= maxEntries) break;
        if (!item.is_object()) continue;
        CallRecordingEntry entry = CallRecordingEntry::fromStoredJson(item);
        if (entry.path.isEmpty()) continue;
        _entries.append(std::move(entry));
      }
    }
  }
  emit changed();
}

void CallRecordingStore::_writeIndex() {
  Json index = Json::array();
  for (const CallRecordingEntry& entry : std::as_const(_entries)) index.push_back(entry.toStoredJson());
  _preferences.setString(indexKey(), dumpJsonText(index));
}

void CallRecordingStore::add(const CallRecordingEntry& entry) {
  _entries.prepend(entry);
  _writeIndex();
  emit changed();
}

void CallRecordingStore::remove(const QString& id) {
  QList<CallRecordingEntry> kept;
  std::optional<CallRecordingEntry> removed;
  for (const CallRecordingEntry& entry : std::as_const(_entries)) {
    if (entry.id == id) {
      removed = entry;
    } else {
      kept.append(entry);
    }
  }
  _entries = kept;
  _writeIndex();
  // Only a file of our own folder is ever deleted: the index is a file on
  // disk like any other and may name anything.
  if (removed && !removed->path.isEmpty() && holds(removed->path)) QFile::remove(removed->path);
  emit changed();
}

void CallRecordingStore::setEnabled(bool enabled) {
  _enabled = enabled;
  _preferences.setBool(enabledKey(), enabled);
  emit changed();
}

QString CallRecordingStore::_folder() const {
  // The scope names a folder: a user id from the server never leads out of
  // "call_recordings" nor into a folder of another name's making.
  QString name = sanitizeUserIdForStorage(_scope);
  if (name.isEmpty() || name.count(QLatin1Char('.')) == name.size()) name = QStringLiteral("_");
  return QDir(_documents).filePath(QStringLiteral("call_recordings/") + name);
}

QString CallRecordingStore::recordingsDirectory() const {
  const QString folder = _folder();
  QDir().mkpath(folder);
  return folder;
}

bool CallRecordingStore::holds(const QString& path) const {
  const QFileInfo file(path);
  const QString folder = QFileInfo(_folder()).canonicalFilePath();
  if (folder.isEmpty() || !file.exists()) return false;
  return file.canonicalPath() == folder && file.isFile();
}

}  // namespace lumex
