#pragma once
// The length of a local audio file, read from the file itself (GStreamer's
// discoverer, on a worker): an audio file's bubble shows it before the file
// is played. None when the file cannot be read or has no length.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

namespace lumex {

class AudioLengthProbe {
 public:
  AudioLengthProbe() = delete;

  // Longer than this a probe gives up (a file that stalls the discoverer).
  static constexpr int timeoutSeconds = 10;

  static QCoro::Task<std::optional<qint64>> lengthMs(QString path);
  // The same, on the calling thread.
  static std::optional<qint64> lengthMsNow(const QString& path);
};

}  // namespace lumex
