#pragma once
// The recorder of call recordings: the default microphone into an AAC-LC
// .m4a file (128 000 bit/s, 44 100 Hz, two channels), through the same
// recorder the chat's voice notes use. The sound server lets the call's own
// capture and this one share the microphone.

#include <memory>

#include "features/calls/data/call_audio_recorder.h"

namespace lumex {

class VoiceNoteRecorder;

class MicrophoneCallRecorder : public CallAudioRecorder {
 public:
  MicrophoneCallRecorder();
  ~MicrophoneCallRecorder() override;

  // This desktop asks nobody for the microphone.
  QCoro::Task<bool> hasPermission() override;
  // Throws when there is no microphone or the recorder refuses.
  QCoro::Task<> start(QString path) override;
  QCoro::Task<> stop() override;

 private:
  std::unique_ptr<VoiceNoteRecorder> _recorder;
};

}  // namespace lumex
