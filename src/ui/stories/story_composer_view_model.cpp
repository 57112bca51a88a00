/*
 * Holds the draft of one story and turns it into publish requests. A dialog answer (pickFile) and
 * a camera take (captureWithCamera) both end in takeFile, which writes the media fields only after
 * its checks have passed. publishStory then copies the draft into one request, or one per clip for
 * a video, and sends them in order while _busy blocks a second run. The coroutines of the class
 * can outlive it, so after a wait they test a guard from _lifetime before they touch a member
 * again.
 */
#include "ui/stories/story_composer_view_model.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <cmath>

#include "features/chats/media/chat_media_limits.h"
#include "features/stories/statuses_repository.h"
#include "features/stories/stories_log.h"
#include "platform/log.h"
#include "platform/signal_until.h"
#include "ui/kit/screen_context.h"
#include "ui/media/capture_devices.h"
#include "ui/shell/app_router.h"
#include "ui/stories/stories_source.h"
#include "ui/stories/story_events.h"

namespace lumex {

namespace {

// The longest wait for the media back-end; a file that has reported neither a length nor an error
// by then counts as unreadable.
constexpr int kProbeMs = 10000;

// The length of a video in milliseconds as the media back-end reads it;
// none when it cannot open the file in time.
QCoro::Task<std::optional<qint64>> probeVideoLength(QString path) {
  QMediaPlayer player;
  bool timedOut = false;
  QTimer limit;
  limit.setSingleShot(true);
  // The wait below listens to mediaStatusChanged only, so the timeout sets its flag and repeats
  // that signal to have settled tested once more. Without the repeat, a back-end that has gone
  // silent would leave the caller waiting.
  QObject::connect(&limit, &QTimer::timeout, &player, [&] {
    timedOut = true;
    emit player.mediaStatusChanged(player.mediaStatus());
  });
  limit.start(kProbeMs);
  // Ends the wait on timeout, error or success. A loaded status alone is not enough: the duration
  // can still be 0 at that moment, and the caller needs a real length.
  const auto settled = [&] {
    const QMediaPlayer::MediaStatus status = player.mediaStatus();
    return timedOut || player.error() != QMediaPlayer::NoError || status == QMediaPlayer::InvalidMedia ||
           ((status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) &&
            player.duration() > 0);
  };
  // The length may become known after the last status change; repeating the status signal lets
  // settled see it.
  QObject::connect(&player, &QMediaPlayer::durationChanged, &player,
                   [&] { emit player.mediaStatusChanged(player.mediaStatus()); });
  player.setSource(QUrl::fromLocalFile(path));
  const SignalUntil<QMediaPlayer, void (QMediaPlayer::*)(QMediaPlayer::MediaStatus)> loaded{
      &player, &QMediaPlayer::mediaStatusChanged, settled};
  co_await loaded;
  std::optional<qint64> length;
  // settled is also true for a timeout or a failure, so success has to be told apart here.
  if (!timedOut && player.error() == QMediaPlayer::NoError && player.duration() > 0)
    length = player.duration();
  co_return length;
}

}  // namespace

StoryComposerViewModel::StoryComposerViewModel(QObject* parent) : StoryComposerViewModel(nullptr, parent) {}

// Runs once QML has attached the object to its engine, which the lookups need. A source passed to
// the constructor is kept, while the capture devices are looked up anew.
void StoryComposerViewModel::classBegin() {
  if (!_source) _source = ScreenContext::port(this, &ScreenContext::storyScreens);
  _devices = &CaptureDevices::of(this);
}

StoryComposerViewModel::StoryComposerViewModel(StoriesSource* source, QObject* parent)
    : StoryComposerViewModel(source, CaptureDevices::of(parent), parent) {}

StoryComposerViewModel::StoryComposerViewModel(StoriesSource* source, CaptureDevices& devices,
                                               QObject* parent)
    : QObject(parent), _source(source), _devices(&devices) {}

StoryComposerViewModel::~StoryComposerViewModel() {
  // Must come before the questions are dismissed: the dismissal wakes pickFile or
  // captureWithCamera, and their guards have to read false by then so that they return without
  // using this object.
  _lifetime.end();
  // An open file question ends with none; it lives until its answer has
  // reached the waiter from the event loop.
  for (std::unique_ptr<PopupResult>* slot : {&_fileAnswer, &_cameraAnswer}) {
    if (!*slot) continue;
    (*slot)->dismiss();
    slot->release()->deleteLater();
  }
}

QCoro::Task<> StoryComposerViewModel::showAndWait(AppRouter& router, QString myUserId) {
  const QVariantMap properties{{"myUserId", myUserId}};
  const int routeId = router.pushScreen(QStringLiteral("/story-composer"),
                                        QStringLiteral("Lumex/Stories/StoryComposerPage.qml"), properties);
  co_await router.waitClosed(routeId);
}

// Cuts the length into full clips and a shorter rest: 150 gives (0, 60), (60, 60), (120, 30). A
// length of 0, from a video shorter than a second, is raised to 1 and gives (0, 1), so there is at
// least one clip to publish.
QList<std::pair<int, int>> StoryComposerViewModel::clipPlan(int seconds) {
  const int total = std::max(1, seconds);
  QList<std::pair<int, int>> clips;
  for (int start = 0; start < total; start += clipSeconds)
    clips.append({start, std::min(clipSeconds, total - start)});
  return clips;
}

// Refused while publishing, because publishStory reads _kind after its first wait. takeFile
// compares the kind before and after its checks, so a file checked for another kind is dropped.
void StoryComposerViewModel::setKind(const QString& kind) {
  const StoryContentType next = storyContentTypeFromName(kind);
  if (next == _kind || _busy) return;
  _kind = next;
  // Text clears the media; photo and video keep it.
  if (_kind == StoryContentType::text) _clearMedia();
  emit changed();
}

void StoryComposerViewModel::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  emit changed();
}

