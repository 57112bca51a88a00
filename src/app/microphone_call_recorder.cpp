/*
 * Wraps the voice note recorder as a call recorder, turning its refusals into exceptions that the
 * awaiting caller receives.
 */
#include "app/microphone_call_recorder.h"

#include <stdexcept>

#include "ui/thread/voice_note_recorder.h"

namespace lumex {

MicrophoneCallRecorder::MicrophoneCallRecorder() : _recorder(std::make_unique<VoiceNoteRecorder>()) {}

MicrophoneCallRecorder::~MicrophoneCallRecorder() = default;

QCoro::Task<bool> MicrophoneCallRecorder::hasPermission() { co_return true; }

QCoro::Task<> MicrophoneCallRecorder::start(QString path) {
  if (!VoiceNoteRecorder::microphoneAvailable()) throw std::runtime_error("no microphone");
  // The recorder reports refusal as false plus a text, which becomes the exception's message.
  if (!_recorder->start(path)) throw std::runtime_error(_recorder->lastError().toStdString());
  co_return;
}

// Awaited, so the caller resumes only after the recorder's own stop has completed.
QCoro::Task<> MicrophoneCallRecorder::stop() {
  // The controller reads the file itself once the recorder let it go.
  co_await _recorder->stop();
}

}  // namespace lumex
