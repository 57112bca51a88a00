#include "host/host.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include "app/app_root.h"
#include "support/run_task.h"
#include "tests/ui/support/stand_ins/screen_stand_ins.h"

using namespace lumex;

namespace {

// Skips hidden windows and those that are not Qt Quick windows, and returns null if none is left,
// so the caller must check.
QQuickWindow* mainWindow() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible()) return quick;
  }
  return nullptr;
}

// Each call replaces Root.qml, and the file is closed on return, so its content is on disk before
// the host loads the URL. The folder must outlive that load.
QUrl writeRoot(const QTemporaryDir& dir, const QByteArray& qml) {
  const QString path = dir.path() + "/Root.qml";
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(qml);
  return QUrl::fromLocalFile(path);
}

}  // namespace

TEST(Host, ShowsTheMainWindowAndExitsZeroWhenItCloses) {
  prepareHostProcess();
  ScreenContext standIns = test::standInScreens();
  // Values are copied out while the window is open, because the checks run only after runHost has
  // returned.
  struct Seen {
    bool shown = false;
    QString title;
    QRect geometry;
    QString style;
    bool hasIcon = false;
  } seen;
  // Once the event loop runs: look at the window, then close it as a user would.
  QTimer::singleShot(0, qApp, [&seen]() {
    QQuickWindow* window = mainWindow();
    // Code 7 differs from both 0 and the 1 of a broken root, so a missing window ends the loop and
    // fails the comparison instead of hanging.
    if (!window) return QCoreApplication::exit(7);
    seen.shown = window->isExposed() || window->isVisible();
    seen.title = window->title();
    seen.geometry = window->geometry();
    seen.style = QQuickStyle::name();
    seen.hasIcon = !window->icon().isNull() && !window->icon().availableSizes().isEmpty();
    window->close();
  });
  EXPECT_EQ(runHost(*qGuiApp, appRootUrl(), standIns), 0);
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.title, "Lumex");
  EXPECT_EQ(seen.geometry, QRect(10, 10, 1280, 800));
  EXPECT_EQ(seen.style, "Material");
  EXPECT_TRUE(seen.hasIcon);
  EXPECT_EQ(QCoreApplication::applicationVersion(), "0.3.7+48");
}

TEST(Host, BrokenRootExitsOne) {
  prepareHostProcess();
  ScreenContext standIns = test::standInScreens();
  QTemporaryDir dir;
  const QByteArray roots[] = {
      "import QtQuick\nimport QtQuick.Controls\nApplicationWindow { visible: true; width: }\n",  // syntax
                                                                                                 // error
      "import QtQuick\nimport Missing.Module\nItem {}\n",  // unknown import
      "import QtQuick\nItem { width: 10 }\n",              // not a window
  };
  for (const QByteArray& qml : roots) {
    EXPECT_EQ(runHost(*qGuiApp, writeRoot(dir, qml), standIns), 1) << qml.toStdString();
  }
  // Nothing was written under this name, so here the file is absent rather than faulty.
  EXPECT_EQ(runHost(*qGuiApp, QUrl::fromLocalFile(dir.path() + "/Absent.qml"), standIns), 1);
}

TEST(Host, SecondCopyRaisesTheFirstAndExitsZero) {
  QTemporaryDir home;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // All three copies share these folders, so they compete for one lock and never meet a copy
  // running in the user's real data folder.
  environment.insert("XDG_DATA_HOME", home.path() + "/data");
  environment.insert("XDG_CACHE_HOME", home.path() + "/cache");
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("QT_QUICK_BACKEND", "software");
  const QString dataFolder = home.path() + "/data/Lumex/Lumex";

  QProcess first;
  first.setProcessEnvironment(environment);
  first.setProcessChannelMode(QProcess::MergedChannels);
  first.start(LUMEX_EXECUTABLE, {});
  ASSERT_TRUE(first.waitForStarted());
  // The first copy listens once it holds the lock.
  ASSERT_TRUE(
      test::waitUntil([&] { return QFile::exists(dataFolder + "/lumex.socket"); }, std::chrono::seconds(30)));

  QProcess second;
  second.setProcessEnvironment(environment);
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start(LUMEX_EXECUTABLE, {});
  ASSERT_TRUE(second.waitForFinished(30'000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(QString::fromUtf8(second.readAll()).contains("Lumex уже запущен"));

  // readAll empties the process buffer, so the pieces are gathered here; a message split between
  // two reads is still found.
  QByteArray firstOutput;
  EXPECT_TRUE(test::waitUntil([&] {
    firstOutput += first.readAll();
    return firstOutput.contains("showing this window");
  }));
  EXPECT_EQ(first.state(), QProcess::Running);
  // A kill leaves the copy no chance to clean up, which is the state the third start has to cope
  // with.
  first.kill();
  first.waitForFinished();

  // The lock the killed copy left does not stop the next start.
  QProcess third;
  third.setProcessEnvironment(environment);
  third.setProcessChannelMode(QProcess::MergedChannels);
  third.start(LUMEX_EXECUTABLE, {});
  ASSERT_TRUE(third.waitForStarted());
  // The socket file may remain from the killed copy, so its existence would prove nothing; only an
  // accepted connection shows that the third copy listens.
  EXPECT_TRUE(test::waitUntil(
      [&] {
        QLocalSocket probe;
        probe.connectToServer(dataFolder + "/lumex.socket");
        return probe.waitForConnected(100);
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(third.state(), QProcess::Running);
  third.kill();
  third.waitForFinished();
}

// The window's icon is the installed icon's PNGs (compiled in until the
// desktop theme has "lumex"), not a picture drawn by the program.
TEST(Host, TheWindowIconIsTheAppIconOfEverySize) {
  const QIcon icon = appWindowIcon();
  ASSERT_FALSE(icon.isNull());
  for (const int side : appIconSizes()) {
    const QImage shipped(QStringLiteral(":/icons/hicolor/%1x%1/apps/lumex.png").arg(side));
    // A missing resource loads as an empty image and stops the test here, before two empty images
    // could compare as equal.
    ASSERT_EQ(shipped.size(), QSize(side, side)) << side;
    // QImage equality also compares the pixel format, so the icon's image is converted to that of
    // the shipped one first.
    const QImage shown = icon.pixmap(QSize(side, side)).toImage().convertToFormat(shipped.format());
    EXPECT_EQ(shown, shipped) << side;
  }
  // The mark: orange around a dark letter, transparent in the rounded corner.
  const QImage big(QStringLiteral(":/icons/hicolor/256x256/apps/lumex.png"));
  EXPECT_EQ(big.pixelColor(1, 1).alpha(), 0);
  EXPECT_EQ(big.pixelColor(40, 128).rgb(), QColor(0xE0, 0x7A, 0x3D).rgb());
  EXPECT_EQ(big.pixelColor(100, 128).rgb(), QColor(0x24, 0x1C, 0x16).rgb());
}