// The bounds keep the cast within the four periods; they, durationLabels and the order of
// StatusVisibilityDuration have to change together.
void StoryComposerViewModel::setDurationIndex(int index) {
  if (index < 0 || index > 3 || index == int(_duration)) return;
  _duration = StatusVisibilityDuration(index);
  emit changed();
}

QStringList StoryComposerViewModel::durationLabels() const {
  return {QStringLiteral("Сутки"), QStringLiteral("2 дня"), QStringLiteral("3 дня"),
          QStringLiteral("Неделя")};
}

QString StoryComposerViewModel::mediaUrl() const {
  return _mediaPath.isEmpty() ? QString() : QUrl::fromLocalFile(_mediaPath).toString();
}

QString StoryComposerViewModel::mediaName() const { return QFileInfo(_mediaPath).fileName(); }

// Only the field that belongs to the kind counts: a text left over from before does not make a
// photo story publishable without a file. Text of spaces and line breaks alone counts as empty.
// publishStory asks this again, so a second tap during publishing does nothing.
bool StoryComposerViewModel::canPublish() const {
  if (_busy) return false;
  if (_kind == StoryContentType::text) return !_text.trimmed().isEmpty();
  return !_mediaPath.trimmed().isEmpty();
}

// Path and length go together, since clipPlan works from the length of the file that is published.
void StoryComposerViewModel::_clearMedia() {
  _mediaPath.clear();
  _videoSeconds = 0;
}

QObject* StoryComposerViewModel::camera() const { return _camera.data(); }

// Opens the camera, asks a question that stays open during the take, and treats its answer as the
// shutter or stop button. An answer of true yields a file for takeFile; false or none discards the
// take without a message.
QCoro::Task<> StoryComposerViewModel::captureWithCamera() {
  // One take at a time, also while the last one's file is being finished.
  if (_kind == StoryContentType::text || _busy || _cameraAnswer || _camera || _fileAnswer) co_return;
  if (!_devices->cameraAvailable()) {
    emit snack(noCameraText);
    co_return;
  }
  const bool photo = _kind == StoryContentType::image;
  const QString failedText = photo ? photoCaptureFailedText : videoCaptureFailedText;
  // The source may name no folder; takes then go to a folder of their own under the temp
  // directory.
  QString folder = _source ? _source->captureFolder() : QString();
  if (folder.isEmpty()) folder = QDir::temp().filePath(QStringLiteral("lumex-camera"));
  // The millisecond time in the name keeps a new take from overwriting an earlier one.
  const QString name = (photo ? QStringLiteral("story_photo_") : QStringLiteral("story_video_")) +
                       QString::number(QDateTime::currentMSecsSinceEpoch()) +
                       (photo ? QStringLiteral(".jpg") : QStringLiteral(".mp4"));
  const QString path = QDir(folder).filePath(name);
  CameraTake* camera = _devices->openCamera(this);
  // Each step runs only if the one before succeeded. A photo needs just the preview for now, while
  // a video records from here on, with a limit of 180 * 1000 = 180000 ms.
  bool started = camera && QDir().mkpath(folder);
  if (started && photo) started = camera->startPreview();
  if (started && !photo) started = camera->startRecording(path, qint64(maxVideoSeconds) * 1000);
  if (!started) {
    // Nothing is connected to the camera yet and _camera does not point to it, so it can be
    // deleted at once; deleting null does nothing.
    delete camera;
    emit snack(failedText);
    co_return;
  }
  _camera = camera;
  // A video that reaches three minutes, or a camera that stops by itself,
  // ends the take as if "Стоп" or "Снять" was pressed.
  const auto stop = [this] {
    // The camera can signal when no question is open; then there is nothing to answer.
    if (_cameraAnswer) _cameraAnswer->answer(true);
  };
  connect(camera, &CameraTake::limitReached, this, stop);
  connect(camera, &CameraTake::ended, this, stop);
  const auto alive = _lifetime.guard();
  const std::function<void()> notify = [this] { emit cameraAskedChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_cameraAnswer, notify, alive);
  if (!alive) co_return;
  QPointer<CameraTake> guard = camera;
  std::optional<QString> taken;
  if (answer && answer->toBool() && guard) {
    if (photo) {
      if (!guard->failed() && guard->takePhoto(path)) taken = path;
    } else {
      // The recording is closed before its path is used; the wait gives none when there is no
      // usable file.
      taken = co_await guard->finish();
      if (!alive) co_return;
    }
    if (!taken) emit snack(failedText);
  }
  // Tested again because the camera may have been destroyed during the wait for the file.
  if (guard) {
    guard->cancel();
    guard->deleteLater();
  }
  // Cleared before the file is checked, so the page can drop the camera view while takeFile is
  // still at work.
  _camera = nullptr;
  emit cameraAskedChanged();
  if (taken) co_await takeFile(*taken);
}

