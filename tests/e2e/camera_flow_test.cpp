// The camera end to end, with GStreamer's test sources as the camera and the
// microphone: Анна records a video note and a video in the chat and a video
// and a photo for her stories, each in the camera dialog; Борис's own app
// receives them and plays the videos to their end with picture and sound;
// Анна's story viewer shows her photo. Without a camera every place says so.
#include <gtest/gtest.h>

#include <QDir>

#include "features/calls/webrtc/web_rtc_call_session.h"
#include "features/chats/media/media_file_cache.h"
#include "features/stories/statuses_repository.h"
#include "support/test_media.h"
#include "tests/e2e/desktop_app_e2e.h"
#include "ui/kit/ui_notifier.h"
#include "ui/stories/statuses_view_model.h"
#include "ui/stories/story_composer_view_model.h"
#include "ui/stories/story_viewer_view_model.h"

namespace lumex::test {
namespace {

using namespace std::chrono_literals;

CallMediaDevices testCamera() {
  CallMediaDevices devices;
  devices.audioSource = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.3");
  devices.videoSource = QStringLiteral(
      "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=15/1");
  devices.audioSink = QStringLiteral("fakesink sync=false async=false");
  return devices;
}

class CameraFlowE2e : public DesktopAppE2e {
 protected:
  void SetUp() override {
    CallMediaDevices::setDefaults(testCamera());
    DesktopAppE2e::SetUp();
  }
  void TearDown() override {
    boris.reset();
    DesktopAppE2e::TearDown();
    CallMediaDevices::setDefaults(std::nullopt);
  }

  // Анна in the chat, listening; Борис's app started beside hers on his
  // second device.
  void bothApps() {
    signInAndOpenTheChat();
    if (HasFatalFailure()) return;
    waitUntilAnnaListens();
    if (HasFatalFailure()) return;
    boris = std::make_unique<PeerApp>(server->baseUrl().toString(), clock, *boris2, borisPhone,
                                      QString::fromUtf8("Борис"));
  }

  // The camera dialog shows the picture; after `ms` of recording (none for
  // a photo) its button takes the shot. `shot` names the screenshot.
  void shootInTheDialog(QObject* camera, qint64 ms, const QString& shot) {
    ASSERT_TRUE(camera);
    ASSERT_TRUE(app->waitForItem(QStringLiteral("cameraPreview")));
    ASSERT_TRUE(waitUntil(
        [&] { return app->item(QStringLiteral("cameraPreview"))->property("hasFrame").toBool(); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return camera->property("elapsedMs").toLongLong() >= ms; }, 60s));
    settleFrames(app->window);
    app->screenshot(shot);
    click(QStringLiteral("cameraShoot"));
  }

  // The newest message of `kind` in the chat as Борис's app stores it.
  std::optional<ChatMessage> borisReceived(ChatMessageKind kind) {
    std::optional<ChatMessage> found;
    waitUntil(
        [&] {
          for (const ChatMessage& message : runTask(boris->chats().listMessages(chatId)))
            if (message.kind == kind) found = message;
          return found.has_value();
        },
        60s);
    return found;
  }
  // Борис's app fetches and decrypts the file of a message.
  std::optional<MediaCopy> borisFileOf(const ChatMessage& message) {
    const std::optional<QString> ref = ChatAttachmentsViewModel::mediaReference(message.text);
    if (!ref) return std::nullopt;
    return runTask(boris->services().mediaFileCache().resolveToLocalPath(*ref));
  }

  // Анна's own file of her newest video note or video from the camera.
  QString annasTake(bool note) const {
    const QDir documents(AppDirectories::under(folder.path()).documents);
    const QString notes = QStringLiteral("video_note_");
    for (const QString& name :
         documents.entryList({QStringLiteral("video_*.mp4")}, QDir::Files, QDir::Name | QDir::Reversed)) {
      if (name.startsWith(notes) == note) return documents.filePath(name);
    }
    return {};
  }
  // Both ends of a take, for a failure's message: what Анна's camera wrote
  // and what Борис's app decrypted (a file the camera wrote badly and one
  // spoiled on its way differ here).
  std::string bothEnds(bool note, const QString& borisFile) const {
    const QString annas = annasTake(note);
    return "\n  Анна's take: " + (annas.isEmpty() ? std::string("none") : TestMedia::describeFile(annas)) +
           "\n  Борис's copy: " + TestMedia::describeFile(borisFile);
  }

  template <typename Model>
  Model* modelOf(const QString& page) const {
    QQuickItem* item = app->item(page);
    return item ? item->findChild<Model*>() : nullptr;
  }
  // Анна's own circle opens "Статусы", and its button the composer.
  StoryComposerViewModel* openStoryComposer() {
    click(QStringLiteral("ownStoryCircle"));
    if (!app->waitForItem(QStringLiteral("statusesPage"))) return nullptr;
    settleFrames(app->window, 20);
    click(QStringLiteral("addStoryButton"));
    if (!app->waitForItem(QStringLiteral("storyComposerPage"))) return nullptr;
    settleFrames(app->window, 20);
    return modelOf<StoryComposerViewModel>(QStringLiteral("storyComposerPage"));
  }

