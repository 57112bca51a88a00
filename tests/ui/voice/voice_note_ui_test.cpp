// Voice notes on the real thread screen, with a private PulseAudio's null
// sink (a tone) as the microphone: takes in a row that each record the
// microphone, playback pausing while a recording runs, and what the thread
// says where no microphone or camera exists.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include "app/desktop_capture_devices.h"
#include "features/calls/webrtc/web_rtc_call_session.h"
#include "features/chats/domain/media_body.h"
#include "support/test_media.h"
#include "support/virtual_microphone.h"
#include "tests/ui/support/fake_attachment_source.h"
#include "tests/ui/support/stored_thread_source.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/kit/ui_notifier.h"
#include "ui/thread/chat_attachments_view_model.h"
#include "ui/thread/chat_media_controller.h"
#include "ui/thread/chat_thread_view_model.h"
#include "ui/thread/voice_note_recorder.h"

using namespace lumex;
using namespace lumex::test;

namespace {

const QByteArray kScreen = R"(
import QtQuick
import QtQuick.Controls
import Lumex.Thread
ApplicationWindow {
    width: 900; height: 800; visible: true
    ChatThreadPage {
        objectName: "screen"; anchors.fill: parent; chatId: "c1"; title: "Борис"; embedded: true
        hasComposer: true
    }
}
)";

// The desktop's camera and microphone, as the app installs them.
CaptureDevices& desktopDevices() {
  static DesktopCaptureDevices devices;
  return devices;
}

// Started before anything asks Qt for audio devices; lives for the process.
VirtualMicrophone& microphone() {
  static VirtualMicrophone* shared = new VirtualMicrophone();
  return *shared;
}

struct Screen {
  Screen(StoredThreadSource& thread, FakeAttachmentSource& attachments)
      : scene((windowScreens().chatThread = &thread, windowScreens().attachments = &attachments, kScreen)),
        source(thread) {}
  ~Screen() {
    waitUntil([&] { return source.pendingAnswers == 0; });
    scene.root.reset();
    windowScreens().chatThread = nullptr;
    windowScreens().attachments = nullptr;
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }
  ChatThreadViewModel* thread() const {
    return scene.item("screen")->property("viewModel").value<ChatThreadViewModel*>();
  }
  ChatAttachmentsViewModel* vm() const {
    return scene.item("screen")->property("attachments").value<ChatAttachmentsViewModel*>();
  }
  ChatMediaController* media() const {
    return scene.item("screen")->property("media").value<ChatMediaController*>();
  }
  bool opened() const {
    QQuickItem* list = scene.item("messageList");
    return thread() && !thread()->initialOpenInProgress() && list && list->property("count").toInt() > 0;
  }
  QQuickItem* shown(const QString& name) const {
    QQuickItem* found = nullptr;
    waitUntil([&] {
      found = scene.item(name);
      return found && found->isVisible() && found->width() > 0;
    });
    return found && found->isVisible() ? found : nullptr;
  }
  void click(QQuickItem* item) const {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(scene.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  QString takeSnack() const {
    waitUntil([] { return !windowNotifier().current().isEmpty(); });
    QString last;
    while (!windowNotifier().current().isEmpty()) {
      last = windowNotifier().current();
      windowNotifier().dismissCurrent();
    }
    return last;
  }
  QmlScene scene;
  StoredThreadSource& source;
};

}  // namespace

// Fifteen takes in a row from the microphone: each reaches a second of sound
// and leaves a file that plays for as long as the take recorded, the tone
// throughout.
TEST(VoiceNoteUi, EveryTakeInARowRecordsTheMicrophoneIntoAFileOfItsLength) {
  ASSERT_TRUE(microphone().running()) << microphone().error().toStdString();
  QTemporaryDir folder;
  constexpr int rate = 44100;
  for (int take = 0; take < 15; ++take) {
    SCOPED_TRACE(take);
    VoiceNoteRecorder recorder(desktopDevices());
    qint64 recorded = 0;
    bool failed = false;
    QObject::connect(&recorder, &VoiceNoteRecorder::durationChanged, [&](qint64 ms) { recorded = ms; });
    QObject::connect(&recorder, &VoiceNoteRecorder::failed, [&] { failed = true; });
    const QString path = folder.filePath(QStringLiteral("take%1.m4a").arg(take));
    QElapsedTimer running;
    running.start();
    ASSERT_TRUE(recorder.start(path)) << recorder.lastError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return recorded >= 1000 || failed; }, std::chrono::seconds(30)))
        << "recorded " << recorded << " ms in " << running.elapsed() << " ms";
    ASSERT_FALSE(failed) << recorder.lastError().toStdString();
    const qint64 told = recorded;
    const std::optional<QString> written = runTask(recorder.stop());
    const double longest = double(running.elapsed()) / 1000;
    ASSERT_EQ(written, std::optional<QString>(path));
    QString error;
    const std::vector<float> samples = TestMedia::decodeMono(path, rate, &error);
    ASSERT_FALSE(samples.empty()) << error.toStdString();
    // At least what the recorder told, at most the time it ran.
    const double seconds = double(samples.size()) / rate;
    EXPECT_GE(seconds, double(told) / 1000 - 0.1) << "told " << told << " ms";
    EXPECT_LE(seconds, longest + 0.1) << "ran " << longest << " s";
    EXPECT_GT(TestMedia::rms(samples, 0, samples.size()), 0.05);
  }
}

