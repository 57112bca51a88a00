/*
 * Plays buckets of stories one after another, each bucket holding one author's stories. _begin,
 * next and previous pick a position, and _activate resets the state, fetches the media and starts
 * either the ticker or a player. Ticks or player positions drive the progress, and its end calls
 * next, which moves on or closes the viewer. Only the latest _activate may show its result, which
 * _generation decides. _held and _picking together pause both the ticker and the player.
 */
#include "ui/stories/story_viewer_view_model.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>
#include <algorithm>

#include "base/text/foreign_text.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/memory_media.h"
#include "features/stories/statuses_repository.h"
#include "features/stories/stories_log.h"
#include "platform/log.h"
#include "ui/chatlist/pick_chat_view_model.h"
#include "ui/kit/screen_context.h"
#include "ui/media/media_image_provider.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"
#include "ui/stories/stories_source.h"
#include "ui/stories/story_events.h"

namespace lumex {

namespace {

// What an opening hands the page it pushes: the page's model takes it by
// number, so the buckets never pass through QML.
struct ViewerRequest {
  QList<StoryBucket> buckets;
  int initialBucket = 0;
  QString myUserId;
  QString myDisplayName;
};
// Filled by showAndWait and emptied by setRequest; a function static, so it exists at its first
// use.
QHash<int, ViewerRequest>& pendingRequests() {
  static QHash<int, ViewerRequest> requests;
  return requests;
}
// Raised before use, so the first request is 1 and 0 can stand for no request, as start() relies
// on.
int gLastRequest = 0;

// How long a story without a playable video is shown, in milliseconds.
constexpr int kTextMs = 5000;
constexpr int kImageMs = 6000;
constexpr int kVideoWithoutFileMs = 8000;

// True only for a regular file on disk; a path held in memory alone does not count, because the
// player needs a file.
bool fileThere(const std::optional<QString>& path) { return path && QFileInfo(*path).isFile(); }

// Pushes the viewer for `request` and waits until it has closed.
QCoro::Task<> showViewerAndWait(AppRouter& router, int request) {
  const QVariantMap properties{{"request", request}};
  const int routeId = router.pushScreen(QStringLiteral("/story-viewer"),
                                        QStringLiteral("Lumex/Stories/StoryViewerPage.qml"), properties);
  co_await router.waitClosed(routeId);
  // Usually already taken by the page's model; this drops the request of a page that never asked
  // for it.
  pendingRequests().remove(request);
}

// Marks the story viewed on the server and tells the lists, whether or not
// the viewer is still open. A failed mark is logged; the next showing tries
// again.
QCoro::Task<> markStoryViewed(StatusesRepository& repository, QString storyId, QString viewerId,
                              QString viewerName) {
  // Takes its strings by value and uses no view model, so the mark can finish after the viewer has
  // gone.
  try {
    co_await repository.markViewedRemote(storyId, viewerId, viewerName);
  } catch (const std::exception&) {
    logCaught(lumexStoriesLog(), "mark a story viewed", std::current_exception());
    co_return;
  }
  emit StoryEvents::instance().storyViewed();
}

}  // namespace

StoryViewerViewModel::StoryViewerViewModel(QObject* parent) : StoryViewerViewModel(nullptr, parent) {}

StoryViewerViewModel::StoryViewerViewModel(StoriesSource* source, QObject* parent)
    : QObject(parent), _source(source) {
  // One repeating timer serves the stories that play no video; _startTimer sets how many ticks a
  // story lasts.
  _ticker.setInterval(tickMs);
  connect(&_ticker, &QTimer::timeout, this, &StoryViewerViewModel::tick);
}

void StoryViewerViewModel::classBegin() {
  if (!_source) _source = ScreenContext::port(this, &ScreenContext::storyScreens);
}

StoryViewerViewModel::~StoryViewerViewModel() {
  // Ended before the question below is dismissed, so the woken loadViewers finds its guard false.
  _lifetime.end();
  _ticker.stop();
  _releasePlayer();
  // An open sheet's wait ends with none; the question lives until its
  // answer has reached the waiter from the event loop.
  if (_viewersAnswer) {
    _viewersAnswer->dismiss();
    _viewersAnswer.release()->deleteLater();
  }
}

QCoro::Task<> StoryViewerViewModel::showAndWait(AppRouter& router, QList<StoryBucket> buckets,
                                                int initialBucket, QString myUserId, QString myDisplayName) {
  const int request = ++gLastRequest;
  // Stored before the page is pushed, because the page's model may ask for the request while it is
  // being created.
  pendingRequests().insert(request, ViewerRequest{buckets, initialBucket, myUserId, myDisplayName});
  return showViewerAndWait(router, request);
}

void StoryViewerViewModel::setRequest(int request) {
  if (request == _request) return;
  _request = request;
  // take removes the entry, so a number works once. An unknown number yields no buckets, and
  // _begin then closes the viewer.
  const ViewerRequest taken = pendingRequests().take(request);
  _buckets = taken.buckets;
  _initialBucket = taken.initialBucket;
  _initialStory = 0;
  _myUserId = taken.myUserId;
  _myDisplayName = taken.myDisplayName;
  emit storyChanged();
  // Covers the page that binds its request after completing: start() has then returned without
  // beginning.
  if (_completed) _begin();
}

// Does not begin the show by itself. Without a request, the buckets must be there before start().
void StoryViewerViewModel::setBuckets(QList<StoryBucket> buckets) {
  _buckets = std::move(buckets);
  emit storyChanged();
}

void StoryViewerViewModel::setVideoOutput(QObject* output) {
  if (output == _videoOutput) return;
  _videoOutput = output;
  // The output may arrive after the player was made; _startVideo handles the opposite order.
  if (_player) _player->setVideoOutput(output);
  emit videoOutputChanged();
}

void StoryViewerViewModel::setPicker(PickChatViewModel* picker) {
  if (picker == _picker) return;
  _picker = picker;
  emit pickerChanged();
}

// Gives null for a position outside the buckets. The pointer leads into _buckets and dies when
// they are replaced, so coroutines copy the story before they wait.
const StoryItem* StoryViewerViewModel::currentStory() const {
  if (_bucketIndex < 0 || _bucketIndex >= _buckets.size()) return nullptr;
  const QList<StoryItem>& stories = _buckets[_bucketIndex].stories;
  if (_storyIndex < 0 || _storyIndex >= stories.size()) return nullptr;
  return &stories[_storyIndex];
}

int StoryViewerViewModel::storyCount() const {
  if (_bucketIndex < 0 || _bucketIndex >= _buckets.size()) return 0;
  return int(_buckets[_bucketIndex].stories.size());
}

QString StoryViewerViewModel::positionText() const {
  return QString::number(_storyIndex + 1) + QLatin1Char('/') + QString::number(storyCount());
}

QString StoryViewerViewModel::authorName() const {
  // The name the author chose: an override in it must not reverse what follows.
  return _bucketIndex < _buckets.size() ? ForeignText::contained(_buckets[_bucketIndex].authorDisplayName)
                                        : QString();
}

QString StoryViewerViewModel::authorAvatar() const {
  return _bucketIndex < _buckets.size() ? _buckets[_bucketIndex].authorAvatarUrl : QString();
}

QString StoryViewerViewModel::authorUserId() const {
  return _bucketIndex < _buckets.size() ? _buckets[_bucketIndex].authorUserId : QString();
}

QString StoryViewerViewModel::kind() const {
  const StoryItem* story = currentStory();
  return story ? storyContentTypeName(story->contentType) : QStringLiteral("text");
}

// Text that starts with "fileId:" is a media reference rather than words for the reader, so it
// shows as empty.
QString StoryViewerViewModel::text() const {
  const StoryItem* story = currentStory();
  const QString text = story ? story->text.value_or(QString()).trimmed() : QString();
  return text.startsWith(QLatin1String("fileId:")) ? QString() : text;
}

bool StoryViewerViewModel::isOwnStory() const {
  const StoryItem* story = currentStory();
  return story && story->authorUserId == _myUserId;
}

// Empty until _activate has found the photo, and again if its copy is no longer held in memory or
// on disk; the page can then show the photo as unavailable.
QString StoryViewerViewModel::imageSource() const {
  if (kind() != QLatin1String("image") || !MemoryMedia::existsAnywhere(_mediaPath)) return {};
  return MediaImageProvider::sourceFor(_mediaPath).toString();
}

void StoryViewerViewModel::start() {
  _completed = true;
  // The page binds its opening after completing in some orders: begin then.
  if (_request == 0 && _buckets.isEmpty()) return;
  _begin();
}

void StoryViewerViewModel::_begin() {
  // Both start() and setRequest can get here; only the first call begins the show.
  if (_started) return;
  _started = true;
  _bucketIndex = _initialBucket;
  _storyIndex = _initialStory;
  emit storyChanged();
  // An initial position outside the buckets has nothing to show, so the viewer closes at once.
  if (!currentStory()) {
    close();
    return;
  }
  fireAndForget(lumexStoriesLog(), "show a story", _activate());
}

void StoryViewerViewModel::_moveTo(int bucket, int story) {
  _bucketIndex = bucket;
  _storyIndex = story;
  emit storyChanged();
  fireAndForget(lumexStoriesLog(), "show a story", _activate());
}

// Called by the user, by tick at the end of the time and by the player at the end of the video. In
// a bucket of 3 stories, index 2 fails 3 < 3 and leads to story 0 of the next bucket.
void StoryViewerViewModel::next() {
  if (_closing || !_started) return;
  if (_storyIndex + 1 < storyCount()) {
    _moveTo(_bucketIndex, _storyIndex + 1);
    return;
  }
  // Buckets after an empty one are never shown.
  const int nextBucket = _bucketIndex + 1;
  if (nextBucket >= _buckets.size() || _buckets[nextBucket].stories.isEmpty()) {
    close();
    return;
  }
  _moveTo(nextBucket, 0);
}

// Goes back within the bucket, then to the last story of the bucket before: with 4 stories there,
// to index 3.
void StoryViewerViewModel::previous() {
  if (_closing || !_started) return;
  if (_storyIndex > 0) {
    _moveTo(_bucketIndex, _storyIndex - 1);
    return;
  }
  const int before = _bucketIndex - 1;
  if (before < 0 || _buckets[before].stories.isEmpty()) {
    // The first story starts again.
    _moveTo(_bucketIndex, 0);
    return;
  }
  _moveTo(before, int(_buckets[before].stories.size()) - 1);
}

void StoryViewerViewModel::hold() {
  _held = true;
  _applyPause();
}

void StoryViewerViewModel::release() {
  _held = false;
  _applyPause();
}

void StoryViewerViewModel::_applyPause() {
  // Held by the user, or the chat picker of a forward is open: the story
  // waits, so it cannot run out (and close the viewer) under the picker.
  const bool paused = _held || _picking;
  if (paused == _paused) return;
  _paused = paused;
  if (_paused) {
    if (_player) _player->pause();
  } else if (_player && _videoShown && !_closing) {
    _player->play();
  }
  emit stateChanged();
}

void StoryViewerViewModel::fling(double velocity) {
  if (velocity > flingVelocity) close();
}

void StoryViewerViewModel::close() {
  if (_closing) return;
  // Set first, because next, tick and a media fetch still under way test it before they do
  // anything.
  _closing = true;
  _ticker.stop();
  if (_player) {
    // Disconnected before the pause, so that no late player signal moves the story on. The player
    // itself is released in the destructor.
    _player->disconnect(this);
    _player->pause();
  }
  emit stateChanged();
  emit finished();
}

void StoryViewerViewModel::openAuthorProfile() {
  if (_bucketIndex < 0 || _bucketIndex >= _buckets.size()) return;
  const StoryBucket& bucket = _buckets[_bucketIndex];
  UserProfileArgs args;
  args.displayName = bucket.authorDisplayName;
  args.userId = bucket.authorUserId;
  args.avatarUrl = bucket.authorAvatarUrl;
  if (AppRouter* router = AppRouter::of(this))
    router->pushNamed(QStringLiteral("/user-profile"), QVariant::fromValue(args));
}

void StoryViewerViewModel::_setLoading(bool loading) {
  if (loading == _loading) return;
  _loading = loading;
  emit stateChanged();
}

void StoryViewerViewModel::_setProgress(double progress) {
  if (progress == _progress) return;
  _progress = progress;
  emit progressChanged();
}

// Often runs inside a signal of this very player, by way of next() and _activate, hence
// deleteLater. The signals are cut before stop(), so stopping cannot report a position or an end
// to the story that follows.
void StoryViewerViewModel::_releasePlayer() {
  if (!_player) return;
  _player->disconnect(this);
  _player->stop();
  _player->setVideoOutput(nullptr);
  _player->deleteLater();
  _audio->deleteLater();
  _player = nullptr;
  _audio = nullptr;
}

QCoro::Task<> StoryViewerViewModel::_activate() {
  // Each showing gets a new number. If the user moves on while the media of showing 3 is being
  // fetched, the number becomes 4, and the older coroutine ends at the check after its wait.
  const quint64 generation = ++_generation;
  const auto alive = _lifetime.guard();
  // The old story's ticker and player must stop before the wait, or they could move the viewer on
  // while the new story is loading.
  _ticker.stop();
  _releasePlayer();
  _setProgress(0);
  _setLoading(true);
  _mediaPath.clear();
  _media = MediaCopy();
  _videoShown = false;
  emit mediaChanged();
  const StoryItem* shown = currentStory();
  if (!shown || !_source) {
    _setLoading(false);
    co_return;
  }
  // A copy, since the buckets may be replaced during the wait.
  const StoryItem story = *shown;
  // The view mark runs beside the story: a slow or failed mark never holds
  // it back.
  if (story.authorUserId != _myUserId) {
    fireAndForget(lumexStoriesLog(), "mark a story viewed", _markViewed(story));
  }
  if (story.contentType == StoryContentType::text) {
    _startTimer(kTextMs);
    _setLoading(false);
    co_return;
  }
  std::optional<MediaCopy> copy;
  const QString ref = story.mediaRef.value_or(QString()).trimmed();
  if (!ref.isEmpty()) {
    MediaFileCache& cache = _source->statuses().mediaCache();
    // A photo is decoded from memory; a video is played from a file.
    const bool image = story.contentType == StoryContentType::image;
    try {
      auto resolving = image ? cache.resolveInMemory(ref) : cache.resolveToLocalPath(ref);
      copy = co_await std::move(resolving);
    } catch (const std::exception&) {
      // The story shows as unavailable.
      logCaught(lumexStoriesLog(), "find a story's media", std::current_exception());
      copy.reset();
    }
  }
  // The viewer may be gone, closing or on another story by now; in each case this media must not
  // be shown.
  if (!alive || generation != _generation || _closing) co_return;
  const std::optional<QString> path = copy ? std::optional<QString>(copy->path) : std::nullopt;
  _media = copy.value_or(MediaCopy());
  _mediaPath = path.value_or(QString());
  emit mediaChanged();
  // The time starts only once the fetch is over, so a slow download does not shorten the showing.
  // A photo without media still gets its six seconds.
  if (story.contentType == StoryContentType::image) {
    _startTimer(kImageMs);
  } else if (fileThere(path)) {
    _startVideo(*path, story);
  } else {
    _startTimer(kVideoWithoutFileMs);
  }
  _setLoading(false);
}

QCoro::Task<> StoryViewerViewModel::_markViewed(StoryItem story) {
  const auto alive = _lifetime.guard();
  StatusesRepository& repository = _source->statuses();
  const QString viewerId = _myUserId;
  const QString viewerName = _myDisplayName;
  const QString storyId = story.id;
  // Without an API the mark is made locally and at once, and the lists are told only if markViewed
  // reports true.
  if (!repository.hasApi()) {
    if (repository.markViewed(storyId, viewerId, viewerName)) emit StoryEvents::instance().storyViewed();
    co_return;
  }
  co_await markStoryViewed(repository, storyId, viewerId, viewerName);
}

void StoryViewerViewModel::_startTimer(int ms) {
  _ticker.stop();
  // Whole ticks only; a time shorter than one tick gives 0, and the ticker stays off.
  _ticks = ms / tickMs;
  if (_ticks > 0) _ticker.start();
}

void StoryViewerViewModel::tick() {
  // Held or closing: the time stands while the timer keeps firing.
  if (_closing || _paused || _ticks <= 0) return;
  const double progress = _progress + 1.0 / _ticks;
  // Adding 1.0 / _ticks over and over can end a hair below 1; the tolerance keeps that from
  // costing an extra tick.
  if (progress >= 1.0 - 1e-9) {
    _setProgress(1.0);
    // Stopped before next(), which may start the ticker again for the following story.
    _ticker.stop();
    next();
    return;
  }
  _setProgress(progress);
}

void StoryViewerViewModel::_startVideo(const QString& path, const StoryItem& story) {
  _player = new QMediaPlayer(this);
  _audio = new QAudioOutput(this);
  _audio->setVolume(1.0f);
  _player->setAudioOutput(_audio);
  _player->setLoops(1);
  if (_videoOutput) _player->setVideoOutput(_videoOutput);
  // The clip's window within the whole file: start 60 and length 60 give 60000 to 120000 ms. A
  // missing start counts as 0, and without a positive length the end is -1, which means play to
  // the end of the file.
  _clipStartMs = qint64(std::max(0, story.clipStartSeconds.value_or(0))) * 1000;
  _clipEndMs = story.clipDurationSeconds && *story.clipDurationSeconds > 0
                   ? _clipStartMs + qint64(*story.clipDurationSeconds) * 1000
                   : -1;
  _videoShown = true;
  emit mediaChanged();
  // Connected before the source is set, so that no early status is missed.
  connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::LoadedMedia) {
      // Seeking waits until the media is loaded. A start beyond the end of the file is pulled back
      // to its length.
      const qint64 length = _player->duration();
      _player->setPosition(length > 0 ? std::clamp<qint64>(_clipStartMs, 0, length) : _clipStartMs);
    } else if (status == QMediaPlayer::EndOfMedia) {
      _setProgress(1.0);
      next();
    } else if (status == QMediaPlayer::InvalidMedia) {
      // The body says the video is unavailable; a tap moves on.
      _videoShown = false;
      emit mediaChanged();
    }
  });
  connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
    if (error == QMediaPlayer::NoError) return;
    _videoShown = false;
    emit mediaChanged();
  });
  connect(_player, &QMediaPlayer::positionChanged, this, &StoryViewerViewModel::_onVideoPosition);
  _player->setSource(QUrl::fromLocalFile(path));
  // A story that loads while paused stays still; _applyPause starts it on release.
  if (!_paused) _player->play();
}

