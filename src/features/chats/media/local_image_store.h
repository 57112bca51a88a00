#pragma once
// Reading and keeping image files the user picked (avatars, backgrounds).

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/clock.h"

namespace lumex {

// A file the user chose in the platform's open dialog.
struct PickedFile {
  QString path;
};

class LocalImageStore {
 public:
  // The file's bytes, or none when the path is blank or cannot be read.
  static QCoro::Task<std::optional<QByteArray>> readBytes(QString path);
  // The picked file's bytes; an empty or failed read tries its path once more
  // through readBytes.
  static QCoro::Task<std::optional<QByteArray>> readBytesFromPickedFile(PickedFile picked);
  // Writes the bytes as "<prefix>_<now in ms><extension>" into the folder
  // (created when missing; ".jpg" for an empty extension; a later millisecond
  // when that name is taken) and returns the
  // path; none for no bytes. Write failures throw.
  static QCoro::Task<std::optional<QString>> persistBytes(QByteArray bytes, QString namePrefix,
                                                          QString folder,
                                                          QString extension = QStringLiteral(".jpg"),
                                                          Clock& clock = Clock::system());
  // The bytes of a file under the prefix, with the path's lower-cased
  // extension or ".jpg"; none when it cannot be read.
  static QCoro::Task<std::optional<QString>> persistFromPath(QString namePrefix, QString path, QString folder,
                                                             Clock& clock = Clock::system());
  // A picked file copied into the folder as "profile_source_<ms>.jpg"; when
  // it gives no bytes or cannot be written, persistFromPath of its path.
  static QCoro::Task<std::optional<QString>> persistFromPickedFile(PickedFile picked, QString folder,
                                                                   Clock& clock = Clock::system());
  // No permission is needed on this platform.
  static bool ensureGalleryAccess() { return true; }
};

}  // namespace lumex