QCoro::Task<> StoryComposerViewModel::pickFile() {
  if (_kind == StoryContentType::text || _fileAnswer || _busy) co_return;
  const auto alive = _lifetime.guard();
  // Set before the question opens, because the file dialog reads the purpose on the same signal
  // that announces the question.
  _filePurpose = kind();
  const std::function<void()> notify = [this] { emit fileAskedChanged(); };
  const std::optional<QString> path = co_await PopupResult::askLocalPath(_fileAnswer, notify, alive);
  if (!alive || !path || path->trimmed().isEmpty()) co_return;
  co_await takeFile(*path);
}

// Checks a file against the chat media limits and, for a video, its length. The draft changes only
// at the end, so a refused file leaves the earlier media in place.
QCoro::Task<> StoryComposerViewModel::takeFile(QString path) {
  const auto alive = _lifetime.guard();
  const QString picked = path.trimmed();
  // Remembered because the user can switch the kind during either wait; a file checked as a photo
  // must not land in a video story.
  const StoryContentType kindAsked = _kind;
  const std::optional<QString> problem = co_await ChatMediaLimits::validateFile(picked);
  if (!alive || _kind != kindAsked) co_return;
  if (problem) {
    emit snack(*problem);
    co_return;
  }
  if (kindAsked == StoryContentType::image) {
    _mediaPath = picked;
    _videoSeconds = 0;
    emit changed();
    co_return;
  }
  // A video is taken only when the media back-end can open it.
  const std::optional<qint64> length = co_await probeVideoLength(picked);
  if (!alive || _kind != kindAsked) co_return;
  if (!length) {
    emit snack(videoUnreadableText);
    co_return;
  }
  // Whole seconds, rounded down: 61500 ms gives 61, and 180900 ms gives 180, which still passes
  // the limit. The cap of one day keeps the value within int and stays far above the limit, so an
  // overlong video is still refused.
  const int seconds = int(std::min<qint64>(*length / 1000, 24 * 3600));
  if (seconds > maxVideoSeconds) {
    emit snack(videoTooLongText);
    co_return;
  }
  _mediaPath = picked;
  _videoSeconds = seconds;
  emit changed();
}

QCoro::Task<> StoryComposerViewModel::publishStory() {
  if (!_source || !canPublish()) co_return;
  const auto alive = _lifetime.guard();
  // Set before the first wait, so that a second call finds canPublish false.
  _busy = true;
  emit changed();
  StoriesSource* source = _source;
  const std::optional<QString> active = co_await source->readActiveUserId();
  if (!alive) co_return;
  StatusesRepository::PublishRequest base;
  base.authorUserId = active && !active->isEmpty() ? *active : _myUserId;
  base.authorDisplayName = source->displayName();
  base.authorAvatar = source->avatar();
  base.contentType = _kind;
  base.duration = _duration;
  QList<StatusesRepository::PublishRequest> requests;
  // A video becomes one request per clip, all naming the same file with a different window: 150
  // seconds give starts 0, 60 and 120. The clips carry no text.
  if (_kind == StoryContentType::video && !_mediaPath.isEmpty()) {
    base.mediaPath = _mediaPath;
    for (const auto& [start, length] : clipPlan(_videoSeconds)) {
      StatusesRepository::PublishRequest clip = base;
      clip.clipStartSeconds = start;
      clip.clipDurationSeconds = length;
      requests.append(clip);
    }
  } else {
    // A text story sends no media path; a photo sends the text along with its path.
    if (_kind != StoryContentType::text) base.mediaPath = _mediaPath;
    base.text = _text;
    requests.append(base);
  }
  StatusesRepository& repository = source->statuses();
  try {
    // In order, each after the one before; clips already out stay out.
    for (const StatusesRepository::PublishRequest& request : requests) {
      co_await repository.publishStory(request);
      // Once the composer is gone, the clips not yet sent are dropped.
      if (!alive) co_return;
    }
  } catch (const std::exception&) {
    logCaught(lumexStoriesLog(), "publish a story", std::current_exception());
    if (!alive) co_return;
    // The draft stays as it was, so the user can press publish again.
    _busy = false;
    emit changed();
    emit snack(publishFailedText);
    co_return;
  }
  if (!alive) co_return;
  _busy = false;
  emit changed();
  // Other screens hear of the story before finished asks for this page to close.
  emit StoryEvents::instance().storyPublished();
  emit finished();
}

}  // namespace lumex
