// Avatars and the snack bar on screen: placeholders, a downloaded image
// through the image provider, and a queued snack bar.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQuickStyle>

#include "tests/ui/support/fake_shell_services.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/kit/ui_notifier.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Each avatar is 60 wide with 20 between them, so avatar n, counted from 0, starts at x = 20 +
// 80n. Its centre is 30 further right at y = 50. The pixel checks below rely on this layout and
// order.
const QByteArray kScene = R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
ApplicationWindow {
    width: 520
    height: 200
    visible: true
    color: "white"
    Row {
        x: 20; y: 20; spacing: 20
        UserAvatar { objectName: "initials2"; name: "Анна Петрова"; photo: ""; radius: 30 }
        UserAvatar { objectName: "initials1"; name: "анна"; photo: ""; radius: 30 }
        UserAvatar { objectName: "group"; name: "🎉"; photo: "👥"; radius: 30 }
        UserAvatar { objectName: "channel"; photo: "📢"; radius: 30 }
        UserAvatar { objectName: "network"; photo: "https://cdn.example.org/a.png"; userId: "u1"; radius: 30 }
        UserAvatar { objectName: "emptyId"; userId: ""; name: "abc"; photo: ""; radius: 30 }
    }
    SnackbarHost { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom }
}
)";

// A plain colour survives scaling and rounding unchanged, so one pixel at the centre is enough to
// recognise the image.
QByteArray bluePng() {
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(QColor(0x1D, 0x4E, 0xD8));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

}  // namespace

TEST(AvatarUi, PlaceholdersDownloadedImageAndSnackBar) {
  QQuickStyle::setStyle(QStringLiteral("Material"));
  FakeShellServices services;
  services.bytes = bluePng();
  ScreenContext screens = windowScreens();
  QQmlEngine engine;
  prepareAppEngine(engine, screens);
  QQmlComponent component(&engine);
  component.setData(kScene, QUrl(QStringLiteral("qrc:/tests/AvatarScene.qml")));
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_TRUE(window);

  auto avatarProperty = [&](const char* name, const char* property) {
    QQuickItem* avatar = findItem(window->contentItem(), name);
    return avatar ? avatar->property(property) : QVariant();
  };

  // The property is awaited first and the pixels after it, because the item can leave its
  // placeholder state before a frame with the image is drawn.
  ASSERT_TRUE(waitUntil([&] { return !avatarProperty("network", "showsPlaceholder").toBool(); }));
  // A new frame is grabbed on each poll. The network avatar is number 4, so its centre is at x =
  // 20 + 320 + 30 = 370.
  ASSERT_TRUE(waitUntil([&] {
    const QImage shot = window->grabWindow();
    // The centre of the downloaded avatar is the image's blue.
    return QColor(shot.pixel(20 + 4 * 80 + 30, 50)) == QColor(0x1D, 0x4E, 0xD8);
  }));
  EXPECT_TRUE(services.calls.contains("getBytes:https://cdn.example.org/a.png:0"));
  // An avatar without a photo address keeps its placeholder even after another one has loaded its
  // image.
  EXPECT_TRUE(avatarProperty("initials2", "showsPlaceholder").toBool());

  windowNotifier().showSnackBar(QStringLiteral("Сохранено"));
  ASSERT_TRUE(waitUntil([&] { return findItem(window->contentItem(), "snackBar")->isVisible(); }));
  const QImage shot = window->grabWindow();
  // QImage::save() doesn't create missing folders, so the folder has to exist first.
  QDir().mkpath(QStringLiteral(LUMEX_SCREENSHOT_DIR));
  shot.save(QStringLiteral(LUMEX_SCREENSHOT_DIR "/avatars-and-snack-bar.png"));
  // Placeholder colours: the empty user id seeds "user" (entry 2).
  EXPECT_EQ(QColor(shot.pixel(20 + 5 * 80 + 30, 35)), QColor(0x6D, 0x28, 0xD9));
  // The notifier is shared by the window's tests, so the message must not be left for the next
  // one.
  windowNotifier().dismissCurrent();
}
