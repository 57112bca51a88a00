#include "features/calls/webrtc/microphone_call_recorder.h"

#include <qcoro/qcorofuture.h>

#include <stdexcept>
#include <utility>

#include "features/calls/webrtc/microphone_take.h"
#include "features/calls/webrtc/web_rtc_call_session.h"

namespace lumex {

MicrophoneCallRecorder::MicrophoneCallRecorder() = default;

MicrophoneCallRecorder::~MicrophoneCallRecorder() = default;

QCoro::Task<bool> MicrophoneCallRecorder::hasPermission() { co_return true; }

QCoro::Task<> MicrophoneCallRecorder::start(QString path) {
  if (_take) co_await stop();
  auto take = std::make_unique<MicrophoneTake>(CallMediaDevices::defaults().audioSource, path);
  MicrophoneTake* started = take.get();
  _take = std::move(take);
  // The take begins with the microphone's first sound (a sound server can
  // take a while to start a stream): the recording holds the time from then
  // on, to the end.
  QFuture<bool> sounding = started->firstSound();
  const bool sounds = co_await sounding;
  if (!sounds) {
    if (_take.get() == started) _take.reset();
    throw std::runtime_error("the microphone gives no sound");
  }
}

QCoro::Task<> MicrophoneCallRecorder::stop() {
  std::unique_ptr<MicrophoneTake> take = std::exchange(_take, nullptr);
  if (!take) co_return;
  QFuture<bool> finished = take->finish();
  take.reset();
  co_await finished;
}

}  // namespace lumex