// A microphone that does not open refuses the start; one that fails during
// the take says so once, and what it gave before is kept in a playable file.
TEST(VoiceNoteUi, AMicrophoneThatFailsRefusesTheStartOrEndsTheTake) {
  QTemporaryDir folder;
  CallMediaDevices devices;
  devices.audioSource = QStringLiteral("nosuchsource");
  CallMediaDevices::setDefaults(devices);
  {
    VoiceNoteRecorder recorder(desktopDevices());
    EXPECT_FALSE(recorder.start(folder.filePath(QStringLiteral("none.m4a"))));
    EXPECT_FALSE(recorder.lastError().isEmpty());
    EXPECT_FALSE(recorder.recording());
  }
  // Ten buffers of 100 ms, then an error.
  devices.audioSource =
      QStringLiteral("audiotestsrc is-live=true samplesperbuffer=4410 ! identity error-after=10");
  CallMediaDevices::setDefaults(devices);
  VoiceNoteRecorder recorder(desktopDevices());
  int failures = 0;
  qint64 recorded = 0;
  QObject::connect(&recorder, &VoiceNoteRecorder::failed, [&] { ++failures; });
  QObject::connect(&recorder, &VoiceNoteRecorder::durationChanged, [&](qint64 ms) { recorded = ms; });
  const QString path = folder.filePath(QStringLiteral("cut.m4a"));
  ASSERT_TRUE(recorder.start(path)) << recorder.lastError().toStdString();
  EXPECT_TRUE(waitUntil([&] { return failures > 0; }, std::chrono::seconds(30)));
  EXPECT_FALSE(recorder.lastError().isEmpty());
  const std::optional<QString> written = runTask(recorder.stop());
  EXPECT_EQ(failures, 1);
  EXPECT_GE(recorded, 800);
  ASSERT_EQ(written, std::optional<QString>(path));
  EXPECT_FALSE(TestMedia::decodeMono(path, 44100).empty());
  CallMediaDevices::setDefaults(std::nullopt);
}

