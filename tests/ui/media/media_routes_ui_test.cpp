// The two routes in the app's own window: "/media-viewer" pushes the media
// viewer as a page with its arguments, "/video-player" opens the player in
// the overlay layer over the page that opened it, and closing each goes
// back to where it was.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickStyle>
#include <QTemporaryDir>

#include "support/test_media.h"
#include "tests/ui/support/fake_shell_services.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"

namespace lumex::test {
namespace {

class MediaRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
};

TEST_F(MediaRoutes, TheViewerIsAPageAndThePlayerAnOverlayAboveIt) {
  QTemporaryDir dir;
  ASSERT_FALSE(TestMedia::image(dir.filePath("a.png"), {200, 120}, QColor("#aa5500")).isEmpty());
  FakeShellServices services;
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("desktopHomeShell"));
  AppRouter& router = windowRouter();

  router.pushNamed("/media-viewer", QVariant::fromValue(MediaViewerArgs{
                                        "Фото (2)", {dir.filePath("a.png"), dir.filePath("b.mp4")}}));
  ASSERT_TRUE(app.waitForItem("mediaViewerPage"));
  EXPECT_EQ(app.item("mediaViewerTitle")->property("text").toString(), "Фото (2)");
  ASSERT_TRUE(app.waitForItem("mediaCard_1"));
  EXPECT_EQ(app.item("mediaCardSubtitle_1")->property("text").toString(), "Файл недоступен");

  router.pushNamed("/video-player",
                   QVariant::fromValue(VideoPlayerArgs{dir.filePath("b.mp4"), "b.mp4", false}));
  ASSERT_EQ(router.routeNames(), (QStringList{"/chats", "/media-viewer", "/video-player"}));
  QQuickItem* player = qobject_cast<QQuickItem*>(router.entries().constLast().item.data());
  ASSERT_TRUE(player);
  EXPECT_EQ(player->objectName(), "videoPlayerPage");
  ASSERT_TRUE(waitUntil([&] { return player->opacity() == 1; }));
  QQuickItem* failure = findItem(player, "videoFailure");
  ASSERT_TRUE(waitUntil([&] { return failure && failure->isVisible(); }));
  // The page below stays on the stack, under the player's veil.
  EXPECT_TRUE(app.item("mediaViewerPage"));
  app.screenshot("video-player-over-viewer");

  router.pop();
  EXPECT_EQ(router.routeNames(), (QStringList{"/chats", "/media-viewer"}));
  QMetaObject::invokeMethod(app.item("mediaViewerBack"), "clicked");
  EXPECT_EQ(router.routeNames(), QStringList{"/chats"});
}

}  // namespace
}  // namespace lumex::test
