#include "host/host.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include "app/app_root.h"

using namespace lumex;

namespace {

QQuickWindow* mainWindow() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible()) return quick;
  }
  return nullptr;
}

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
  struct Seen {
    bool shown = false;
    QString title;
    QRect geometry;
    QString style;
  } seen;
  // Once the event loop runs: look at the window, then close it as a user would.
  QTimer::singleShot(0, qApp, [&seen]() {
    QQuickWindow* window = mainWindow();
    if (!window) return QCoreApplication::exit(7);
    seen.shown = window->isExposed() || window->isVisible();
    seen.title = window->title();
    seen.geometry = window->geometry();
    seen.style = QQuickStyle::name();
    window->close();
  });
  EXPECT_EQ(runHost(*qGuiApp, appRootUrl()), 0);
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.title, "Lumex");
  EXPECT_EQ(seen.geometry, QRect(10, 10, 1280, 800));
  EXPECT_EQ(seen.style, "Material");
}

TEST(Host, BrokenRootExitsOne) {
  prepareHostProcess();
  QTemporaryDir dir;
  const QByteArray roots[] = {
      "import QtQuick\nimport QtQuick.Controls\nApplicationWindow { visible: true; width: }\n",  // syntax
                                                                                                 // error
      "import QtQuick\nimport Missing.Module\nItem {}\n",  // unknown import
      "import QtQuick\nItem { width: 10 }\n",              // not a window
  };
  for (const QByteArray& qml : roots) {
    EXPECT_EQ(runHost(*qGuiApp, writeRoot(dir, qml)), 1) << qml.toStdString();
  }
  EXPECT_EQ(runHost(*qGuiApp, QUrl::fromLocalFile(dir.path() + "/Absent.qml")), 1);
}
