#pragma once
// Preferences kept in one JSON file, rewritten atomically on every change, so
// a crash at any moment leaves either the old or the new file.

#include <functional>

#include "platform/preferences.h"

namespace lumex {

class JsonFilePreferences : public InMemoryPreferences {
 public:
  // Loads `path` (absent: empty). A file that does not parse is kept aside as
  // "<path>.damaged" and the store starts empty. Throws std::runtime_error
  // when the file cannot be read.
  explicit JsonFilePreferences(QString path);

  // Each change is on disk when the call returns; when saving fails the
  // change is undone and FileWriteError is thrown.
  void setBool(const QString& key, bool value) override;
  void setString(const QString& key, const QString& value) override;
  void setStringList(const QString& key, const QStringList& value) override;
  void remove(const QString& key) override;

  const QString& path() const { return _path; }

 private:
  void load();
  void commit(const std::function<void()>& change);
  void save() const;

  QString _path;
};

}  // namespace lumex
