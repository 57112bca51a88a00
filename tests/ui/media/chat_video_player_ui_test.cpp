// The chat's video player over real files the test writes with GStreamer: a
// short H.264/AAC MP4 played to its end into the null audio sink (ranked
// first for these tests), pause, seek, mute and volume; the controls hiding
// only while the video plays and a tap on the picture showing or hiding
// them; a video note drawn square inside its circle; a missing file and a
// file that is no video ending on the error panel, from which the desktop's
// player is offered only when there is a file to hand it.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QMediaPlayer>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cmath>

#include "support/test_media.h"
#include "tests/ui/support/open_recorder.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/kit/ui_notifier.h"
#include "ui/media/chat_video_player_view_model.h"
#include "ui/media/video_frame_item.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"

namespace lumex::test {
namespace {

class ChatVideoPlayerScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new QTemporaryDir();
    // Six seconds of picture and tone: long enough not to end while the
    // test pauses it on a loaded machine.
    QString problem;
    ASSERT_FALSE(TestMedia::mp4Video(
                     folder->filePath("walk.mp4"),
                     {.frames = 90, .size = {320, 240}, .framesPerSecond = 15, .withAudio = true}, &problem)
                     .isEmpty())
        << problem.toStdString();
    // Full HD at 30 frames a second: more frames than a software-drawn
    // window shows.
    ASSERT_FALSE(TestMedia::mp4Video(
                     folder->filePath("phone.mp4"),
                     {.frames = 60, .size = {1920, 1080}, .framesPerSecond = 30, .withAudio = true}, &problem)
                     .isEmpty())
        << problem.toStdString();
    ASSERT_FALSE(TestMedia::mp4Video(folder->filePath("note.mp4"),
                                     {.frames = 15, .size = {240, 240}, .framesPerSecond = 15})
                     .isEmpty());
    QFile junk(folder->filePath("junk.mp4"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, '\x5a'));
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  void TearDown() override {
    scene.reset();
    windowRouter().reset();
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }

  static QString file(const QString& name) { return folder->filePath(name); }

