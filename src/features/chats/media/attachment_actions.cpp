#include "features/chats/media/attachment_actions.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/media_file_cache.h"

namespace lumex {

QCoro::Task<std::optional<QString>> AttachmentActions::ensureLocalPath(
    MediaFileCache& cache, QString text, std::optional<QString> preferredFileName) {
  if (AttachmentRef::looksLikeFileRef(text)) {
    auto caching = cache.ensureCachedFromRef(text, preferredFileName);
    const std::optional<QString> path = co_await std::move(caching);
    co_return path;
  }
  auto resolving = cache.resolveToLocalPath(text);
  const std::optional<QString> path = co_await std::move(resolving);
  co_return path;
}

QCoro::Task<OpenFileOutcome> AttachmentActions::openLocalFile(QString path) {
  OpenFileOutcome outcome;
  // A file URL names exactly one file whatever characters its path holds.
  if (!path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
    outcome.message = QStringLiteral("done");
  } else {
    outcome.kind = OpenFileOutcome::Kind::error;
    outcome.message = openFailedText;
  }
  co_return outcome;
}

QCoro::Task<> AttachmentActions::shareFile(QString path, QString text, SaveLocationPicker picker) {
  Q_UNUSED(text);
  if (!QFileInfo(path).isFile()) co_return;
  const QString name = QFileInfo(path).fileName();
  auto saving = SaveMedia::save(path, name, std::move(picker));
  co_await std::move(saving);
}

}  // namespace lumex
