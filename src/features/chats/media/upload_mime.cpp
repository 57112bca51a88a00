/*
 * Picks a MIME type from the file's name and the announced kind alone; the contents are not read.
 * A known extension wins over the kind.
 */
#include "features/chats/media/upload_mime.h"

#include <QFileInfo>

namespace lumex {

QString guessUploadMime(const QString& path, const QString& fileType) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // The full stop stays in the extension: "Photo.JPG" gives ".jpg", and "a.tar.gz" gives ".gz",
  // which is not listed below and so falls to the kind.
  const QString extension = dot < 0 ? QString() : name.mid(dot).toLower();
  if (extension == QStringLiteral(".jpg") || extension == QStringLiteral(".jpeg"))
    return QStringLiteral("image/jpeg");
  if (extension == QStringLiteral(".png")) return QStringLiteral("image/png");
  if (extension == QStringLiteral(".webp")) return QStringLiteral("image/webp");
  if (extension == QStringLiteral(".mp4")) return QStringLiteral("video/mp4");
  if (extension == QStringLiteral(".m4a")) return QStringLiteral("audio/mp4");
  if (extension == QStringLiteral(".pdf")) return QStringLiteral("application/pdf");
  // Reached without a known extension: a "voice" file named "note" becomes audio/mp4, a "document"
  // binary.
  if (fileType == QStringLiteral("image")) return QStringLiteral("image/jpeg");
  if (fileType == QStringLiteral("video")) return QStringLiteral("video/mp4");
  if (fileType == QStringLiteral("voice") || fileType == QStringLiteral("audio"))
    return QStringLiteral("audio/mp4");
  return QStringLiteral("application/octet-stream");
}

}  // namespace lumex
