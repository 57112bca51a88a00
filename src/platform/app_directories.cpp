#include "platform/app_directories.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <stdexcept>

namespace lumex {

AppDirectories AppDirectories::standard() {
  AppDirectories dirs;
  dirs.documents = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/documents");
  dirs.support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  dirs.temporary = runtime + QStringLiteral("/tmp");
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
