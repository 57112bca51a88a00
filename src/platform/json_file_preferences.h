#pragma once
// Preferences kept in one JSON file, rewritten atomically on every change, so
// a crash at any moment leaves either the old or the new file. Several
// instances, also in other processes, share the file: each change locks it
// ("<file>.lock") around reading the current file, changing it and writing
// it back, and every read picks up a file another instance wrote.

#include <QString>
#include <functional>
#include <optional>

#include "platform/preferences.h"

namespace lumex {

class JsonFilePreferences : public InMemoryPreferences {
 public:
  // Loads `path` (absent: empty) and removes what writers killed mid-write
  // left beside it. A file that does not parse is kept aside as
  // "<path>.damaged" and the store starts empty. Throws std::runtime_error
  // when the file cannot be read.
  explicit JsonFilePreferences(QString path);

  // Every read first picks up a file another instance wrote.
  std::optional<bool> getBool(const QString& key) const override;
  std::optional<QString> getString(const QString& key) const override;
  std::optional<QStringList> getStringList(const QString& key) const override;
  bool contains(const QString& key) const override;
  QStringList keys() const override;

  // Each change is on disk when the call returns; when saving fails the
  // change is undone and FileWriteError is thrown.
  void setBool(const QString& key, bool value) override;
  void setString(const QString& key, const QString& value) override;
  void setStringList(const QString& key, const QStringList& value) override;
  void remove(const QString& key) override;

  const QString& path() const { return _path; }

 private:
  struct FileStamp {
    bool exists = false;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNanos = 0;
    qint64 changedNanos = 0;
    bool operator==(const FileStamp&) const = default;
  };

  FileStamp stampOfFile() const;
  // Reads the file when it changed since it was last read. `locked`: this
  // instance holds the lock, so a file that does not parse may be moved aside.
  void reload(bool locked);
  // reload() for the reads; a file that cannot be read keeps what was read last.
  void refresh() const;
  void commit(const std::function<void()>& change);
  void save();

  QString _path;
  std::optional<FileStamp> _loaded;
};

}  // namespace lumex
