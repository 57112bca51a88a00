/*
 * Checks a file's existence and size before sending, and sorts paths into videos and pictures by
 * their ending. The content is not opened, so a renamed file is judged by its new name.
 */
#include "features/chats/media/chat_media_limits.h"

#include <QFileInfo>

namespace lumex {

QCoro::Task<std::optional<QString>> ChatMediaLimits::validateFile(QString path) {
  const QFileInfo file(path);
  // A folder fails isFile and is reported as not found.
  if (path.isEmpty() || !file.isFile()) co_return notFoundText;
  // A file of exactly maxFileBytes still passes; one byte more is refused.
  if (file.size() > maxFileBytes) co_return tooLargeText;
  if (file.size() == 0) co_return emptyText;
  co_return std::nullopt;
}

namespace {

bool endsWithOneOf(const QString& path, const QStringList& extensions) {
  for (const QString& extension : extensions) {
    // The dot is part of the ending: "clip.MP4" matches ".mp4", "clipmp4" does not.
    if (path.endsWith(extension, Qt::CaseInsensitive)) return true;
  }
  return false;
}

}  // namespace

bool ChatMediaLimits::isVideoFilePath(const QString& path) {
  static const QStringList extensions = {QStringLiteral(".mp4"),  QStringLiteral(".mov"),
                                         QStringLiteral(".m4v"),  QStringLiteral(".mkv"),
                                         QStringLiteral(".webm"), QStringLiteral(".avi")};
  return endsWithOneOf(path, extensions);
}

bool ChatMediaLimits::isImageFilePath(const QString& path) {
  static const QStringList extensions = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                         QStringLiteral(".png"), QStringLiteral(".webp"),
                                         QStringLiteral(".gif")};
  return endsWithOneOf(path, extensions);
}

}  // namespace lumex
