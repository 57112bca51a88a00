/*
 * Writes go through a locked temporary file beside the target. The bytes are written and flushed
 * first, then the file gets its final name by rename, which replaces, or by link, which refuses an
 * existing name; last the folder is flushed. The temporary file's destructor cleans up on each way
 * out of a write. The cleaner relies on the same name pattern and on the same lock to tell
 * leftovers from writes in progress.
 */
#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_slices.h"

namespace lumex {

namespace {

[[noreturn]] void fail(const char* what, const QString& path, int error) {
  throw FileWriteError(std::string(what) + " " + path.toStdString() + ": " + std::strerror(error));
}

const QByteArray temporaryInfix = ".tmp-";
constexpr int temporaryRandomLength = 6;  // mkstemp's XXXXXX

class TempFile {
 public:
  TempFile(const QString& path, mode_t mode) {
    for (;;) {
      _name = QFile::encodeName(path) + temporaryInfix + QByteArray(temporaryRandomLength, 'X');
      // mkstemp overwrites the six X's in this buffer, so afterwards _name holds the real name
      // that rename, link and unlink need.
      _fd = ::mkstemp(_name.data());
      if (_fd < 0) fail("cannot create a temporary file for", path, errno);
      // Held until this process ends: tells removeStaleTemporaries the file
      // is in use.
      if (::flock(_fd, LOCK_EX) != 0) fail("cannot lock a temporary file for", path, errno);
      // A cleaner may have taken the name between mkstemp and flock; then
      // start again with a new name.
      struct stat info {};
      // A link count of 0 means the name is gone: the cleaner got the lock first and unlinked the
      // file. Writing on would fill a file that can no longer be renamed.
      if (::fstat(_fd, &info) != 0) fail("cannot inspect a temporary file for", path, errno);
      if (info.st_nlink > 0) break;
      ::close(_fd);
    }
    // mkstemp creates the file for its owner only; fchmod sets the requested mode exactly, since
    // the umask does not apply to it.
    if (::fchmod(_fd, mode) != 0) fail("cannot set the mode of", path, errno);
  }
  // Closing the descriptor also releases the lock. After a successful link the unlink drops just
  // the temporary name, and the data lives on under the final one.
  ~TempFile() {
    if (_fd >= 0) ::close(_fd);
    if (!_kept) ::unlink(_name.constData());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void writeAndSync(const QByteArray& data, const QString& path) {
    if (!writeAllInSlices(_fd, data.constData(), data.size())) fail("cannot write", path, errno);
    // Must precede the rename or link: otherwise a crash could leave the final name on a file
    // whose bytes never reached the disk.
    if (::fsync(_fd) != 0) fail("cannot flush", path, errno);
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
  // Best effort: the file is already in place by now, so a folder that cannot be opened or flushed
  // is not reported as a failed write.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// For a target "a.json" the prefix is "a.json.tmp-": "a.json.tmp-x7Kp2Q" matches, while
// "a.json.tmp-old" is too short and stays.
bool isTemporaryName(const QByteArray& name, const QByteArray& prefix) {
  if (name.size() != prefix.size() + temporaryRandomLength || !name.startsWith(prefix)) return false;
  for (const char c : name.sliced(prefix.size())) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

}  // namespace

void writeFileAtomically(const QString& path, const QByteArray& data, mode_t mode) {
  TempFile temp(path, mode);
  temp.writeAndSync(data, path);
  if (::rename(temp.name(), QFile::encodeName(path).constData()) != 0) fail("cannot replace", path, errno);
  // Only after the rename: the temporary name no longer exists, so there is nothing for the
  // destructor to unlink.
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

int removeStaleTemporaries(const QString& path) {
  const QFileInfo target(path);
  const QByteArray folder = QFile::encodeName(target.absolutePath());
  const QByteArray prefix = QFile::encodeName(target.fileName()) + temporaryInfix;
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return 0;
  const int dirFd = ::dirfd(dir);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (!isTemporaryName(name, prefix)) continue;
    // Whatever bears a matching name gets opened here, so symbolic links are refused and a FIFO
    // cannot block the open; the regular-file check below then skips what is not a plain file.
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info {};
    // A writer that still lives holds the lock.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlinkat(dirFd, name.constData(), 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

}  // namespace lumex
