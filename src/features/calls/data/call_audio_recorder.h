#pragma once
// What records a call into a file: the microphone, through the platform's
// audio recorder. The recording controller only starts and stops it.

#include <qcoro/qcorotask.h>

#include <QString>

namespace lumex {

class CallAudioRecorder {
 public:
  // AAC-LC at 128 000 bit/s, 44 100 Hz, two channels, in MPEG-4 audio
  // (".m4a"), with no gain control, echo cancellation or noise suppression.
  static constexpr int bitRate = 128000;
  static constexpr int sampleRate = 44100;
  static constexpr int channels = 2;

  virtual ~CallAudioRecorder() = default;
  // Whether the microphone may be recorded; asks the user where the
  // platform does.
  virtual QCoro::Task<bool> hasPermission() = 0;
  // Starts writing to `path`; throws when it cannot.
  virtual QCoro::Task<> start(QString path) = 0;
  // Ends the take; the file is complete once this returns. Throws when it
  // cannot; a recorder that records nothing returns at once.
  virtual QCoro::Task<> stop() = 0;
};

}  // namespace lumex
