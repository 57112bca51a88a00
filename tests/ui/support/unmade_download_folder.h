#pragma once
// A desktop whose download folder is named but not made yet: while the
// object lives, XDG_CONFIG_HOME points at a user-dirs.dirs of its own that
// names `path()`, a folder in a temporary place that does not exist.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace lumex::test {

class UnmadeDownloadFolder {
 public:
  UnmadeDownloadFolder() : _previousConfig(qgetenv("XDG_CONFIG_HOME")) {
    const QString config = _desktop.filePath("config");
    _path = _desktop.filePath(QString::fromUtf8("Загрузки"));
    QFile dirs(config + "/user-dirs.dirs");
    _ready = _desktop.isValid() && QDir().mkpath(config) && dirs.open(QIODevice::WriteOnly) &&
             dirs.write("XDG_DOWNLOAD_DIR=\"" + _path.toUtf8() + "\"\n") > 0;
    dirs.close();
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
  }
  ~UnmadeDownloadFolder() { qputenv("XDG_CONFIG_HOME", _previousConfig); }
  UnmadeDownloadFolder(const UnmadeDownloadFolder&) = delete;
  UnmadeDownloadFolder& operator=(const UnmadeDownloadFolder&) = delete;

  bool ready() const { return _ready; }
  QString path() const { return _path; }

 private:
  QTemporaryDir _desktop;
  QByteArray _previousConfig;
  QString _path;
  bool _ready = false;
};

}  // namespace lumex::test
