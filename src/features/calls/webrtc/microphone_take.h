#pragma once
// One take from a microphone (a GStreamer source description, as
// `CallMediaDevices::audioSource` names it) into an AAC-LC .m4a file
// (128 000 bit/s, 44 100 Hz, two channels), on a GStreamer pipeline of its
// own: the recorder of call recordings and the one of voice notes share it.
// Raw sound keeps flowing while the encoder is busy; no gain control, echo
// cancellation or noise suppression touches it.
//
// Made and used on one thread; the waits run on worker threads and hold the
// pipeline themselves, so the take may go before they end.

#include <QFuture>
#include <QString>
#include <memory>
#include <optional>

namespace lumex {

class MicrophoneTake {
 public:
  // Starts recording `source` into `path`. Throws std::runtime_error when
  // GStreamer or an AAC encoder is missing, or the microphone does not open.
  MicrophoneTake(const QString& source, const QString& path);
  // A take still running is cut off: its file is not finished.
  ~MicrophoneTake();
  MicrophoneTake(const MicrophoneTake&) = delete;
  MicrophoneTake& operator=(const MicrophoneTake&) = delete;

  // Whether GStreamer starts and an AAC encoder is installed; else why not.
  static bool canRecord(QString* why = nullptr);

  // How much sound has reached the encoder so far.
  qint64 recordedMs() const;
  // The first error the pipeline reported since the last call (the
  // microphone went away, the encoder failed), without waiting.
  std::optional<QString> takeError();
  // True once the microphone's first sound arrived; false when the pipeline
  // failed or the microphone stayed silent for 5 s.
  QFuture<bool> firstSound() const;
  // Ends the take: the end of the stream lets the muxer write the file's
  // index. True once the file is complete; false when the pipeline failed or
  // did not finish within 10 s. The take holds nothing afterwards.
  QFuture<bool> finish();

  struct State;

 private:
  std::shared_ptr<State> _state;
};

}  // namespace lumex
