#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumex {

namespace {

[[noreturn]] void fail(const char* what, const QString& path, int error) {
  throw FileWriteError(std::string(what) + " " + path.toStdString() + ": " + std::strerror(error));
}

class TempFile {
 public:
  TempFile(const QString& path, mode_t mode) {
    _name = QFile::encodeName(path) + ".tmp-XXXXXX";
    _fd = ::mkstemp(_name.data());
    if (_fd < 0) fail("cannot create a temporary file for", path, errno);
    if (::fchmod(_fd, mode) != 0) fail("cannot set the mode of", path, errno);
  }
  ~TempFile() {
    if (_fd >= 0) ::close(_fd);
    if (!_kept) ::unlink(_name.constData());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void writeAndSync(const QByteArray& data, const QString& path) {
    const char* cursor = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
      const ssize_t written = ::write(_fd, cursor, static_cast<size_t>(left));
      if (written < 0) {
        if (errno == EINTR) continue;
        fail("cannot write", path, errno);
      }
      cursor += written;
      left -= written;
    }
    if (::fsync(_fd) != 0) fail("cannot flush", path, errno);
    const int fd = _fd;
    _fd = -1;
    if (::close(fd) != 0) fail("cannot close", path, errno);
  }
  const char* name() const { return _name.constData(); }
  void keep() { _kept = true; }

 private:
  QByteArray _name;
  int _fd = -1;
  bool _kept = false;
};

// Makes the rename itself durable.
void syncFolderOf(const QString& path) {
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void writeFileAtomically(const QString& path, const QByteArray& data, mode_t mode) {
  TempFile temp(path, mode);
  temp.writeAndSync(data, path);
  if (::rename(temp.name(), QFile::encodeName(path).constData()) != 0) fail("cannot replace", path, errno);
  temp.keep();
  syncFolderOf(path);
}

bool createFileAtomically(const QString& path, const QByteArray& data, mode_t mode) {
  TempFile temp(path, mode);
  temp.writeAndSync(data, path);
  // link() fails when the name exists, so a file another process made first
  // is never replaced.
  if (::link(temp.name(), QFile::encodeName(path).constData()) != 0) {
    if (errno == EEXIST) return false;
    fail("cannot create", path, errno);
  }
  syncFolderOf(path);
  return true;
}

}  // namespace lumex
