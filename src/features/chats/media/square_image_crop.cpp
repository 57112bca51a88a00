/*
 * Answers with the path it was given, without opening the file.
 */
#include "features/chats/media/square_image_crop.h"

namespace lumex {

QCoro::Task<std::optional<QString>> SquareImageCrop::crop(QString path) { co_return path; }

}  // namespace lumex
