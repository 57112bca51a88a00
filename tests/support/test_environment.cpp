#include "support/test_environment.h"

#include <sys/prctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace lumex::test {

namespace {

// A literal, not a QString: the folder is made before any static object of
// the test program is constructed.
constexpr QLatin1String homePrefix("lumex-test-home-");

// A test process that was killed (a helper a test kills on purpose, a
// crash) leaves its folder behind: the next ones remove those whose process
// is gone.
void removeHomesOfEndedProcesses() {
  const QDir temp(QDir::tempPath());
  for (const QString& name : temp.entryList({QString(homePrefix) + QLatin1Char('*')}, QDir::Dirs)) {
    bool isNumber = false;
    const qint64 pid = name.mid(homePrefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&isNumber);
    if (!isNumber || pid <= 0) continue;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) QDir(temp.filePath(name)).removeRecursively();
  }
}

QTemporaryDir& root() {
  static QTemporaryDir dir = [] {
    removeHomesOfEndedProcesses();
    return QTemporaryDir(QDir::tempPath() + QLatin1Char('/') + homePrefix + QString::number(::getpid()) +
                         QStringLiteral("-XXXXXX"));
  }();
  return dir;
}

void set(const char* name, const QString& value) { qputenv(name, value.toUtf8()); }

// GStreamer keeps its plug-in registry in the user's cache folder: the tests
// share the one already there rather than each rebuilding it in its new one.
void keepTheMediaRegistry() {
  if (qEnvironmentVariableIsSet("GST_REGISTRY")) return;
  QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  if (cache.isEmpty()) cache = qEnvironmentVariable("HOME") + QStringLiteral("/.cache");
  struct utsname machine {};
  if (cache == QStringLiteral("/.cache") || ::uname(&machine) != 0) return;
  set("GST_REGISTRY", cache + QStringLiteral("/gstreamer-1.0/registry.") +
                          QString::fromLatin1(machine.machine) + QStringLiteral(".bin"));
}

// A session bus as the desktop's, less the services it would start on
// demand (a notification daemon, a keyring).
QByteArray busConfig(const QString& socketFolder) {
  return QByteArrayLiteral(
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <keep_umask/>\n"
             "  <listen>unix:dir=") +
         socketFolder.toUtf8() +
         QByteArrayLiteral(
             "</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n");
}

}  // namespace

QString testHomeRoot() { return root().path(); }

void handTheDesktopToTests() {
  if (!root().isValid()) {
    std::fprintf(stderr, "no temporary folder for the test's home: %s\n", qPrintable(root().errorString()));
    std::abort();
  }
  keepTheMediaRegistry();
  const QString base = root().path();
  const QString home = base + QStringLiteral("/home");
  const QString runtime = base + QStringLiteral("/runtime");
  QDir().mkpath(home);
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  set("HOME", home);
  set("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
  set("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
  set("XDG_STATE_HOME", home + QStringLiteral("/.local/state"));
  set("XDG_CACHE_HOME", home + QStringLiteral("/.cache"));
  set("XDG_RUNTIME_DIR", runtime);
  // Until the bus of this process runs, one that is not there: never the
  // desktop's.
  set("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=") + runtime + QStringLiteral("/no-bus"));
  set("PULSE_SERVER", QStringLiteral("unix:") + runtime + QStringLiteral("/no-sound-server"));
  set("LUMEX_CALL_VIDEO_SOURCE", QStringLiteral("v4l2src device=") + runtime + QStringLiteral("/no-camera"));
  // Qt Multimedia lists cameras through GStreamer's device providers. With
  // no sound server, playback goes to the null sink rather than down
  // autoaudiosink's fallbacks (ALSA, OpenAL), whose threads' data
  // LeakSanitizer's exit check crashes on.
  if (!qEnvironmentVariableIsSet("GST_PLUGIN_FEATURE_RANK"))
    qputenv("GST_PLUGIN_FEATURE_RANK",
            "fakeaudiosink:MAX,v4l2deviceprovider:NONE,uvch264deviceprovider:NONE");
  qputenv("LC_ALL", "C.UTF-8");
  qputenv("LANG", "C.UTF-8");
  qunsetenv("LANGUAGE");
  qunsetenv("LOCPATH");
  qputenv("TZ", "UTC");
  // What a desktop session tells its programs (Qt picks its platform theme,
  // and with it the file dialogs, from these).
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "DESKTOP_SESSION",
        "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "QT_QPA_PLATFORMTHEME"})
    qunsetenv(name);
}

bool startPrivateSessionBus() {
  static int state = 0;  // 0 not tried, 1 running, 2 failed
  if (state != 0) return state == 1;
  state = 2;
  const QString runtime = root().path() + QStringLiteral("/runtime");
  const QString config = root().path() + QStringLiteral("/session-bus.conf");
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly) || file.write(busConfig(runtime)) < 0) return false;
  file.close();
  // Never deleted: the daemon lives as long as the process, and ends with
  // it however it ends (the kernel signals it when its parent dies).
  static QProcess* daemon = nullptr;
  daemon = new QProcess();
  daemon->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  daemon->setProcessChannelMode(QProcess::SeparateChannels);
  daemon->setStandardErrorFile(QProcess::nullDevice());
  daemon->start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
  if (!daemon->waitForStarted(20000)) return false;
  while (!daemon->canReadLine())
    if (!daemon->waitForReadyRead(20000)) return false;
  const QByteArray address = daemon->readLine().trimmed();
  if (address.isEmpty()) return false;
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  state = 1;
  return true;
}

}  // namespace lumex::test