// Measures progress within the clip's window, not the file: in a clip from 60000 to 120000 ms,
// position 90000 gives 0.5. Positions reported before the seek lie below the start and are clamped
// to 0.
void StoryViewerViewModel::_onVideoPosition(qint64 position) {
  if (_closing || !_player) return;
  const qint64 end = _clipEndMs > 0 ? _clipEndMs : _player->duration();
  const qint64 span = end - _clipStartMs;
  // While the duration is still unknown it reads 0, which leaves no span to divide by.
  if (span <= 0) return;
  const double progress = std::clamp(double(position - _clipStartMs) / double(span), 0.0, 1.0);
  _setProgress(progress);
  // The clip's window is over.
  if (_clipEndMs > 0 && position >= _clipEndMs) next();
}

// Lists who viewed the user's own story and holds the sheet's question open until it is answered.
// Does nothing for another author's story or while a sheet is open.
QCoro::Task<> StoryViewerViewModel::loadViewers() {
  const StoryItem* shown = currentStory();
  if (!shown || !_source || shown->authorUserId != _myUserId || _viewersAnswer) co_return;
  const auto alive = _lifetime.guard();
  const QString storyId = shown->id;
  StatusesRepository& repository = _source->statuses();
  QList<StatusView> views;
  if (repository.hasApi()) {
    try {
      views = co_await repository.listViewersRemote(storyId);
      if (!alive) co_return;
    } catch (const std::exception&) {
      logCaught(lumexStoriesLog(), "list a story's viewers", std::current_exception());
      if (alive) emit snack(viewersFailedText);
      co_return;
    }
  } else {
    views = repository.listViewers(storyId);
  }
  if (!alive) co_return;
  // The rows are in place before the question announces the sheet, so it does not open with the
  // viewers of an earlier story.
  _viewers.setViewers(views);
  const std::function<void()> notify = [this] { emit viewersAskedChanged(); };
  co_await PopupResult::ask(_viewersAnswer, notify, alive);
}

