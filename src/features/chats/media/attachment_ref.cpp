/*
 * Writes and reads the one-line text that stands for an uploaded file. The id comes first and the
 * other pieces carry a two-character tag, so parse accepts them in any order and skips what it
 * does not know. Whether a file is encrypted follows from a non-empty key alone.
 */
#include "features/chats/media/attachment_ref.h"

#include <QStringList>

namespace lumex {

namespace {

const QString kFileIdPrefix = QStringLiteral("fileId:");

bool present(const std::optional<QString>& value) { return value && !value->isEmpty(); }

}  // namespace

QString AttachmentRef::encode() const {
  QStringList pieces{kFileIdPrefix + fileId};
  // The MIME type is written only along with a key. Id "7", key "abc=" and name "a.png" give
  // "fileId:7|e1|k:abc=|f:a.png"; without the key, "fileId:7|f:a.png".
  if (isEncrypted()) {
    pieces << QStringLiteral("e1") << QStringLiteral("k:") + *key;
    if (present(mimeType)) pieces << QStringLiteral("m:") + *mimeType;
  }
  if (present(fileName)) pieces << QStringLiteral("f:") + *fileName;
  return pieces.join(QLatin1Char('|'));
}

std::optional<AttachmentRef> AttachmentRef::parse(const QString& text) {
  const QString trimmed = text.trimmed();
  if (!trimmed.startsWith(kFileIdPrefix)) return std::nullopt;
  QStringList pieces;
  for (const QString& piece : trimmed.split(QLatin1Char('|'))) {
    const QString p = piece.trimmed();
    if (!p.isEmpty()) pieces.append(p);
  }
  AttachmentRef ref;
  // A first piece is certain to exist, since the trimmed text begins with the prefix.
  ref.fileId = pieces.first().mid(kFileIdPrefix.size()).trimmed();
  if (ref.fileId.isEmpty()) return std::nullopt;
  for (qsizetype i = 1; i < pieces.size(); ++i) {
    const QString& piece = pieces.at(i);
    // Skipped by name, as it has no colon and would otherwise be taken for a bare file name below.
    if (piece == QStringLiteral("e1")) continue;
    const QString rest = piece.mid(2).trimmed();
    if (piece.startsWith(QStringLiteral("k:"))) {
      ref.key = rest;
    } else if (piece.startsWith(QStringLiteral("m:"))) {
      ref.mimeType = rest;
    } else if (piece.startsWith(QStringLiteral("f:"))) {
      // Assigned unconditionally, so a tagged name replaces a bare one found earlier.
      ref.fileName = rest;
    } else if (!piece.contains(QLatin1Char(':')) && !ref.fileName) {
      // A bare name from older references, unless a name is known already.
      ref.fileName = piece;
    }
  }
  return ref;
}

bool AttachmentRef::looksLikeFileRef(const QString& text) { return text.trimmed().startsWith(kFileIdPrefix); }

QString AttachmentRef::fileIdOnly(const QString& text) {
  const auto ref = parse(text);
  return ref ? ref->fileId : text;
}

AttachmentRef copyWithFileId(const AttachmentRef& ref, const QString& fileId) {
  AttachmentRef copy = ref;
  copy.fileId = fileId;
  return copy;
}

}  // namespace lumex
