/*
 * Plays the voice and audio messages of an open thread on one shared player, opens videos, albums
 * and other attachments on screens of their own, and supplies the bubbles with lengths, clocks,
 * progress and album thumbnails. A request names a message by id; the message is looked up in the
 * thread, its media reference is checked against the sender, and `_resolve` turns that into a copy
 * for the player, a route or the thumbnail cache. `_playingVoiceId` and `_playingAudioId` tell
 * which row the player belongs to, and `_loaded` holds the copy it reads. Coroutines that touch
 * this object after a wait take a lifetime guard first and return once it has ended.
 */
#include "ui/thread/chat_media_controller.h"

#include <QFileInfo>
#include <QUrl>

#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/chat_media_limits.h"
#include "features/chats/media/memory_media.h"
#include "platform/log.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"
#include "ui/thread/audio_length_probe.h"
#include "ui/thread/chat_attachment_source.h"
#include "ui/thread/chat_attachments_view_model.h"
#include "ui/thread/chat_audio_player.h"
#include "ui/thread/chat_thread_source.h"
#include "ui/thread/chat_thread_texts.h"
#include "ui/thread/media_thumbnail_provider.h"
#include "ui/thread/thread_log.h"

namespace lumex {

namespace {

const QString viewerRoute = QStringLiteral("/media-viewer");
const QString playerRoute = QStringLiteral("/video-player");

}  // namespace

ChatMediaController::ChatMediaController(QObject* parent)
    : ChatMediaController(ChatAttachmentsViewModel::installedSource(nullptr), parent) {}

// QML calls this after construction, when the object can be traced to its engine. It replaces the
// source the default constructor got for a null object, so nothing should be fetched before it has
// run.
void ChatMediaController::classBegin() { _source = &ChatAttachmentsViewModel::installedSource(this); }

ChatMediaController::ChatMediaController(ChatAttachmentSource& source, QObject* parent)
    : QObject(parent), _source(&source), _player(new ChatAudioPlayer(this)) {
  connect(_player, &ChatAudioPlayer::positionChanged, this, [this](qint64 position) {
    // With both ids empty no row owns the player. A position reported after `_unload` is dropped
    // here, or it would overwrite the zero that `_unload` has just set.
    if (_playingVoiceId.isEmpty() && _playingAudioId.isEmpty()) return;
    _positionMs = position;
    emit playbackChanged();
  });
  connect(_player, &ChatAudioPlayer::durationChanged, this, [this](qint64 duration) {
    if (_playingVoiceId.isEmpty() && _playingAudioId.isEmpty()) return;
    _durationMs = duration;
    // The player's own figure replaces the fallback set when loading. It is also remembered for
    // audio files, so the row keeps its length after another one is loaded; a voice row goes back
    // to the seconds stored in its message.
    if (!_playingAudioId.isEmpty()) _noteAudioLength(_playingAudioId, duration);
    emit playbackChanged();
  });
  connect(_player, &ChatAudioPlayer::playingChanged, this, [this] {
    _playing = _player->isPlaying();
    emit playbackChanged();
  });
  connect(_player, &ChatAudioPlayer::completed, this, &ChatMediaController::_onCompleted);
  connect(_player, &ChatAudioPlayer::failed, this, &ChatMediaController::_onFailed);
}

ChatMediaController::~ChatMediaController() {
  // Ended first, so that a coroutine still waiting on a fetch finds its guard false and returns
  // without touching this object. The player is then stopped before the copy it reads is let go.
  _lifetime.end();
  _player->stop();
  _loaded = MediaCopy();
}

void ChatMediaController::setThread(ChatThreadViewModel* thread) {
  if (thread == _thread) return;
  _thread = thread;
  emit threadChanged();
}

void ChatMediaController::close() {
  // The lifetime is checked but not ended here, so a closed controller can still load and play
  // another message.
  if (!_lifetime.guard()) return;
  _player->stop();
  _unload();
  fireAndForget(lumexUiThreadLog(), "end playback session", _voicePlayback.end());
}

// Searches the held messages one by one and returns a copy. The coroutines below keep that copy
// across their waits, so a change in the thread's list meanwhile does not affect them.
std::optional<ChatMessage> ChatMediaController::_held(const QString& messageId) const {
  if (!_thread) return std::nullopt;
  for (const ChatMessage& message : _thread->heldMessages()) {
    if (message.id == messageId) return message;
  }
  return std::nullopt;
}

// Where the reference lives depends on the kind: an album has several in `mediaItems` and so gives
// none here, a voice message uses `voiceRef`, and the rest carry it in the body text. A `voiceRef`
// of blanks counts as none, without falling back to the body.
std::optional<QString> ChatMediaController::mediaReference(const ChatMessage& message) {
  if (message.kind == ChatMessageKind::photoAlbum) return std::nullopt;
  if (message.kind == ChatMessageKind::voice) {
    if (message.voiceRef && !message.voiceRef->trimmed().isEmpty()) return message.voiceRef->trimmed();
    return std::nullopt;
  }
  return ChatAttachmentsViewModel::mediaReference(message.text);
}

qint64 ChatMediaController::voiceDurationSeconds(std::optional<qint64> stored) {
  // A missing, zero or negative length becomes 1 and a stored 7 stays 7, so a voice row's length
  // can be divided by.
  return std::max<qint64>(1, stored.value_or(1));
}

bool ChatMediaController::referenceAllowed(const ChatMessage& message, const QString& reference) const {
  if (AttachmentRef::looksLikeFileRef(reference)) return true;
  // A local path is only ever written by this computer's own sends.
  const QString own = _thread ? _thread->source().ownId() : QString();
  // Without a thread the own id is empty and the path is refused. The emptiness check is needed
  // because a message with an empty sender id would otherwise compare equal.
  return !own.isEmpty() && message.senderId == own;
}

QString ChatMediaController::clock(qint64 ms) {
  // Negative times count as zero and parts of a second are cut off, so 61999 ms is shown as 61
  // seconds.
  return ChatThreadTexts::fmtClock(std::max<qint64>(0, ms) / 1000);
}

std::optional<QString> ChatMediaController::_usableReference(const ChatMessage& message) const {
  std::optional<QString> reference = mediaReference(message);
  // A reference that is not allowed looks the same to callers as one that is absent, so both end
  // in the same message to the user.
  if (reference && !referenceAllowed(message, *reference)) reference.reset();
  return reference;
}

bool ChatMediaController::hasReference(const QString& body) const {
  // Looks at the body alone, without the sender check. A true answer therefore does not promise
  // that opening or playing will be accepted.
  return ChatAttachmentsViewModel::mediaReference(body).has_value();
}

// ---- The player ----

double ChatMediaController::rowLengthMs(const QString& messageId, bool voice, int voiceSeconds) const {
  // Both playing ids are empty while nothing is loaded, so an empty message id has to be ruled out
  // before comparing or it would pass as the loaded row.
  const bool loaded = !messageId.isEmpty() && messageId == (voice ? _playingVoiceId : _playingAudioId);
  if (loaded) return double(_durationMs);
  if (voice) return double(voiceDurationSeconds(voiceSeconds) * 1000);
  // An audio file whose length is still unknown counts as one second until the probe or the player
  // reports it.
  return double(audioLengthMs(messageId).value_or(1000));
}

std::optional<qint64> ChatMediaController::audioLengthMs(const QString& messageId) const {
  const auto found = _audioLengths.constFind(messageId);
  if (found == _audioLengths.constEnd()) return std::nullopt;
  return *found;
}

void ChatMediaController::_noteAudioLength(const QString& messageId, qint64 lengthMs) {
  // `value` gives 0 for an unknown id, which cannot equal a length that passed the check before
  // it. So a first length is stored and announced, while the same length reported again raises no
  // second signal.
  if (messageId.isEmpty() || lengthMs <= 0 || _audioLengths.value(messageId) == lengthMs) return;
  _audioLengths.insert(messageId, lengthMs);
  emit audioLengthKnown(messageId);
}

void ChatMediaController::probeAudioLength(const QString& messageId) {
  if (messageId.isEmpty() || _audioLengthsAsked.contains(messageId)) return;
  const std::optional<ChatMessage> message = _held(messageId);
  if (!message || message->kind != ChatMessageKind::audio) return;
  const std::optional<QString> reference = _usableReference(*message);
  if (!reference) return;
  // Marked only after the checks above, so a row that asked before its message was held may ask
  // again. Once marked it is not asked again, even if the fetch fails.
  _audioLengthsAsked.insert(messageId);
  // Asked as the row is made: read from the event loop, never inside it.
  QMetaObject::invokeMethod(
      this,
      [this, messageId, path = *reference] {
        fireAndForget(lumexUiThreadLog(), "read audio file length", _probeAudioLength(messageId, path));
      },
      Qt::QueuedConnection);
}

// The file is fetched as for playing it; its decrypted copy is held only
// while the length is read.
QCoro::Task<> ChatMediaController::_probeAudioLength(QString messageId, QString reference) {
  const auto alive = _lifetime.guard();
  const std::optional<MediaCopy> copy = co_await _resolve(reference, std::nullopt);
  if (!alive) co_return;
  // A failed fetch stays silent here: the row goes on showing its fallback length.
  if (!copy) co_return;
  const std::optional<qint64> length = co_await AudioLengthProbe::lengthMs(copy->path);
  if (!alive) co_return;
  if (length) _noteAudioLength(messageId, *length);
}

QString ChatMediaController::rowClock(const QString& messageId, bool voice, int voiceSeconds) const {
  const bool loaded = !messageId.isEmpty() && messageId == (voice ? _playingVoiceId : _playingAudioId);
  const QString length = clock(qint64(rowLengthMs(messageId, voice, voiceSeconds)));
  if (!loaded) return length;
  return clock(_positionMs) + QStringLiteral(" / ") + length;
}

double ChatMediaController::rowProgress(const QString& messageId, bool voice, int voiceSeconds) const {
  const bool loaded = !messageId.isEmpty() && messageId == (voice ? _playingVoiceId : _playingAudioId);
  const double length = rowLengthMs(messageId, voice, voiceSeconds);
  if (!loaded || length <= 0) return 0.0;
  // The length may still be a fallback shorter than the file, so the ratio is clamped: 5000 of
  // 20000 ms gives 0.25, while 1500 ms against a fallback of 1000 gives 1.0 instead of 1.5.
  return std::clamp(double(_positionMs) / length, 0.0, 1.0);
}

void ChatMediaController::toggleSpeed() {
  // Switches between normal and double speed. The value is kept here as well as in the player,
  // because `playAudioFile` hands it over again with each file it loads.
  _speed = _speed == 1.0 ? 2.0 : 1.0;
  _player->setSpeed(_speed);
  emit playbackChanged();
}

// ---- A bubble's buttons ----

void ChatMediaController::toggleVoice(const QString& messageId) {
  fireAndForget(lumexUiThreadLog(), "play voice message", toggleVoicePlayback(messageId));
}
void ChatMediaController::toggleAudio(const QString& messageId) {
  fireAndForget(lumexUiThreadLog(), "play audio", toggleAudioPlayback(messageId));
}
void ChatMediaController::openAlbum(const QString& messageId) {
  fireAndForget(lumexUiThreadLog(), "open album", openAlbumOf(messageId));
}
void ChatMediaController::openVideo(const QString& messageId) {
  fireAndForget(lumexUiThreadLog(), "open video", openVideoOf(messageId));
}
void ChatMediaController::openAttached(const QString& messageId) {
  fireAndForget(lumexUiThreadLog(), "open attachment", openAttachedMedia(messageId));
}
void ChatMediaController::pausePlayback() {
  fireAndForget(lumexUiThreadLog(), "pause playback", pauseForRecording());
}

QCoro::Task<> ChatMediaController::toggleVoicePlayback(QString messageId) {
  const std::optional<ChatMessage> message = _held(messageId);
  if (!message) co_return;
  const std::optional<QString> reference = _usableReference(*message);
  if (!reference) {
    emit snack(audioUnavailableText);
    co_return;
  }
  // The stored seconds in milliseconds, 7 becoming 7000 and a missing value 1000. It is used if
  // the player does not know the length straight after loading.
  const std::optional<qint64> fallback = voiceDurationSeconds(message->voiceDurationSeconds) * 1000;
  co_await playAudioFile(true, messageId, *reference, fallback);
}

QCoro::Task<> ChatMediaController::toggleAudioPlayback(QString messageId) {
  const std::optional<ChatMessage> message = _held(messageId);
  if (!message) co_return;
  const std::optional<QString> reference = _usableReference(*message);
  if (!reference) {
    emit snack(audioUnavailableText);
    co_return;
  }
  // The length read from the file stands until the player reports its own.
  const std::optional<qint64> known = audioLengthMs(messageId);
  co_await playAudioFile(false, messageId, *reference, known);
}

QCoro::Task<std::optional<MediaCopy>> ChatMediaController::_resolve(QString reference,
                                                                    std::optional<QString> fileName,
                                                                    CopyForm form) {
  // An exception, a copy that does not exist and a controller that ended meanwhile all give an
  // empty result. Callers therefore check their own guard before they read an empty result as a
  // failure to report.
  const auto alive = _lifetime.guard();
  const bool picture = form == CopyForm::picture;
  std::optional<MediaCopy> copy;
  try {
    // The call is made inside the `try` as well as the wait, so a source that throws before its
    // task starts is handled like one that fails later.
    auto fetching =
        picture ? _source->imageCopy(reference, fileName) : _source->localCopy(reference, fileName);
    copy = co_await std::move(fetching);
  } catch (...) {
    logCaught(lumexUiThreadLog(), picture ? "fetch picture" : "fetch media file", std::current_exception());
    copy.reset();
  }
  if (!alive) co_return std::nullopt;
  // A picture may be held in memory only; any other copy is a file.
  const bool there =
      copy && (picture ? MemoryMedia::existsAnywhere(copy->path) : QFileInfo(copy->path).isFile());
  if (!there) copy.reset();
  co_return copy;
}

QCoro::Task<> ChatMediaController::playAudioFile(bool voice, QString messageId, QString reference,
                                                 std::optional<qint64> fallbackDurationMs) {
  const auto alive = _lifetime.guard();
  const std::optional<MediaCopy> copy = co_await _resolve(reference, std::nullopt);
  if (!alive) co_return;
  if (!copy) {
    emit snack(voice ? voiceMissingText : audioMissingText);
    co_return;
  }
  // Read after the fetch, because another row may have been loaded during the wait. What the press
  // means is decided by the state the player is in now.
  const QString loadedId = voice ? _playingVoiceId : _playingAudioId;
  if (loadedId == messageId) {
    if (_player->isPlaying()) {
      _player->pause();
      co_await _voicePlayback.end();
      co_return;
    }
    // The row is loaded but paused: `play` goes on from where it stopped, with no second load. A
    // file that played to its end does not come here, since `_onCompleted` has cleared its id, and
    // starts again from the beginning.
    co_await _voicePlayback.begin(voice);
    if (!alive) co_return;
    _player->play();
    co_return;
  }
  co_await _voicePlayback.begin(voice);
  if (!alive) co_return;
  // Stopped before `_loaded` is replaced, since the assignment lets go of the previous copy while
  // the player might still be reading it.
  _player->stop();
  // The player reads the file while it is loaded.
  _loaded = *copy;
  const std::optional<qint64> length = _player->load(copy->path);
  _player->setSpeed(_speed);
  // One id is set and the other cleared, so starting an audio file also takes the loaded state
  // away from a voice row, and the other way round.
  _playingVoiceId = voice ? messageId : QString();
  _playingAudioId = voice ? QString() : messageId;
  _positionMs = 0;
  // The player's length comes first, then the caller's fallback, then one second. A later
  // `durationChanged` corrects the value.
  _durationMs = length.value_or(fallbackDurationMs.value_or(1000));
  emit playbackChanged();
  _player->play();
}

void ChatMediaController::_unload() {
  // A copy without a hold has nothing to release, so in that case the player is left as it is and
  // `_loaded` stays.
  if (_loaded.hold) {
    // The player lets go of the file first.
    _player->stop();
    _loaded = MediaCopy();
  }
  // Nothing to reset, so no signal is raised. `_durationMs` may keep its old value because it is
  // read for a loaded row only.
  if (_playingVoiceId.isEmpty() && _playingAudioId.isEmpty() && _positionMs == 0) return;
  _playingVoiceId.clear();
  _playingAudioId.clear();
  _positionMs = 0;
  emit playbackChanged();
}

void ChatMediaController::_onCompleted() {
  fireAndForget(lumexUiThreadLog(), "end playback session", _voicePlayback.end());
  // Clearing the ids returns the row to showing its plain length, and the next press loads the
  // file anew.
  _unload();
}

void ChatMediaController::_onFailed() {
  // A file the player cannot play leaves no row showing a pause button
  // over silence.
  const bool loaded = !_playingVoiceId.isEmpty() || !_playingAudioId.isEmpty();
  _player->stop();
  fireAndForget(lumexUiThreadLog(), "end playback session", _voicePlayback.end());
  _unload();
  if (loaded) emit snack(playFailedText);
}

QCoro::Task<> ChatMediaController::pauseForRecording() {
  // The ids and the copy stay, so the row remains loaded and can go on from the same position
  // after the recording.
  _player->pause();
  co_await _voicePlayback.end();
}

// ---- Opening ----

void ChatMediaController::_setOpening(bool opening, const QString& messageId) {
  // A repeated `true` changes nothing, not even the id, so the opening methods check `_opening`
  // themselves before they start.
  if (opening == _opening) return;
  _opening = opening;
  _openingId = opening ? messageId : QString();
  emit openingChanged();
}

QCoro::Task<> ChatMediaController::_showViewer(QString title, QList<MediaCopy> copies, QStringList names) {
  QStringList paths;
  for (const MediaCopy& copy : copies) paths.append(copy.path);
  MediaViewerArgs args;
  args.title = title;
  args.paths = paths;
  args.localFiles = true;
  args.names = names;
  const QVariant routeArgs = QVariant::fromValue(args);
  // Without a router nothing is opened and `screenOpened` is not raised.
  AppRouter* router = AppRouter::of(this);
  if (!router) co_return;
  emit screenOpened(viewerRoute);
  // The wait lasts as long as the screen does, and `copies` lives in this coroutine until then.
  // Returning earlier would drop the copies while the viewer still reads their paths.
  co_await router->pushNamedAndWait(viewerRoute, routeArgs);
}

QCoro::Task<> ChatMediaController::_showVideoPlayer(MediaCopy copy, QString title, bool circular) {
  const QVariant routeArgs = QVariant::fromValue(VideoPlayerArgs{copy.path, title, circular});
  AppRouter* router = AppRouter::of(this);
  if (!router) co_return;
  emit screenOpened(playerRoute);
  // As with the viewer, waiting here keeps `copy` held while the player screen reads its file.
  co_await router->pushNamedAndWait(playerRoute, routeArgs);
}

QCoro::Task<> ChatMediaController::openAttachedMedia(QString messageId) {
  // One opening at a time: a press during another fetch is ignored, whichever message it is for.
  if (_opening) co_return;
  const std::optional<ChatMessage> message = _held(messageId);
  if (!message) co_return;
  const std::optional<QString> reference = _usableReference(*message);
  if (!reference) {
    emit snack(attachmentMissingText);
    co_return;
  }
  const QString title = message->fileName.value_or(QStringLiteral("Файл"));
  const auto alive = _lifetime.guard();
  _setOpening(true, messageId);
  // Fetched first without a plain file: a picture is shown from memory; a
  // video and a document get a file, which the player or another
  // application reads.
  std::optional<MediaCopy> copy = co_await _resolve(*reference, message->fileName, CopyForm::picture);
  if (!alive) co_return;
  // Decided from the first copy, before the second fetch below may replace it. The message kind is
  // enough by itself; otherwise the file's path decides.
  const bool video =
      copy && (message->kind == ChatMessageKind::video || ChatMediaLimits::isVideoFilePath(copy->path));
  if (copy && !ChatMediaLimits::isImageFilePath(copy->path)) {
    copy = co_await _resolve(*reference, message->fileName);
    if (!alive) co_return;
  }
  // Cleared before the screen is shown, so the flag covers the fetch and not the time the viewer
  // or player stays open.
  _setOpening(false);
  if (!copy) {
    emit snack(loadFailedText);
    co_return;
  }
  if (video) {
    co_await _showVideoPlayer(*copy, title, false);
    co_return;
  }
  // What is not a video goes to the viewer as a list of one, a document included.
  const QList<MediaCopy> copies{*copy};
  const QStringList names{title};
  co_await _showViewer(title, copies, names);
}

QCoro::Task<> ChatMediaController::openVideoOf(QString messageId) {
  if (_opening) co_return;
  const std::optional<ChatMessage> message = _held(messageId);
  if (!message) co_return;
  const bool note = message->kind == ChatMessageKind::videoNote;
  std::optional<QString> reference;
  // A video note may name its file in a field of its own. When that is missing or blank, the body
  // is tried as for any other video.
  if (note && message->videoNotePath && !message->videoNotePath->trimmed().isEmpty())
    reference = message->videoNotePath->trimmed();
  if (!reference) reference = mediaReference(*message);
  // `_usableReference` covers just what `mediaReference` finds, so the sender check is repeated
  // here to include `videoNotePath`.
  if (reference && !referenceAllowed(*message, *reference)) reference.reset();
  if (!reference) {
    co_await openAttachedMedia(messageId);
    co_return;
  }
  const auto alive = _lifetime.guard();
  _setOpening(true, messageId);
  const std::optional<MediaCopy> copy = co_await _resolve(*reference, message->fileName);
  if (!alive) co_return;
  // Has to come before the fallback below: `openAttachedMedia` returns at once while `_opening` is
  // set, and the user would see neither a screen nor an error.
  _setOpening(false);
  if (!copy) {
    co_await openAttachedMedia(messageId);
    co_return;
  }
  if (note) {
    co_await _showVideoPlayer(*copy, QStringLiteral("Видеосообщение"), true);
    co_return;
  }
  co_await _showVideoPlayer(*copy, message->fileName.value_or(QStringLiteral("Видео")), false);
}

QCoro::Task<> ChatMediaController::openAlbumOf(QString messageId) {
  if (_opening) co_return;
  const std::optional<ChatMessage> message = _held(messageId);
  if (!message) co_return;
  const auto alive = _lifetime.guard();
  _setOpening(true, messageId);
  // In memory: the viewer decodes the photos from there.
  QList<MediaCopy> copies;
  // The names the sender gave the photos (the copies have cache names); a
  // photo without one is shown as "Фото n".
  QStringList names;
  // Items that are not allowed or cannot be fetched are skipped and the rest still open. With two
  // of five failing, the title below reads "Фото (3)".
  for (const QString& reference : message->mediaItems) {
    if (!referenceAllowed(*message, reference)) continue;
    std::optional<MediaCopy> copy = co_await _resolve(reference, std::nullopt, CopyForm::picture);
    if (!alive) co_return;
    // Something other than a picture in an album goes to a player or an
    // application as a file.
    if (copy && !ChatMediaLimits::isImageFilePath(copy->path)) {
      copy = co_await _resolve(reference, std::nullopt);
      if (!alive) co_return;
    }
    if (!copy) continue;
    copies.append(*copy);
    const std::optional<AttachmentRef> parsed = AttachmentRef::parse(reference);
    QString name = parsed && parsed->fileName ? parsed->fileName->trimmed() : QString();
    if (name.isEmpty()) {
      const QString suffix = QFileInfo(copy->path).suffix().toLower();
      // The copy has already been appended, so numbering starts at 1 and counts the photos that
      // opened, not their places in the message. A second copy ending in ".JPG" becomes "Фото
      // 2.jpg".
      name = QStringLiteral("Фото ") + QString::number(copies.size()) +
             (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    }
    // Added once for each copy, in the same order, so that a name and a path with the same index
    // belong together.
    names.append(name);
  }
  _setOpening(false);
  if (copies.isEmpty()) {
    emit snack(albumFailedText);
    co_return;
  }
  const QString title = QStringLiteral("Фото (%1)").arg(copies.size());
  co_await _showViewer(title, copies, names);
}

// ---- Thumbnails ----

QStringList ChatMediaController::thumbnailUrls(const QString& messageId) {
  const auto urlsOf = [](const QList<MediaCopy>& copies) {
    QStringList urls;
    for (const MediaCopy& copy : copies) urls.append(MediaThumbnailProvider::sourceFor(copy.path));
    return urls;
  };
  const auto found = _thumbnails.constFind(messageId);
  // A finished entry may be an empty list, when no photo could be fetched. It is returned as it
  // stands and not fetched again.
  if (found != _thumbnails.constEnd()) return urlsOf(*found);
  if (_thumbnailsAsked.contains(messageId)) return {};
  const std::optional<ChatMessage> message = _held(messageId);
  if (!message || message->kind != ChatMessageKind::photoAlbum) return {};
  _thumbnailsAsked.insert(messageId);
  QStringList references;
  for (const QString& reference : message->mediaItems) {
    // The limit counts allowed references, so a refused one does not use up a place.
    if (references.size() >= maxThumbnails) break;
    if (referenceAllowed(*message, reference)) references.append(reference);
  }
  // Photos already on this computer are shown as the bubble is made: no
  // second pass over the bubble once they are found.
  QList<MediaCopy> here;
  for (const QString& reference : references) {
    const std::optional<MediaCopy> copy = _source->peekLocalCopy(reference);
    // One photo that is not here makes the sizes differ below, so the search stops and the whole
    // set is fetched, keeping the album's order.
    if (!copy || !MemoryMedia::existsAnywhere(copy->path)) break;
    here.append(*copy);
  }
  // Also true when no reference was allowed: an empty list is stored and no fetch is started.
  // `thumbnailsReady` is not raised, as the caller gets the addresses as the result.
  if (here.size() == references.size()) {
    _thumbnails.insert(messageId, here);
    return urlsOf(here);
  }
  // Asked while a binding reads the list: resolve from the event loop, so
  // the answer never lands inside that binding.
  QMetaObject::invokeMethod(
      this,
      [this, messageId, references] {
        fireAndForget(lumexUiThreadLog(), "fetch album thumbnails",
                      _resolveThumbnails(messageId, references));
      },
      Qt::QueuedConnection);
  return {};
}

QCoro::Task<> ChatMediaController::_resolveThumbnails(QString messageId, QStringList references) {
  const auto alive = _lifetime.guard();
  QList<MediaCopy> copies;
  for (const QString& reference : references) {
    const std::optional<MediaCopy> copy = co_await _resolve(reference, std::nullopt, CopyForm::picture);
    if (!alive) co_return;
    // A photo that fails is left out, so the stored list may be shorter than the references.
    if (copy) copies.append(*copy);
  }
  // Stored before the signal, so that a bubble calling `thumbnailUrls` in answer to it finds the
  // entry. The stored copies also keep the pictures held for as long as the addresses are in use.
  _thumbnails.insert(messageId, copies);
  emit thumbnailsReady(messageId);
}

}  // namespace lumex