// Pauses the story while the user picks a chat, then sends it. The story is copied first, so the
// one on screen at the tap is sent even if the viewer has moved on.
QCoro::Task<> StoryViewerViewModel::forwardCurrent() {
  const StoryItem* shown = currentStory();
  QPointer<PickChatViewModel> picker = _picker;
  if (!shown || !_source || !picker) co_return;
  const auto alive = _lifetime.guard();
  const StoryItem story = *shown;
  StoriesSource* source = _source;
  _picking = true;
  _applyPause();
  std::optional<QString> chatId;
  try {
    chatId = co_await picker->pickChatForStoryForward();
  } catch (const std::exception&) {
    // A picker that failed chose nothing; the story plays on.
    logCaught(lumexStoriesLog(), "pick a chat to forward a story to", std::current_exception());
    chatId.reset();
  }
  if (!alive) co_return;
  // Reached after a choice, a cancel and a failed picker alike, so the pause cannot stick. The
  // story plays on while the message is being sent.
  _picking = false;
  _applyPause();
  if (!chatId) co_return;
  bool sent = false;
  try {
    sent = co_await source->forwardStory(story, *chatId);
  } catch (const std::exception&) {
    logCaught(lumexStoriesLog(), "forward a story", std::current_exception());
    // A thrown error and a false result end in the same failure message.
    sent = false;
  }
  if (!alive) co_return;
  // Said only once the message went out.
  emit snack(sent ? forwardedText : forwardFailedText);
}

}  // namespace lumex
