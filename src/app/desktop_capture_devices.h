#pragma once
// The screens' camera and microphone on this desktop: the capture of the
// calls' media stack, over the devices calls use (`CallMediaDevices`: the
// system's, or the sources a test or a benchmark installs).

#include "ui/media/capture_devices.h"

namespace lumex {

class DesktopCaptureDevices : public CaptureDevices {
 public:
  bool cameraAvailable() override;
  CameraTake* openCamera(QObject* parent) override;
  bool microphoneAvailable() override;
  std::unique_ptr<MicrophoneRecording> recordMicrophone(const QString& path) override;
};

}  // namespace lumex
