/*
 * Runs a PulseAudio daemon as a child process and points this process's PULSE_SERVER at the
 * daemon's Unix socket. The constructor does the whole setup in order: temporary folder, the
 * child's environment, start, then polling the socket. Only after a connection succeeds does it
 * set `_ready` and replace the variable, so a failed start leaves PULSE_SERVER as it was. The
 * destructor goes by the same flag when it restores the variable, then ends the daemon.
 */
#include "support/virtual_microphone.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QThread>

namespace lumex::test {

VirtualMicrophone::VirtualMicrophone() {
  if (!_dir.isValid()) {
    _error = QStringLiteral("no temporary folder");
    return;
  }
  const QString socket = _dir.filePath(QStringLiteral("native"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), _dir.path());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _dir.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.path());
  env.insert(QStringLiteral("XDG_STATE_HOME"), _dir.path());
  env.remove(QStringLiteral("PULSE_SERVER"));
  // Off the session bus: two tests' daemons would claim the same name there.
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  _daemon = std::make_unique<QProcess>();
  _daemon->setProcessEnvironment(env);
  _daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  _daemon->setStandardOutputFile(QProcess::nullDevice());
  // The daemon ends with this process, however it ends.
  _daemon->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  // No configuration file: only the modules named here.
  _daemon->start(
      QStringLiteral("pulseaudio"),
      {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
       QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
       QStringLiteral("--log-level=error"), QStringLiteral("-L"),
       QStringLiteral("module-null-sink sink_name=lumex_null"), QStringLiteral("-L"),
       QStringLiteral("module-sine sink=lumex_null frequency=440"), QStringLiteral("-L"),
       // A source of its own: device lists leave out monitors.
       QStringLiteral("module-remap-source master=lumex_null.monitor source_name=lumex_microphone"),
       QStringLiteral("-L"),
       QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
  if (!_daemon->waitForStarted(10000)) {
    _error = QStringLiteral("pulseaudio did not start: ") + _daemon->errorString();
    return;
  }
  // Ready once its socket answers.
  const QDeadlineTimer deadline(20000);
  // Gives up early when the daemon exits. The short `waitForFinished` is both the pause between
  // tries and the point where QProcess notices an exit, since no event loop runs here.
  while (!deadline.hasExpired() && _daemon->state() == QProcess::Running) {
    QLocalSocket probe;
    probe.connectToServer(socket);
    if (probe.waitForConnected(200)) {
      _ready = true;
      break;
    }
    _daemon->waitForFinished(50);
  }
  if (!_ready) {
    _error = QStringLiteral("pulseaudio did not open its socket");
    return;
  }
  // Kept apart from the value because `qgetenv` answers an empty array for an unset variable and
  // for an empty one alike.
  _hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
  _previousServer = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toLocal8Bit());
}

// `_ready` stays set, so the destructor still restores PULSE_SERVER.
void VirtualMicrophone::stop() {
  if (!_daemon || _daemon->state() == QProcess::NotRunning) return;
  _daemon->kill();
  _daemon->waitForFinished(5000);
}

void VirtualMicrophone::freeze() {
  // The state check matters: `processId()` is 0 without a running process, and `kill(0, ...)`
  // would signal this whole process group.
  if (_daemon && _daemon->state() == QProcess::Running) ::kill(pid_t(_daemon->processId()), SIGSTOP);
}

void VirtualMicrophone::resume() {
  if (_daemon && _daemon->state() == QProcess::Running) ::kill(pid_t(_daemon->processId()), SIGCONT);
}

VirtualMicrophone::~VirtualMicrophone() {
  if (_ready) {
    if (_hadServer)
      qputenv("PULSE_SERVER", _previousServer);
    else
      qunsetenv("PULSE_SERVER");
  }
  if (_daemon && _daemon->state() != QProcess::NotRunning) {
    // A stopped process does not act on SIGTERM until it is continued; without this a frozen
    // daemon would sit out the five seconds and be killed.
    resume();
    _daemon->terminate();
    if (!_daemon->waitForFinished(5000)) {
      _daemon->kill();
      _daemon->waitForFinished(5000);
    }
  }
}

}  // namespace lumex::test