TEST(VoiceNoteUi, RecordingPausesThePlayer) {
  ASSERT_TRUE(microphone().running()) << microphone().error().toStdString();
  QTemporaryDir folder;
  QString error;
  const QString note = TestMedia::opusVoiceNote(folder.filePath("long.ogg"), 6000, &error);
  ASSERT_FALSE(note.isEmpty()) << error.toStdString();
  StoredThreadSource thread;
  ChatMessage voice =
      threadMessage("v1", thread.own, MediaBody::voice(6, note), QDateTime::currentDateTime());
  voice.kind = ChatMessageKind::voice;
  voice.voiceRef = note;
  voice.voiceDurationSeconds = 6;
  thread.stored = {voice};
  FakeAttachmentSource source(thread);
  Screen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  runTask(screen.media()->toggleVoicePlayback("v1"));
  ASSERT_TRUE(waitUntil([&] { return screen.media()->playing(); }));
  runTask(screen.vm()->recordings()->startVoiceRecording());
  ASSERT_TRUE(screen.vm()->recordings()->recording());
  EXPECT_TRUE(waitUntil([&] { return !screen.media()->playing(); }));
  EXPECT_FALSE(screen.media()->voicePlayback().voiceActive());
  // The bar stands in for the composer while the microphone's sound comes in.
  EXPECT_TRUE(
      waitUntil([&] { return screen.vm()->recordings()->recordedMs() >= 1000; }, std::chrono::seconds(30)));
  ASSERT_TRUE(screen.shown(QStringLiteral("recordingClock")));
  screen.scene.screenshot("thread-voice-recording");
  runTask(screen.vm()->recordings()->cancelVoiceRecording());
}