  void show(const QString& path, const QString& title, bool circular = false) {
    scene = std::make_unique<QmlScene>(QStringLiteral(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Media
ApplicationWindow {
    width: 640; height: 480; visible: true
    ChatVideoPlayerPage {
        objectName: "page"; anchors.fill: parent
        path: "%1"; title: "%2"; circular: %3
    }
    SnackbarHost { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
)")
                                           .arg(path, title, circular ? "true" : "false")
                                           .toUtf8());
    ASSERT_TRUE(scene->window) << scene->error.toStdString();
    player = scene->item("page")->findChild<ChatVideoPlayerViewModel*>();
    ASSERT_TRUE(player);
    // The test fires the hide timer itself; on a loaded machine the page may
    // have taken longer than the delay to show, so the controls come back.
    player->setControlsHideDelay(3600 * 1000);
    player->revealControls();
    // The page fades in.
    ASSERT_TRUE(waitUntil([&] { return scene->item("page")->opacity() == 1; }));
  }
  QQuickItem* shown(const QString& name) const {
    QQuickItem* found = scene->item(name);
    return found && found->isVisible() ? found : nullptr;
  }
  QString text(const QString& name) const {
    QQuickItem* found = scene->item(name);
    return found ? found->property("text").toString() : QStringLiteral("<none>");
  }
  void click(QQuickItem* target) {
    ASSERT_TRUE(target);
    ASSERT_TRUE(waitUntil([&] { return target->isVisible() && target->isEnabled() && target->width() > 0; }));
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(scene->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // The pointer rests on the picture, so no tooltip is in the picture taken.
  void screenshot(const QString& name) {
    QTest::mouseMove(scene->window, QPoint(scene->window->width() / 2, scene->window->height() / 2));
    settleFrames(scene->window);
    scene->screenshot(name);
  }
  void tapPicture() {
    QTest::mouseClick(scene->window, Qt::LeftButton, Qt::NoModifier,
                      QPoint(scene->window->width() / 2, scene->window->height() / 3));
  }
  bool playingFor(qint64 ms) const { return player->playing() && player->position() >= ms; }

  static inline QTemporaryDir* folder = nullptr;
  std::unique_ptr<QmlScene> scene;
  ChatVideoPlayerViewModel* player = nullptr;
};

TEST(ChatVideoPlayerClock, MinutesAndSecondsAndHoursFromAnHourOn) {
  const struct {
    qint64 ms;
    const char* text;
  } cases[] = {{0, "00:00"},       {999, "00:00"},       {7000, "00:07"},        {120000, "02:00"},
               {3599000, "59:59"}, {3600000, "1:00:00"}, {37230000, "10:20:30"}, {-5, "00:00"}};
  for (const auto& c : cases) EXPECT_EQ(ChatVideoPlayerViewModel::clock(c.ms), c.text) << c.ms;
}

TEST_F(ChatVideoPlayerScreen, PlaysTheFileWithItsControlsAndEnds) {
  show(file("walk.mp4"), "Прогулка");
  ASSERT_TRUE(waitUntil([&] { return !player->loading(); }));
  ASSERT_FALSE(player->failed()) << player->player()->errorString().toStdString();
  ASSERT_TRUE(waitUntil([&] { return playingFor(300); }));
  EXPECT_NEAR(double(player->duration()), 6000, 250);
  EXPECT_EQ(player->volume(), 1.0);
  EXPECT_EQ(text("videoTitle"), "Прогулка");
  EXPECT_TRUE(player->controlsVisible());
  EXPECT_TRUE(player->hideTimerActive());
  EXPECT_EQ(text("videoPlayPause"), "Пауза");
  // The software scene graph of the tests gets the frames painted.
  ASSERT_TRUE(waitUntil([&] { return scene->item("videoFrames")->property("hasFrame").toBool(); }));
  screenshot("video-player");

  // Paused, the controls stay: the hide timer only hides them during playback.
  click(shown("videoPlayPause"));
  ASSERT_TRUE(waitUntil([&] { return !player->playing(); }));
  EXPECT_FALSE(player->hideTimerActive());
  player->hideTimerFired();
  EXPECT_TRUE(player->controlsVisible());
  EXPECT_TRUE(shown("videoCentrePlay"));
  EXPECT_EQ(text("videoPlayPause"), "Воспроизвести");

  // Seek and sound.
  player->seek(1000);
  ASSERT_TRUE(waitUntil([&] { return std::abs(player->position() - 1000) < 200; }));
  player->seek(-400);
  ASSERT_TRUE(waitUntil([&] { return player->position() < 200; }));
  click(shown("videoMute"));
  EXPECT_TRUE(player->muted());
  EXPECT_EQ(text("videoMute"), "Включить звук");
  player->setVolume(0.4);
  EXPECT_FALSE(player->muted());
  EXPECT_NEAR(player->volume(), 0.4, 0.001);
  player->setVolume(7);
  EXPECT_EQ(player->volume(), 1.0);

  // Playing again, the timer hides the controls; a tap shows them, a second
  // tap hides them at once.
  click(shown("videoCentrePlay"));
  ASSERT_TRUE(waitUntil([&] { return player->playing(); }));
  EXPECT_TRUE(player->hideTimerActive());
  player->hideTimerFired();
  EXPECT_FALSE(player->controlsVisible());
  EXPECT_FALSE(scene->item("videoTopBar")->isEnabled());
  tapPicture();
  EXPECT_TRUE(player->controlsVisible());
  EXPECT_TRUE(player->hideTimerActive());
  tapPicture();
  EXPECT_FALSE(player->controlsVisible());
  EXPECT_FALSE(player->hideTimerActive());

  // To its end: it stops there with its controls on screen.
  player->seek(player->duration() - 600);
  ASSERT_TRUE(waitUntil([&] { return player->player()->mediaStatus() == QMediaPlayer::EndOfMedia; },
                        std::chrono::seconds(20)));
  EXPECT_FALSE(player->playing());
  EXPECT_TRUE(player->controlsVisible());
  EXPECT_FALSE(player->failed());
}

// A phone's video plays through: the picture shows the newest frame, scaled
// to the window, and the stream never fails for frames the window did not
// get to.
TEST_F(ChatVideoPlayerScreen, AFullHdVideoPlaysToItsEnd) {
  show(file("phone.mp4"), "С телефона");
  ASSERT_TRUE(waitUntil([&] { return player->failed() || playingFor(500); }, std::chrono::seconds(20)))
      << player->player()->errorString().toStdString();
  ASSERT_FALSE(player->failed()) << player->player()->errorString().toStdString();
  auto* frames = qobject_cast<VideoFrameItem*>(scene->item("videoFrames"));
  ASSERT_TRUE(frames);
  ASSERT_TRUE(waitUntil([&] { return frames->hasFrame(); }));
  const qreal ratio = scene->window->effectiveDevicePixelRatio();
  EXPECT_LE(frames->shownImage().width(), std::ceil(frames->width() * ratio));
  screenshot("video-player-full-hd");
  ASSERT_TRUE(waitUntil(
      [&] { return player->failed() || player->player()->mediaStatus() == QMediaPlayer::EndOfMedia; },
      std::chrono::seconds(120)));
  EXPECT_FALSE(player->failed()) << player->player()->errorString().toStdString();
  EXPECT_GE(player->position(), player->duration() - 300);
}

TEST_F(ChatVideoPlayerScreen, AVideoNoteIsDrawnInACircle) {
  show(file("note.mp4"), "Видеосообщение", true);
  ASSERT_TRUE(waitUntil([&] { return playingFor(100) || player->failed(); }));
  ASSERT_FALSE(player->failed());
  QQuickItem* video = scene->item("videoSurface");
  EXPECT_EQ(video->width(), video->height());
  EXPECT_LT(video->width(), scene->window->width());
  ASSERT_TRUE(waitUntil([&] { return scene->item("videoFrames")->property("hasFrame").toBool(); }));
  screenshot("video-note");
}

TEST_F(ChatVideoPlayerScreen, AMissingFileEndsOnTheErrorPanelWithoutAPlayerToOpen) {
  show(file("gone.mp4"), "   ");
  ASSERT_TRUE(waitUntil([&] { return player->failed(); }));
  EXPECT_FALSE(player->loading());
  ASSERT_TRUE(shown("videoFailure"));
  EXPECT_EQ(text("videoFailureText"), "Не удалось воспроизвести видео");
  EXPECT_EQ(text("videoFailureDetail"), "Файл не найден на устройстве");
  EXPECT_FALSE(shown("videoOpenExternally"));
  EXPECT_TRUE(shown("videoFailureClose"));
  // A blank title: only the close button.
  EXPECT_FALSE(shown("videoTitle"));
  EXPECT_TRUE(shown("videoClose"));
  EXPECT_FALSE(shown("videoControls"));
  screenshot("video-player-missing");
}

TEST_F(ChatVideoPlayerScreen, AFileThatIsNoVideoOffersTheDesktopsPlayer) {
  show(file("junk.mp4"), "Испорченное видео");
  ASSERT_TRUE(waitUntil([&] { return player->failed(); }, std::chrono::seconds(20)));
  EXPECT_EQ(text("videoFailureText"), "Не удалось воспроизвести видео");
  EXPECT_FALSE(shown("videoFailureDetail"));
  ASSERT_TRUE(shown("videoOpenExternally"));
  EXPECT_EQ(text("videoOpenExternally"), "Открыть в проигрывателе");
  // The controls of a video that does not play are not shown.
  EXPECT_FALSE(shown("videoControls"));
  EXPECT_FALSE(shown("videoCentrePlay"));
  screenshot("video-player-unplayable");

  OpenRecorder desktop;
  click(shown("videoOpenExternally"));
  const bool opened = waitUntil([&] { return !desktop.opened.isEmpty(); });
  ASSERT_TRUE(opened);
  EXPECT_EQ(desktop.opened[0], QUrl::fromLocalFile(file("junk.mp4")));
}

TEST_F(ChatVideoPlayerScreen, ClosingPopsThePlayersRoute) {
  AppRouter& router = windowRouter();
  router.reset();
  router.pushNamedAndRemoveAll("/chats");
  router.pushNamed("/video-player",
                   QVariant::fromValue(VideoPlayerArgs{file("walk.mp4"), "Прогулка", false}));
  show(file("walk.mp4"), "Прогулка");
  click(shown("videoClose"));
  EXPECT_EQ(router.routeNames(), QStringList{"/chats"});

  router.pushNamed("/video-player", QVariant::fromValue(VideoPlayerArgs{file("gone.mp4"), "", false}));
  show(file("gone.mp4"), "");
  ASSERT_TRUE(waitUntil([&] { return player->failed(); }));
  QTest::keyClick(scene->window, Qt::Key_Escape);
  EXPECT_EQ(router.routeNames(), QStringList{"/chats"});
}

}  // namespace
}  // namespace lumex::test
