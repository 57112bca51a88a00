#include "ui/media/capture_devices.h"

#include <stdexcept>

#include "ui/kit/screen_context.h"

namespace lumex {

namespace {

// Until the composition root installs the desktop's devices there are none.
class NoCaptureDevices : public CaptureDevices {
 public:
  bool cameraAvailable() override { return false; }
  CameraTake* openCamera(QObject*) override { return nullptr; }
  bool microphoneAvailable() override { return false; }
  std::unique_ptr<MicrophoneRecording> recordMicrophone(const QString&) override {
    throw std::runtime_error("no microphone installed");
  }
};

}  // namespace

CaptureDevices& CaptureDevices::of(const QObject* object) {
  static auto* none = new NoCaptureDevices();  // lives for the process
  CaptureDevices* installed = ScreenContext::port(object, &ScreenContext::capture);
  return installed ? *installed : *none;
}

}  // namespace lumex
