#pragma once
// The crop step of a profile photo. This platform has no cropping screen:
// the picture is kept as it is.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

namespace lumex {

class SquareImageCrop {
 public:
  // The path of the cropped picture (here the same path), or none when the
  // crop was cancelled.
  static QCoro::Task<std::optional<QString>> crop(QString path);
};

}  // namespace lumex
