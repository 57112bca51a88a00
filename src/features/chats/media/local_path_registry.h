#pragma once
// Local files known to hold the content of a server file, so lookups by that
// file id use them instead of downloading. In memory only.

#include <QHash>
#include <QString>
#include <optional>

namespace lumex {

class LocalPathRegistry {
 public:
  // Maps both the trimmed id and "fileId:" + id to the trimmed path, when both
  // are non-empty and a file exists there.
  void registerLocalPath(const QString& fileId, const QString& path);
  // Maps any key (a reference text, say) to a path.
  void insert(const QString& key, const QString& path) { _paths.insert(key, path); }
  // The path recorded under the key, if any (existing or not).
  std::optional<QString> lookup(const QString& key) const;
  void clear() { _paths.clear(); }

 private:
  QHash<QString, QString> _paths;
};

}  // namespace lumex
