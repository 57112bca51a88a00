#pragma once
// A private PulseAudio for one test process: a null sink playing a tone,
// whose monitor is the only microphone, on a socket in a temporary folder.
// Start it before anything asks for audio devices; PULSE_SERVER then names
// it for the whole process, and the daemon ends with this object.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace lumex::test {

class VirtualMicrophone {
 public:
  VirtualMicrophone();
  ~VirtualMicrophone();
  VirtualMicrophone(const VirtualMicrophone&) = delete;
  VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;

  bool running() const { return _ready; }
  // Ends the daemon at once, as a sound server that crashes or is killed:
  // its clients lose their connection.
  void stop();
  // Stops the daemon in its tracks (it takes connections and answers none)
  // until `resume`, as a sound server that hangs.
  void freeze();
  void resume();
  // Why it did not start.
  QString error() const { return _error; }

 private:
  QTemporaryDir _dir;
  std::unique_ptr<QProcess> _daemon;
  QByteArray _previousServer;
  bool _hadServer = false;
  bool _ready = false;
  QString _error;
};

}  // namespace lumex::test