  std::unique_ptr<PeerApp> boris;
};

TEST_F(CameraFlowE2e, AVideoNoteAndAVideoFromTheCameraPlayInBorissApp) {
  bothApps();
  if (HasFatalFailure()) return;
  ChatAttachmentsViewModel* vm = attachments();
  ASSERT_TRUE(vm);

  // A video note from the sheet: a circle of the camera's picture.
  pickFromSheet(QStringLiteral("video_note"));
  ASSERT_TRUE(waitUntil([&] { return vm->recordings()->cameraAnswer() != nullptr; }));
  EXPECT_TRUE(vm->recordings()->cameraTakesNote());
  shootInTheDialog(vm->recordings()->camera(), 2000, QStringLiteral("e2e-camera-video-note"));
  if (HasFatalFailure()) return;
  const std::optional<ChatMessage> note = borisReceived(ChatMessageKind::videoNote);
  ASSERT_TRUE(note);
  const std::optional<MediaCopy> noteFile = borisFileOf(*note);
  ASSERT_TRUE(noteFile);
  const TestMedia::Played notePlayed = TestMedia::playToTheEnd(noteFile->path);
  SCOPED_TRACE("the video note:" + bothEnds(true, noteFile->path));
  EXPECT_TRUE(notePlayed.ended) << notePlayed.error.toStdString();
  EXPECT_TRUE(notePlayed.hasVideo);
  EXPECT_TRUE(notePlayed.hasAudio);
  EXPECT_GE(notePlayed.durationMs, 1500);
  EXPECT_GT(notePlayed.frames, 5);

  // "Видео" → "Снять видео": an ordinary video.
  ASSERT_TRUE(waitUntil([&] { return !vm->busy(); }));
  pickFromSheet(QStringLiteral("video"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("videoSource_camera")));
  click(QStringLiteral("videoSource_camera"));
  ASSERT_TRUE(waitUntil([&] { return vm->recordings()->cameraAnswer() != nullptr; }));
  EXPECT_FALSE(vm->recordings()->cameraTakesNote());
  shootInTheDialog(vm->recordings()->camera(), 1500, QStringLiteral("e2e-camera-video"));
  if (HasFatalFailure()) return;
  const std::optional<ChatMessage> video = borisReceived(ChatMessageKind::video);
  ASSERT_TRUE(video);
  const std::optional<MediaCopy> videoFile = borisFileOf(*video);
  ASSERT_TRUE(videoFile);
  const TestMedia::Played videoPlayed = TestMedia::playToTheEnd(videoFile->path);
  SCOPED_TRACE("the video:" + bothEnds(false, videoFile->path));
  EXPECT_TRUE(videoPlayed.ended) << videoPlayed.error.toStdString();
  EXPECT_TRUE(videoPlayed.hasVideo);
  EXPECT_GE(videoPlayed.durationMs, 1000);
  EXPECT_FALSE(vm->recordings()->camera()) << "the camera stops once the take is sent";
}

TEST_F(CameraFlowE2e, AStoryVideoAndAStoryPhotoFromTheCameraReachBoris) {
  bothApps();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(modalPopupsClosed());

  // A video story filmed in the composer.
  StoryComposerViewModel* composer = openStoryComposer();
  ASSERT_TRUE(composer);
  click(QStringLiteral("storyKindVideo"));
  ASSERT_TRUE(waitUntil([&] { return composer->kind() == QStringLiteral("video"); }));
  click(QStringLiteral("storyCamera"));
  ASSERT_TRUE(waitUntil([&] { return composer->cameraAnswer() != nullptr; }));
  shootInTheDialog(composer->camera(), 2000, QStringLiteral("e2e-camera-story-video"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitUntil([&] { return !composer->mediaPath().isEmpty(); }, 60s));
  EXPECT_GE(composer->videoSeconds(), 1);
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyMediaCard")));
  ASSERT_TRUE(modalPopupsClosed());
  app->screenshot(QStringLiteral("e2e-camera-story-video-ready"));
  click(QStringLiteral("storyPublish"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("statusesPage")));
  auto* statuses = modelOf<StatusesViewModel>(QStringLiteral("statusesPage"));
  ASSERT_TRUE(statuses);
  ASSERT_TRUE(waitUntil([&] { return statuses->myStories().size() == 1; }, 60s));

  // Борис's app finds it and plays it.
  StatusesRepository& borisStories = boris->services().statusesRepository();
  std::optional<StoryItem> story;
  ASSERT_TRUE(waitUntil(
      [&] {
        runTask(borisStories.syncFromServer(borisUserId));
        for (const StoryItem& item : borisStories.stories())
          if (item.authorUserId == annaUserId && item.contentType == StoryContentType::video) story = item;
        return story.has_value();
      },
      60s));
  ASSERT_TRUE(story->mediaRef);
  const std::optional<MediaCopy> storyFile =
      runTask(borisStories.mediaCache().resolveToLocalPath(*story->mediaRef));
  ASSERT_TRUE(storyFile);
  const TestMedia::Played storyPlayed = TestMedia::playToTheEnd(storyFile->path);
  EXPECT_TRUE(storyPlayed.ended) << storyPlayed.error.toStdString();
  EXPECT_TRUE(storyPlayed.hasVideo);
  EXPECT_TRUE(storyPlayed.hasAudio);
  EXPECT_GE(storyPlayed.durationMs, 1500);

  // A photo taken in the composer shows in the story viewer.
  ASSERT_TRUE(modalPopupsClosed());
  settleFrames(app->window, 20);
  click(QStringLiteral("addStoryButton"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyComposerPage")));
  settleFrames(app->window, 20);
  composer = modelOf<StoryComposerViewModel>(QStringLiteral("storyComposerPage"));
  ASSERT_TRUE(composer);
  click(QStringLiteral("storyKindImage"));
  ASSERT_TRUE(waitUntil([&] { return composer->kind() == QStringLiteral("image"); }));
  click(QStringLiteral("storyCamera"));
  ASSERT_TRUE(waitUntil([&] { return composer->cameraAnswer() != nullptr; }));
  shootInTheDialog(composer->camera(), 0, QStringLiteral("e2e-camera-story-photo"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitUntil([&] { return composer->mediaPath().endsWith(QStringLiteral(".jpg")); }));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyPhotoPreview")));
  ASSERT_TRUE(waitUntil(
      [&] { return app->item(QStringLiteral("storyPhotoPreview"))->property("status").toInt() == 1; }));
  ASSERT_TRUE(modalPopupsClosed());
  app->screenshot(QStringLiteral("e2e-camera-story-photo-ready"));
  click(QStringLiteral("storyPublish"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("statusesPage")));
  statuses = modelOf<StatusesViewModel>(QStringLiteral("statusesPage"));
  ASSERT_TRUE(statuses);
  ASSERT_TRUE(waitUntil([&] { return statuses->myStories().size() == 2; }, 60s));
  ASSERT_TRUE(modalPopupsClosed());
  settleFrames(app->window, 20);
  click(QStringLiteral("ownStatusTile"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyViewerPage")));
  auto* viewer = modelOf<StoryViewerViewModel>(QStringLiteral("storyViewerPage"));
  ASSERT_TRUE(viewer);
  // The photo is the newer of her two stories.
  ASSERT_TRUE(waitUntil(
      [&] {
        if (viewer->kind() == QStringLiteral("video")) viewer->next();
        return viewer->kind() == QStringLiteral("image") && !viewer->imageSource().isEmpty();
      },
      60s));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyImage")));
  ASSERT_TRUE(
      waitUntil([&] { return app->item(QStringLiteral("storyImage"))->property("status").toInt() == 1; }));
  EXPECT_GT(app->item(QStringLiteral("storyImage"))->property("implicitWidth").toReal(), 0);
  settleFrames(app->window);
  app->screenshot(QStringLiteral("e2e-camera-story-photo-viewer"));
}

// Without a camera, the video note, "Снять видео" and the composer's
// "Снять фото" and "Снять видео" each say "Камера не найдена" and open
// nothing.
TEST_F(CameraFlowE2e, WithoutACameraEachPlaceSaysSo) {
  CallMediaDevices noCamera = testCamera();
  noCamera.videoSource = QStringLiteral("v4l2src device=/dev/lumex-no-camera");
  CallMediaDevices::setDefaults(noCamera);
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  ChatAttachmentsViewModel* vm = attachments();
  ASSERT_TRUE(vm);
  const auto saysNoCamera = [&] {
    return waitUntil([&] { return notifier().current() == QStringLiteral("Камера не найдена"); });
  };

  pickFromSheet(QStringLiteral("video_note"));
  EXPECT_TRUE(saysNoCamera()) << "video note";
  EXPECT_FALSE(vm->recordings()->cameraAnswer());
  pickFromSheet(QStringLiteral("video"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("videoSource_camera")));
  click(QStringLiteral("videoSource_camera"));
  EXPECT_TRUE(saysNoCamera()) << "video";
  EXPECT_FALSE(vm->recordings()->cameraAnswer());
  app->screenshot(QStringLiteral("e2e-camera-none-thread"));

  dismissSnacks();
  ASSERT_TRUE(modalPopupsClosed());
  StoryComposerViewModel* composer = openStoryComposer();
  ASSERT_TRUE(composer);
  for (const QString& kind : {QStringLiteral("Image"), QStringLiteral("Video")}) {
    dismissSnacks();
    click(QStringLiteral("storyKind") + kind);
    ASSERT_TRUE(waitUntil([&] { return composer->kind() == kind.toLower(); }));
    click(QStringLiteral("storyCamera"));
    EXPECT_TRUE(saysNoCamera()) << kind.toStdString();
    EXPECT_FALSE(composer->cameraAnswer());
    EXPECT_TRUE(composer->mediaPath().isEmpty());
  }
  app->screenshot(QStringLiteral("e2e-camera-none-story"));
}

}  // namespace
}  // namespace lumex::test
