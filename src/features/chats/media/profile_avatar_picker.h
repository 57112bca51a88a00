#pragma once
// Picking a new profile photo: the platform's image dialog, a private copy,
// the crop step and the kept photo in the profile folder.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "features/chats/media/local_image_store.h"
#include "platform/clock.h"

namespace lumex {

// Asks for one image (the quality is the picker's JPEG quality); none when
// the user chose nothing.
using ImagePicker = std::function<QCoro::Task<std::optional<PickedFile>>(int quality)>;

class ProfileAvatarPicker {
 public:
  static constexpr int imageQuality = 92;
  static inline const QString nothingChosenText = QStringLiteral("Изображение не выбрано");
  static inline const QString prepareFailedText = QStringLiteral("Не удалось подготовить фото");
  static inline const QString cropCancelledText = QStringLiteral("Обрезка отменена или недоступна");
  static inline const QString saveFailedText = QStringLiteral("Не удалось сохранить фото");
  static inline const QString cropFailedText = QStringLiteral("Не удалось открыть обрезку фото");

  // The kept photo's path in `folder`, or none after telling `onError` why
  // (nothing is told when the screen behind `context` closed meanwhile).
  // The picked image is first copied into `temporaryFolder`, the app's
  // private temporary folder, and that copy is removed at the end.
  static QCoro::Task<std::optional<QString>> pickAndCropFromGallery(
      QPointer<QObject> context, ImagePicker picker, std::function<void(const QString&)> onError,
      QString folder, QString temporaryFolder, Clock& clock = Clock::system());
};

}  // namespace lumex
