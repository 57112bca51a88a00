/*
 * Keeps a process-wide table from random tokens to reader functions, and hands out paths that
 * carry the token. The table lives as long as the process, while an entry lives only as long as
 * the hold returned with its path. One mutex guards the table, and it is held just for the lookup,
 * insert or removal, not while a reader produces bytes. The "Anywhere" methods send a memory path
 * to the table and treat other paths as ordinary files.
 */
#include "features/chats/media/memory_media.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

#include "features/chats/media/chats_media_log.h"
#include "platform/log.h"

namespace lumex {

namespace {

const QString prefix = QStringLiteral("memory:/");

struct Entry {
  QString name;
  MemoryMedia::Reader reader;
  qint64 size = -1;
};

struct Entries {
  QMutex mutex;
  QHash<QString, Entry> byToken;
};

Entries& shared() {
  static Entries entries;
  return entries;
}

// The token of a memory path; empty for anything else.
QString tokenOf(const QString& path) {
  if (!path.startsWith(prefix)) return {};
  // The file name after the token is optional. In "memory:/ab12/x.jpg" the prefix takes 8
  // characters and the next slash is at 12, so the token is the 4 characters "ab12".
  const qsizetype slash = path.indexOf(QLatin1Char('/'), prefix.size());
  return slash < 0 ? path.mid(prefix.size()) : path.mid(prefix.size(), slash - prefix.size());
}

std::optional<Entry> entryOf(const QString& path) {
  const QString token = tokenOf(path);
  if (token.isEmpty()) return std::nullopt;
  Entries& entries = shared();
  QMutexLocker lock(&entries.mutex);
  const auto found = entries.byToken.constFind(token);
  if (found == entries.byToken.constEnd()) return std::nullopt;
  // Returned by value, so the reader can run after the lock is released and after another thread
  // has removed the entry. Under the lock a slow reader would block the other threads, and one
  // that used this table would deadlock.
  return *found;
}

}  // namespace

MediaCopy MemoryMedia::add(const QString& fileName, Reader reader, qint64 size) {
  // Only the last component is kept, so the name adds no further slash to the path; "a/b/" has
  // none and becomes "media".
  QString name = QFileInfo(fileName).fileName();
  if (name.isEmpty()) name = QStringLiteral("media");
  const QString token = QUuid::createUuid().toString(QUuid::Id128);
  {
    Entries& entries = shared();
    QMutexLocker lock(&entries.mutex);
    entries.byToken.insert(token, Entry{name, std::move(reader), size});
  }
  // The hold captures the token alone, and letting it go removes the entry. Whoever keeps just the
  // path string does not keep the entry alive.
  auto hold = MediaCopy::holdRunning([token] {
    Entries& entries = shared();
    QMutexLocker lock(&entries.mutex);
    entries.byToken.remove(token);
  });
  return MediaCopy{prefix + token + QLatin1Char('/') + name, std::move(hold)};
}

bool MemoryMedia::isMemoryPath(const QString& path) { return path.startsWith(prefix); }

bool MemoryMedia::exists(const QString& path) { return entryOf(path).has_value(); }

std::optional<QByteArray> MemoryMedia::read(const QString& path) {
  const std::optional<Entry> entry = entryOf(path);
  if (!entry) return std::nullopt;
  try {
    QByteArray bytes = entry->reader();
    // An empty array is how a reader reports failure, so media of zero bytes counts as unreadable
    // too.
    if (bytes.isEmpty()) return std::nullopt;
    return bytes;
  } catch (...) {
    logCaught(lumexChatsMediaLog(), "read a media file in memory", std::current_exception());
    return std::nullopt;
  }
}

int MemoryMedia::entries() {
  Entries& entries = shared();
  QMutexLocker lock(&entries.mutex);
  return int(entries.byToken.size());
}

bool MemoryMedia::existsAnywhere(const QString& path) {
  if (isMemoryPath(path)) return exists(path);
  return !path.isEmpty() && QFileInfo(path).isFile();
}

std::optional<QByteArray> MemoryMedia::readAnywhere(const QString& path, qint64 maxBytes) {
  if (isMemoryPath(path)) {
    std::optional<QByteArray> bytes = read(path);
    // The size is checked on the bytes produced, as the entry's own size may be unknown (-1); for
    // a file the check comes before reading.
    if (bytes && bytes->size() > maxBytes) return std::nullopt;
    return bytes;
  }
  QFile file(path);
  if (file.size() > maxBytes || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

std::optional<qint64> MemoryMedia::sizeAnywhere(const QString& path) {
  if (isMemoryPath(path)) {
    const std::optional<Entry> entry = entryOf(path);
    if (!entry || entry->size < 0) return std::nullopt;
    return entry->size;
  }
  const QFileInfo file(path);
  if (path.isEmpty() || !file.isFile()) return std::nullopt;
  return file.size();
}

}  // namespace lumex
