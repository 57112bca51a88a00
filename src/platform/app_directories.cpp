#include "platform/app_directories.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <stdexcept>

namespace lumex {

namespace {

QString location(QStandardPaths::StandardLocation kind) {
  const QString path = QStandardPaths::writableLocation(kind);
  // An empty answer (no home folder) would put our files at the file-system root.
  if (path.isEmpty()) throw std::runtime_error("no writable standard location for the app's data");
  return path;
}

}  // namespace

AppDirectories AppDirectories::standard() {
  AppDirectories dirs;
  const QString data = location(QStandardPaths::AppDataLocation);
  dirs.documents = data + QStringLiteral("/documents");
  dirs.support = data;
  // Under the user's own cache folder rather than the shared /tmp, where
  // another user could create the folder first.
  dirs.temporary = location(QStandardPaths::CacheLocation) + QStringLiteral("/tmp");
  return dirs;
}

AppDirectories AppDirectories::under(const QString& root) {
  AppDirectories dirs;
  dirs.documents = root + QStringLiteral("/documents");
  dirs.support = root + QStringLiteral("/support");
  dirs.temporary = root + QStringLiteral("/tmp");
  return dirs;
}

void AppDirectories::ensureExist() const {
  for (const QString& path : {documents, support, temporary}) {
    if (!QDir().mkpath(path)) throw std::runtime_error("cannot create folder " + path.toStdString());
  }
  const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
  for (const QString& path : {support, temporary}) {
    if (!QFile::setPermissions(path, ownerOnly))
      throw std::runtime_error("cannot restrict folder " + path.toStdString());
  }
}

}  // namespace lumex
