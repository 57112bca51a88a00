/*
 * Checks the source, asks the user for a place, turns the answer into an absolute path and copies
 * on a background thread. Both kinds of source, memory entries and files, are written through
 * QSaveFile, which collects the data in a temporary file and renames it over the target on commit.
 * Each early return before the commit therefore leaves an existing target as it was.
 */
#include "features/chats/media/save_media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "core/crypto/background_worker.h"
#include "features/chats/media/chats_media_log.h"
#include "features/chats/media/memory_media.h"
#include "platform/log.h"

namespace lumex {

namespace {

// Copies in pieces off the UI thread; the target appears only when whole.
bool copyReplacing(const QString& from, const QString& to) {
  if (MemoryMedia::isMemoryPath(from)) {
    // Decrypted here, straight into the chosen file.
    const std::optional<QByteArray> bytes = MemoryMedia::read(from);
    if (!bytes) return false;
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly)) return false;
    if (target.write(*bytes) != bytes->size()) return false;
    return target.commit();
  }
  QFile source(from);
  if (!source.open(QIODevice::ReadOnly)) return false;
  QSaveFile target(to);
  if (!target.open(QIODevice::WriteOnly)) return false;
  for (;;) {
    // Pieces of 1 MiB bound the memory used: a file of 2.5 MiB gives pieces of 1, 1 and 0.5 MiB,
    // then an empty one.
    const QByteArray piece = source.read(qint64(1) << 20);
    if (piece.isEmpty()) break;
    if (target.write(piece) != piece.size()) return false;
  }
  // An empty piece marks a read error as well as the end of the file; without this check a
  // truncated copy would be committed.
  if (source.error() != QFileDevice::NoError) return false;
  return target.commit();
}

}  // namespace

QCoro::Task<SaveMediaResult> SaveMedia::save(QString path, QString suggestedName, SaveLocationPicker picker) {
  // Asked before the dialog opens. A source that disappears while the dialog is open is found by
  // the copy instead and gives `failed`, not `missing`.
  if (!MemoryMedia::existsAnywhere(path)) co_return SaveMediaResult::missing;
  auto asking = picker(dialogTitle, suggestedName);
  const std::optional<QString> chosen = co_await std::move(asking);
  if (!chosen || chosen->trimmed().isEmpty()) co_return SaveMediaResult::cancelled;
  const QString target = resolveChosen(*chosen);
  const QString source = path;
  // Captures copies of both paths, as the job runs on another thread.
  auto job = [source, target]() { return copyReplacing(source, target) && QFileInfo(target).isFile(); };
  try {
    auto copying = runInBackground(std::move(job));
    const bool copied = co_await std::move(copying);
    co_return copied ? SaveMediaResult::saved : SaveMediaResult::failed;
  } catch (const std::exception&) {
    logCaught(lumexChatsMediaLog(), "save a media file", std::current_exception());
    co_return SaveMediaResult::failed;
  }
}

QString SaveMedia::defaultFolder() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // A new account's home often has no download folder yet: a dialog opened
  // on a folder that is not there shows nothing and saves nowhere.
  if (!downloads.isEmpty() && QDir().mkpath(downloads)) return downloads;
  return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

QString SaveMedia::resolveChosen(const QString& chosen) {
  const QFileInfo info(chosen);
  // With the default folder "/home/u/Downloads", the chosen "a.pdf" becomes
  // "/home/u/Downloads/a.pdf". Resolving such a relative name may also create that folder, through
  // defaultFolder.
  if (info.isAbsolute()) return QDir::cleanPath(chosen);
  return QDir::cleanPath(QDir(defaultFolder()).absoluteFilePath(chosen));
}

}  // namespace lumex
