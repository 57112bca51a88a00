/*
 * Remembers which local file holds a server file's content; registering an id again replaces its
 * path.
 */
#include "features/chats/media/local_path_registry.h"

#include <QFileInfo>

namespace lumex {

void LocalPathRegistry::registerLocalPath(const QString& fileId, const QString& path) {
  const QString id = fileId.trimmed();
  const QString file = path.trimmed();
  if (id.isEmpty() || file.isEmpty() || !QFileInfo::exists(file)) return;
  _paths.insert(id, file);
  // The second key lets a bare reference text be looked up without parsing it.
  _paths.insert(QStringLiteral("fileId:") + id, file);
}

std::optional<QString> LocalPathRegistry::lookup(const QString& key) const {
  auto it = _paths.constFind(key);
  if (it == _paths.constEnd()) return std::nullopt;
  return *it;
}

}  // namespace lumex
