/*
 * Reads image files and stores copies under time-stamped names. Both persist functions that take a
 * file end in persistBytes, which alone creates the folder and writes. An unreadable file gives
 * none, while a failed write throws. The functions are coroutines, but the file work runs on the
 * calling thread.
 */
#include "features/chats/media/local_image_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace lumex {

QCoro::Task<std::optional<QByteArray>> LocalImageStore::readBytes(QString path) {
  const QString trimmed = path.trimmed();
  if (trimmed.isEmpty()) co_return std::nullopt;
  QFile file(trimmed);
  if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
  // An empty file gives an empty array, not none; persistBytes later turns that into none.
  co_return file.readAll();
}

QCoro::Task<std::optional<QString>> LocalImageStore::persistBytes(QByteArray bytes, QString namePrefix,
                                                                  QString folder, QString extension,
                                                                  Clock& clock) {
  if (bytes.isEmpty()) co_return std::nullopt;
  if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create folder " + folder.toStdString());
  const QString suffix = extension.isEmpty() ? QStringLiteral(".jpg") : extension;
  // Two pictures stored within one millisecond must not overwrite each other.
  qint64 stamp = clock.nowMillis();
  QString path;
  // When "bg_1000.jpg" is taken the next try is "bg_1001.jpg", so the number can run ahead of the
  // clock.
  do {
    path = QDir(folder).filePath(namePrefix + QLatin1Char('_') + QString::number(stamp++) + suffix);
  } while (QFileInfo::exists(path));
  QFile file(path);
  // Written bytes may still sit in the buffer, so a full disk can show only at the flush.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
      !file.flush())
    throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
  co_return path;
}

QCoro::Task<std::optional<QString>> LocalImageStore::persistFromPath(QString namePrefix, QString path,
                                                                     QString folder, Clock& clock) {
  const auto bytes = co_await readBytes(path);
  if (!bytes) co_return std::nullopt;
  // Only the file name is searched for a dot, so "/x.y/photo" gets ".jpg" and not a piece of its
  // folder; "a.b.PNG" gives ".png".
  const QString name = QFileInfo(path.trimmed()).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString extension = dot < 0 ? QStringLiteral(".jpg") : name.mid(dot).toLower();
  co_return co_await persistBytes(*bytes, namePrefix, folder, extension, clock);
}

QCoro::Task<std::optional<QByteArray>> LocalImageStore::readBytesFromPickedFile(PickedFile picked) {
  QFile file(picked.path);
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = file.readAll();
    if (!bytes.isEmpty()) co_return bytes;
  }
  // Unlike the read above, this one trims the path first.
  co_return co_await readBytes(picked.path);
}

QCoro::Task<std::optional<QString>> LocalImageStore::persistFromPickedFile(PickedFile picked, QString folder,
                                                                           Clock& clock) {
  const QString prefix = QStringLiteral("profile_source");
  try {
    const std::optional<QByteArray> bytes = co_await readBytesFromPickedFile(picked);
    if (bytes && !bytes->isEmpty()) {
      // The name says ".jpg" whatever was picked, and the bytes are stored unconverted. Only the
      // second attempt below keeps the file's own extension.
      const QString extension = QStringLiteral(".jpg");
      const std::optional<QString> path = co_await persistBytes(*bytes, prefix, folder, extension, clock);
      if (path) co_return path;
    }
  } catch (const std::exception&) {
    // Tried once more through the path below.
  }
  // Outside the try, so a write that fails again reaches the caller.
  co_return co_await persistFromPath(prefix, picked.path, folder, clock);
}

}  // namespace lumex