// The screen goes while a take runs: the recorder finishes the file after
// the screen is gone, from the main event loop, and nothing of the torn-down
// screen is touched meanwhile. The take stays where it was written, unsent.
TEST(VoiceNoteUi, ClosingTheThreadWhileRecordingFinishesTheTakeAfterTheScreenIsGone) {
  ASSERT_TRUE(microphone().running()) << microphone().error().toStdString();
  StoredThreadSource thread;
  thread.stored = {threadMessage("m1", "peer", "Привет", QDateTime::currentDateTime())};
  FakeAttachmentSource source(thread);
  const QDir documents(source.documents.path());
  {
    Screen screen(thread, source);
    ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
    runTask(screen.vm()->recordings()->startVoiceRecording());
    ASSERT_TRUE(screen.vm()->recordings()->recording());
    waitUntil([&] { return screen.vm()->recordings()->recordedMs() > 300; }, std::chrono::seconds(20));
  }
  const QStringList takes = documents.entryList(QDir::Files);
  ASSERT_EQ(takes.size(), 1) << takes.join(' ').toStdString();
  // Complete once it decodes.
  const QString take = documents.filePath(takes.first());
  EXPECT_TRUE(
      waitUntil([&] { return !TestMedia::decodeMono(take, 44100).empty(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(source.sentVoiceNotes.isEmpty());
}

TEST(VoiceNoteUi, WithoutAMicrophoneOrCameraTheUserIsToldSo) {
  StoredThreadSource thread;
  thread.stored = {threadMessage("m1", "peer", "Привет", QDateTime::currentDateTime())};
  FakeAttachmentSource source(thread);
  Screen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  VoiceNoteRecorder::setAvailableForTests(false);
  CallMediaDevices noCamera = CallMediaDevices::system();
  noCamera.videoSource = QStringLiteral("v4l2src device=/dev/lumex-no-camera");
  CallMediaDevices::setDefaults(noCamera);
  runTask(screen.vm()->recordings()->startVoiceRecording());
  EXPECT_EQ(screen.takeSnack(), "Микрофон не найден");
  EXPECT_FALSE(screen.vm()->recordings()->recording());
  runTask(screen.vm()->recordings()->recordVideoNote());
  EXPECT_EQ(screen.takeSnack(), "Камера не найдена");
  auto choosing = screen.vm()->sendVideo();
  ASSERT_TRUE(waitUntil([&] { return screen.vm()->videoSourceAnswer() != nullptr; }));
  screen.vm()->videoSourceAnswer()->answer(QStringLiteral("camera"));
  runTask(std::move(choosing));
  EXPECT_EQ(screen.takeSnack(), "Камера не найдена");
  EXPECT_TRUE(source.sentFiles.isEmpty());
  VoiceNoteRecorder::setAvailableForTests(std::nullopt);
  CallMediaDevices::setDefaults(std::nullopt);
}

// A video note filmed from the test camera on the thread screen: "Отмена"
// keeps nothing; a take that reaches its limit ends by itself, is sent as a
// video note and the camera stops; a camera that fails during the take
// closes the dialog with "Не удалось снять видео" and sends nothing.
TEST(VoiceNoteUi, AVideoNoteFromTheCameraIsSentAtItsLimitAndACancelledOrFailedOneIsNot) {
  StoredThreadSource thread;
  thread.stored = {threadMessage("m1", "peer", "Привет", QDateTime::currentDateTime())};
  FakeAttachmentSource source(thread);
  CallMediaDevices camera;
  camera.audioSource = QStringLiteral("audiotestsrc is-live=true");
  camera.videoSource = QStringLiteral(
      "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=15/1");
  camera.audioSink = QStringLiteral("fakesink");
  CallMediaDevices::setDefaults(camera);
  {
    Screen screen(thread, source);
    ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
    ChatAttachmentsViewModel* vm = screen.vm();
    const QDir documents(source.documentsFolder());

    auto cancelled = vm->recordings()->recordVideoNote();
    ASSERT_TRUE(waitUntil([&] { return vm->recordings()->cameraAnswer() != nullptr; }));
    QQuickItem* cancel = screen.shown(QStringLiteral("cameraCancel"));
    ASSERT_TRUE(cancel);
    ASSERT_TRUE(waitUntil([&] {
      return vm->recordings()->camera() && vm->recordings()->camera()->property("frames").toLongLong() > 0;
    }));
    screen.click(cancel);
    runTask(std::move(cancelled));
    EXPECT_FALSE(vm->recordings()->camera());
    EXPECT_TRUE(source.sentFiles.isEmpty());
    EXPECT_TRUE(documents.entryList(QDir::Files).isEmpty())
        << documents.entryList(QDir::Files).join(' ').toStdString();

    vm->recordings()->setVideoNoteLimit(1500);
    auto limited = vm->recordings()->recordVideoNote();
    ASSERT_TRUE(waitUntil([&] { return vm->recordings()->cameraAnswer() != nullptr; }));
    ASSERT_TRUE(screen.shown(QStringLiteral("cameraPreview")));
    ASSERT_TRUE(waitUntil([&] { return screen.scene.item("cameraPreview")->property("hasFrame").toBool(); }));
    screen.scene.screenshot("thread-video-note-camera");
    runTask(std::move(limited));
    ASSERT_EQ(source.sentFiles.size(), 1);
    EXPECT_TRUE(source.sentFiles[0].startsWith("videoNote:" + documents.path() + "/video_note_"))
        << source.sentFiles[0].toStdString();
    EXPECT_FALSE(vm->recordings()->camera());
    EXPECT_FALSE(vm->recordings()->cameraAnswer());

    CallMediaDevices failing = camera;
    failing.videoSource = QStringLiteral("videotestsrc is-live=true ! identity error-after=5");
    CallMediaDevices::setDefaults(failing);
    // Only the camera's failure ends this take, however slowly its frames come.
    vm->recordings()->setVideoNoteLimit(ChatAttachmentsViewModel::videoNoteLimitMs);
    runTask(vm->recordings()->recordVideoNote());
    EXPECT_EQ(screen.takeSnack(), QString::fromUtf8("Не удалось снять видео"));
    EXPECT_EQ(source.sentFiles.size(), 1);
    EXPECT_FALSE(vm->recordings()->cameraAnswer());
  }
  CallMediaDevices::setDefaults(std::nullopt);
}
