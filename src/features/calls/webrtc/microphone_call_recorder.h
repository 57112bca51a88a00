#pragma once
// The recorder of call recordings: the microphone calls capture from (the
// system's default, or what CallMediaDevices names) into an AAC-LC .m4a file
// (128 000 bit/s, 44 100 Hz, two channels), on a GStreamer pipeline of its
// own (`MicrophoneTake`). The file's length is the time recorded and every moment of it holds
// what the microphone gave then; the sound server lets the call's own capture
// and this one share the microphone.

#include <QString>
#include <memory>

#include "features/calls/data/call_audio_recorder.h"

namespace lumex {

class MicrophoneTake;

class MicrophoneCallRecorder : public CallAudioRecorder {
 public:
  MicrophoneCallRecorder();
  // A take still running is cut off: its file is not finished.
  ~MicrophoneCallRecorder() override;
  MicrophoneCallRecorder(const MicrophoneCallRecorder&) = delete;
  MicrophoneCallRecorder& operator=(const MicrophoneCallRecorder&) = delete;

  // This desktop asks nobody for the microphone.
  QCoro::Task<bool> hasPermission() override;
  // Throws when the microphone does not open or no AAC encoder is installed.
  QCoro::Task<> start(QString path) override;
  // Ends the take and waits (at most 10 s) until its file is complete.
  QCoro::Task<> stop() override;

 private:
  std::unique_ptr<MicrophoneTake> _take;
};

}  // namespace lumex
