#pragma once
// The check a file passes before it is sent as an attachment, and the test
// that tells a video from other files.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

namespace lumex {

class ChatMediaLimits {
 public:
  static constexpr qint64 maxFileBytes = 104857600;  // 100 MiB
  static inline const QString notFoundText = QStringLiteral("Файл не найден");
  static inline const QString tooLargeText = QStringLiteral("Файл больше 100 МБ");
  static inline const QString emptyText = QStringLiteral("Файл пустой");

  // None when the file may be sent, else the text to show.
  static QCoro::Task<std::optional<QString>> validateFile(QString path);
  // A video by its name alone: .mp4, .mov, .m4v, .mkv, .webm or .avi, in any
  // letter case. Videos open in the video player, everything else in the
  // media viewer.
  static bool isVideoFilePath(const QString& path);
  // A picture by its name alone: .jpg, .jpeg, .png, .webp or .gif in any
  // letter case.
  static bool isImageFilePath(const QString& path);
};

}  // namespace lumex
