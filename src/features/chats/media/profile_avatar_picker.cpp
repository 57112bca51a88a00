/*
 * Leads one image from the picker through a temporary copy and the crop step to a file in the
 * profile folder. Failures before the copy exists return at once; later ones only set `failure`,
 * so that one place removes the copy and reports. On success the copy goes as well, and only the
 * kept path is returned.
 */
#include "features/chats/media/profile_avatar_picker.h"

#include <QFile>

#include "features/chats/media/square_image_crop.h"

namespace lumex {

QCoro::Task<std::optional<QString>> ProfileAvatarPicker::pickAndCropFromGallery(
    QPointer<QObject> context, ImagePicker picker, std::function<void(const QString&)> onError,
    QString folder, QString temporaryFolder, Clock& clock) {
  auto asking = picker(imageQuality);
  const std::optional<PickedFile> picked = co_await std::move(asking);
  if (!picked) {
    onError(nothingChosenText);
    co_return std::nullopt;
  }
  std::optional<QString> copy;
  try {
    copy = co_await LocalImageStore::persistFromPickedFile(*picked, temporaryFolder, clock);
  } catch (const std::exception&) {
    // An exception and an empty answer mean the same here, so both end in the one report below.
    copy.reset();
  }
  if (!copy) {
    onError(prepareFailedText);
    co_return std::nullopt;
  }
  const QString source = *copy;
  // The QPointer turns null when its object is destroyed during the waits above; the copy then has
  // no further use and must be removed here.
  if (!context) {
    QFile::remove(source);
    co_return std::nullopt;
  }

  std::optional<QString> kept;
  QString failure;
  try {
    const std::optional<QString> cropped = co_await SquareImageCrop::crop(source);
    if (!cropped) {
      failure = cropCancelledText;
    } else {
      const std::optional<QByteArray> bytes = co_await LocalImageStore::readBytes(*cropped);
      if (!bytes || bytes->isEmpty()) {
        failure = saveFailedText;
      } else {
        const QString prefix = QStringLiteral("profile");
        const QString extension = QStringLiteral(".jpg");
        kept = co_await LocalImageStore::persistBytes(*bytes, prefix, folder, extension, clock);
        if (!kept) failure = saveFailedText;
      }
    }
  } catch (const std::exception&) {
    failure = cropFailedText;
  }
  if (!kept) {
    // The private copy is not left behind on a failed crop either.
    QFile::remove(source);
    onError(failure);
    co_return std::nullopt;
  }
  // Guards the result: if storing gave back the source path itself, removing it would delete the
  // kept photo.
  if (*kept != source) QFile::remove(source);
  const QString path = *kept;
  co_return path;
}

}  // namespace lumex
