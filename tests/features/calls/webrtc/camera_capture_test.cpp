// The camera outside a call, on GStreamer's test sources: a recording
// becomes an MP4 with picture and sound that Qt Multimedia plays for as long
// as it was recorded; a photo is the camera's picture; without a camera
// nothing starts.

#include "features/calls/webrtc/camera_capture.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QUrl>
#include <QVideoSink>

#include "support/run_task.h"
#include "support/test_media.h"

namespace lumex::test {
namespace {

using namespace std::chrono_literals;

// Drives CameraCapture on live GStreamer test sources, so no real camera or microphone is needed.
// Tests start from this device description or a changed copy, start a preview or a recording, wait
// for frames or elapsed time, and then finish or cancel. Finishing is a task that gives the
// written path, or nothing when the take failed. Results are then checked on disk, by playing the
// file or loading the photo.
CallMediaDevices testCamera() {
  CallMediaDevices devices;
  devices.audioSource = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440");
  devices.videoSource = QStringLiteral(
      "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=15/1");
  devices.audioSink = QStringLiteral("fakesink sync=false async=false");
  return devices;
}

// A camera whose first frame comes `ms` after the microphone's sound began,
// as a camera that takes its time to start (or a busy computer) gives it.
CallMediaDevices lateCamera(qint64 ms) {
  CallMediaDevices devices = testCamera();
  // The offset is in nanoseconds: 1500 ms becomes 1500000000. The 64-bit parameter matters for the
  // longest delay used here, since 60000 ms is 60000000000 and would not fit in 32 bits.
  devices.videoSource = QStringLiteral(
                            "videotestsrc is-live=true pattern=ball timestamp-offset=%1 ! "
                            "video/x-raw,width=320,height=240,framerate=15/1")
                            .arg(ms * 1000000);
  return devices;
}

class CameraCaptureTest : public ::testing::Test {
 protected:
  // Made anew for each test and deleted with its contents afterwards, so file names need to differ
  // only within one test.
  QTemporaryDir folder;
};

TEST_F(CameraCaptureTest, ARecordingPlaysWithPictureAndSoundForAsLongAsItRan) {
  ASSERT_TRUE(folder.isValid());
  ASSERT_TRUE(CameraCapture::cameraAvailable(testCamera()));
  CameraCapture camera(testCamera());
  const QString path = folder.filePath(QStringLiteral("take.mp4"));
  ASSERT_TRUE(camera.startRecording(path)) << camera.lastError().toStdString();
  EXPECT_TRUE(camera.recording());
  QVideoSink preview;
  camera.setVideoSink(&preview);
  // Waits for time and frames together, so a slow machine cannot reach 1500 ms with hardly any
  // picture recorded.
  ASSERT_TRUE(waitUntil([&] { return camera.elapsedMs() >= 1500 && camera.frames() >= 10; }, 30s));
  // The source gives 320x240, yet the sink receives 640x480: frames for a recording's preview are
  // scaled, while a photo keeps the camera's own size.
  EXPECT_EQ(preview.videoFrame().size(), QSize(640, 480));
  const std::optional<QString> written = runTask(camera.finish());
  ASSERT_TRUE(written) << camera.lastError().toStdString();
  EXPECT_EQ(*written, path);
  EXPECT_FALSE(camera.running());

  QMediaPlayer player;
  player.setSource(QUrl::fromLocalFile(path));
  // An error ends the wait too, so an unreadable file fails at the next check instead of using up
  // the 30 seconds. The duration must be known as well, because the bounds below compare it.
  ASSERT_TRUE(waitUntil(
      [&] {
        return player.error() != QMediaPlayer::NoError ||
               (player.mediaStatus() == QMediaPlayer::LoadedMedia && player.duration() > 0);
      },
      30s));
  ASSERT_EQ(player.error(), QMediaPlayer::NoError) << player.errorString().toStdString();
  EXPECT_TRUE(player.hasVideo());
  EXPECT_TRUE(player.hasAudio());
  // The take ran for at least 1500 ms, so the file may fall short by about half a second, or
  // exceed the clock by one second at most. The clock must keep its last value after finishing for
  // the upper bound to mean anything.
  EXPECT_GE(player.duration(), 1000);
  EXPECT_LE(player.duration(), camera.elapsedMs() + 1000);
}

TEST_F(CameraCaptureTest, AVideoWithoutAMicrophoneIsSilent) {
  ASSERT_TRUE(folder.isValid());
  CallMediaDevices devices = testCamera();
  // Only the microphone is unusable here. The recording must still start, and its file must have a
  // picture but no audio track.
  devices.audioSource = QStringLiteral("lumexnosuchmicrophone");
  CameraCapture camera(devices);
  const QString path = folder.filePath(QStringLiteral("silent.mp4"));
  ASSERT_TRUE(camera.startRecording(path));
  ASSERT_TRUE(waitUntil([&] { return camera.frames() >= 10; }, 30s));
  const std::optional<QString> written = runTask(camera.finish());
  ASSERT_TRUE(written) << camera.lastError().toStdString();
  QMediaPlayer player;
  player.setSource(QUrl::fromLocalFile(*written));
  ASSERT_TRUE(waitUntil(
      [&] {
        return player.error() != QMediaPlayer::NoError || player.mediaStatus() == QMediaPlayer::LoadedMedia;
      },
      30s));
  EXPECT_TRUE(player.hasVideo());
  EXPECT_FALSE(player.hasAudio());
}

TEST_F(CameraCaptureTest, ARecordingSaysOnceWhenItReachesItsLimit) {
  ASSERT_TRUE(folder.isValid());
  CameraCapture camera(testCamera());
  int said = 0;
  QObject::connect(&camera, &CameraCapture::limitReached, [&] { ++said; });
  ASSERT_TRUE(camera.startRecording(folder.filePath(QStringLiteral("short.mp4")), 300));
  ASSERT_TRUE(waitUntil([&] { return said > 0; }, 30s));
  // Runs on to 800 ms, well past the 300 ms limit, to give a second signal time to come. It also
  // shows that reaching the limit does not stop the clock: ending the take is left to whoever
  // receives the signal.
  ASSERT_TRUE(waitUntil([&] { return camera.elapsedMs() >= 800; }, 30s));
  EXPECT_EQ(said, 1);
}

TEST_F(CameraCaptureTest, ACancelledRecordingLeavesNoFile) {
  ASSERT_TRUE(folder.isValid());
  CameraCapture camera(testCamera());
  const QString path = folder.filePath(QStringLiteral("dropped.mp4"));
  ASSERT_TRUE(camera.startRecording(path));
  ASSERT_TRUE(waitUntil([&] { return camera.frames() >= 3; }, 30s));
  camera.cancel();
  EXPECT_FALSE(camera.running());
  // Checked straight after the call with no wait, so the file has to be gone by the time cancel
  // returns.
  EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(CameraCaptureTest, APhotoIsTheCamerasPicture) {
  ASSERT_TRUE(folder.isValid());
  CameraCapture camera(testCamera());
  const QString path = folder.filePath(QStringLiteral("photo.jpg"));
  EXPECT_FALSE(camera.takePhoto(path)) << "no picture before the camera runs";
  ASSERT_TRUE(camera.startPreview());
  EXPECT_FALSE(camera.recording());
  ASSERT_TRUE(waitUntil([&] { return camera.frames() >= 1; }, 30s));
  ASSERT_TRUE(camera.takePhoto(path));
  // The picture is read back only after the camera has stopped, so it may not depend on a running
  // pipeline.
  camera.cancel();
  const QImage photo(path);
  ASSERT_FALSE(photo.isNull());
  EXPECT_EQ(photo.size(), QSize(320, 240));
  EXPECT_TRUE(QFileInfo::exists(path)) << "a photo stays after the camera stops";
}

// A camera that fails once it has started (here after five frames) ends the
// take: `ended` comes, it counts as failed, and a recording
// leaves no file.
TEST_F(CameraCaptureTest, ACameraThatFailsAfterItStartedEndsTheTake) {
  ASSERT_TRUE(folder.isValid());
  CallMediaDevices devices = testCamera();
  devices.videoSource = QStringLiteral("videotestsrc is-live=true ! identity error-after=5");
  for (const bool recording : {false, true}) {
    SCOPED_TRACE(recording);
    CameraCapture camera(devices);
    bool ended = false;
    // Connected before the start, so an end reported while starting is seen too.
    QObject::connect(&camera, &CameraCapture::ended, [&] { ended = true; });
    const QString path = folder.filePath(QStringLiteral("broken.mp4"));
    bool started = false;
    if (recording)
      started = camera.startRecording(path);
    else
      started = camera.startPreview();
    ASSERT_TRUE(started) << camera.lastError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return ended; }, 30s));
    EXPECT_TRUE(camera.failed());
    if (recording) {
      // The take is already over by itself, yet finishing it must still complete, and with no
      // path.
      EXPECT_FALSE(runTask(camera.finish()));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
  }
}

// A camera that starts 1.5 s after the microphone: the recording's clock
// waits for its picture, and the take opens with the picture, however soon
// it ends after the first frame (sound ahead of a short picture made a file
// whose picture players drop).
TEST_F(CameraCaptureTest, ATakeFromACameraThatStartsLateOpensWithItsPicture) {
  ASSERT_TRUE(folder.isValid());
  struct Case {
    const char* name;
    qint64 recordMs;
  };
  for (const Case& take : {Case{"a second of picture", 1000}, Case{"ended at the first frame", 0}}) {
    SCOPED_TRACE(take.name);
    CameraCapture camera(lateCamera(1500));
    const QString path = folder.filePath(QString::fromLatin1(take.name) + QStringLiteral(".mp4"));
    ASSERT_TRUE(camera.startRecording(path)) << camera.lastError().toStdString();
    QVideoSink preview;
    camera.setVideoSink(&preview);
    ASSERT_TRUE(waitUntil([&] { return camera.frames() >= 1; }, 30s));
    // For the 0 ms case this holds at once, so the finish follows directly on the first frame.
    ASSERT_TRUE(waitUntil([&] { return camera.elapsedMs() >= take.recordMs; }, 30s));
    const qint64 elapsed = camera.elapsedMs();
    // A clock that started with the microphone would read about 2500 ms in the one-second case,
    // over the limit of 2000, and about 1500 in the other, over 1000.
    EXPECT_LE(elapsed, take.recordMs + 1000) << "the clock ran before the picture came";
    const std::optional<QString> written = runTask(camera.finish());
    ASSERT_TRUE(written) << camera.lastError().toStdString();
    SCOPED_TRACE(TestMedia::describeFile(*written));
    const TestMedia::Played played = TestMedia::playToTheEnd(*written);
    EXPECT_TRUE(played.ended) << played.error.toStdString();
    EXPECT_TRUE(played.hasVideo);
    // Asks for 800 ms of the one-second take. For the 0 ms take it asks nothing, and there the
    // checks on the ending and the picture count.
    EXPECT_GE(played.durationMs, take.recordMs * 8 / 10);
    EXPECT_LE(played.durationMs, elapsed + 1000) << "no sound from before the picture";
  }
}

// Ended before the camera gave a picture, a take is a failed recording: no
// file, and the reason, though the microphone's sound was there.
TEST_F(CameraCaptureTest, ATakeEndedBeforeTheCameraGaveAPictureFails) {
  ASSERT_TRUE(folder.isValid());
  CameraCapture camera(lateCamera(60000));
  const QString path = folder.filePath(QStringLiteral("no-picture.mp4"));
  ASSERT_TRUE(camera.startRecording(path)) << camera.lastError().toStdString();
  // The first picture is a minute away, so the clock still stands at 0 although recording has
  // started.
  EXPECT_EQ(camera.elapsedMs(), 0);
  EXPECT_FALSE(runTask(camera.finish()));
  EXPECT_FALSE(camera.running());
  EXPECT_EQ(camera.frames(), 0);
  EXPECT_FALSE(camera.lastError().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(CameraCaptureTest, WithoutACameraNothingStarts) {
  ASSERT_TRUE(folder.isValid());
  // The third source names an ordinary element with a device that is not there: a description that
  // can be parsed is not enough to count as a camera.
  for (const QString& source :
       {QString(), QStringLiteral("  "), QStringLiteral("v4l2src device=/dev/lumex-no-device"),
        QStringLiteral("lumexnosuchelement")}) {
    CallMediaDevices devices = testCamera();
    devices.videoSource = source;
    EXPECT_FALSE(CameraCapture::cameraAvailable(devices)) << source.toStdString();
    CameraCapture camera(devices);
    EXPECT_FALSE(camera.startPreview()) << source.toStdString();
    // Tried on the object whose preview has just failed, so one failed start must not make the
    // next one appear to succeed.
    EXPECT_FALSE(camera.startRecording(folder.filePath(QStringLiteral("none.mp4")))) << source.toStdString();
    EXPECT_FALSE(camera.running());
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("none.mp4"))));
  }
}

}  // namespace
}  // namespace lumex::test
