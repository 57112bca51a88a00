/*
 * Finds the local file behind a media text and hands a local file to the desktop. The two steps
 * are separate: ensureLocalPath goes through the cache, and openLocalFile takes any path and
 * reports success or failure as an outcome. Which way a file is opened comes from one process-wide
 * FileOpener, read once at each opening.
 */
#include "features/chats/media/attachment_actions.h"

#include <qcoro/qcoroprocess.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <utility>

#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/media_file_cache.h"

namespace lumex {

QCoro::Task<std::optional<MediaCopy>> AttachmentActions::ensureLocalPath(
    MediaFileCache& cache, QString text, std::optional<QString> preferredFileName) {
  // The preferred name matters only for a reference; a plain path is resolved without it.
  if (AttachmentRef::looksLikeFileRef(text)) {
    auto caching = cache.ensureCachedFromRef(text, preferredFileName);
    std::optional<MediaCopy> copy = co_await std::move(caching);
    co_return copy;
  }
  auto resolving = cache.resolveToLocalPath(text);
  std::optional<MediaCopy> copy = co_await std::move(resolving);
  co_return copy;
}

namespace {

// The static lives inside the function, so it is built on first use and shared by setOpener,
// opener and openLocalFile.
FileOpener& chosenOpener() {
  static FileOpener opener;
  return opener;
}

// xdg-open's answer: true when it handed the file to an application.
QCoro::Task<bool> openWithXdgOpen(QString program, QUrl url) {
  // Owned by no one: a program still running after the wait goes on and
  // deletes its process object when it ends.
  QProcess* process = new QProcess();
  process->setProgram(program);
  process->setArguments({url.toString(QUrl::FullyEncoded)});
  // The program's output is discarded, so nothing here has to read it.
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->start();
  const bool started = co_await qCoro(process).waitForStarted(AttachmentActions::openerWaitMs);
  if (!started) {
    // Deleting a QProcess also kills a process that is still starting.
    delete process;
    co_return false;
  }
  const bool finished = co_await qCoro(process).waitForFinished(AttachmentActions::openerWaitMs);
  if (!finished) {
    // Deleting the object here would kill the program, so that is left to its end. With both waits
    // used up, the caller gets its answer after about 8 seconds.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    co_return true;
  }
  const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
  delete process;
  co_return opened;
}

}  // namespace

void AttachmentActions::setOpener(FileOpener opener) { chosenOpener() = std::move(opener); }

FileOpener AttachmentActions::opener() { return chosenOpener(); }

QCoro::Task<OpenFileOutcome> AttachmentActions::openLocalFile(QString path) {
  OpenFileOutcome outcome;
  // The outcome starts as a failure, so each path that does not open the file reports one.
  outcome.kind = OpenFileOutcome::Kind::error;
  outcome.message = openFailedText;
  if (path.isEmpty() || !QFileInfo(path).isFile()) co_return outcome;
  // A file URL names exactly one file whatever characters its path holds.
  const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  // Done before the handover, because the application may read the file at any moment after it.
  MediaFileCache::keepHandedOver(path);
  // A copy, so a setOpener call during the wait below does not touch this opening.
  const FileOpener chosen = chosenOpener();
  // Stays empty for desktopServices and when automatic finds no xdg-open; both then use
  // QDesktopServices. Way::program with an empty name matches neither branch and ends as an error.
  QString program;
  if (chosen.way == FileOpener::Way::program) program = chosen.program;
  if (chosen.way == FileOpener::Way::automatic)
    program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  bool opened = false;
  if (chosen.way == FileOpener::Way::desktopServices ||
      (chosen.way == FileOpener::Way::automatic && program.isEmpty())) {
    opened = QDesktopServices::openUrl(url);
  } else if (!program.isEmpty()) {
    opened = co_await openWithXdgOpen(program, url);
  }
  if (opened) {
    outcome.kind = OpenFileOutcome::Kind::done;
    outcome.message = QStringLiteral("done");
  }
  co_return outcome;
}

}  // namespace lumex
