/*
 * Takes voice notes from the microphone and videos from the camera, and hands the finished files
 * on to be checked, scheduled or sent. A voice note spans several calls: startVoiceRecording sets
 * the shared recording state, and either cancelVoiceRecording or finishVoiceRecordingAndSend
 * clears it. A camera take lives wholly inside captureVideo, which waits on a question until the
 * take is ended or dropped. The chat can close during any wait, so code that goes on to use
 * members after a co_await first checks a guard from the owner's lifetime.
 */
#include "ui/thread/chat_attachment_recordings.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "platform/log.h"
#include "ui/media/capture_devices.h"
#include "ui/thread/chat_attachment_source.h"
#include "ui/thread/chat_attachments_view_model.h"
#include "ui/thread/chat_media_controller.h"
#include "ui/thread/chat_schedule_controller.h"
#include "ui/thread/thread_log.h"
#include "ui/thread/voice_note_recorder.h"

namespace lumex {

ChatAttachmentRecordings::ChatAttachmentRecordings(ChatAttachmentsViewModel& owner)
    : _owner(owner),
      _videoNoteLimitMs(ChatAttachmentsViewModel::videoNoteLimitMs),
      _recordingLimitMs(ChatAttachmentsViewModel::defaultRecordingLimitMs) {}

ChatAttachmentRecordings::~ChatAttachmentRecordings() {
  // A take in progress is neither sent nor scheduled.
  if (_recorder) _recorder->release();
  // An open camera ends with none; its answer reaches the waiter from the
  // event loop, so the question lives until then.
  if (!_cameraAnswer) return;
  _cameraAnswer->dismiss();
  // release() takes the question out of the unique_ptr, which would otherwise delete it together
  // with this object.
  _cameraAnswer.release()->deleteLater();
}

void ChatAttachmentRecordings::startVoice() {
  fireAndForget(lumexUiThreadLog(), "start voice note", startVoiceRecording());
}
void ChatAttachmentRecordings::cancelVoice() {
  fireAndForget(lumexUiThreadLog(), "cancel voice note", cancelVoiceRecording());
}
void ChatAttachmentRecordings::finishVoice(bool pickTime) {
  fireAndForget(lumexUiThreadLog(), "send voice note", finishVoiceRecordingAndSend(pickTime));
}
void ChatAttachmentRecordings::recordVideoNoteNow() {
  fireAndForget(lumexUiThreadLog(), "record video note", recordVideoNote());
}

// ---- The camera ----

QCoro::Task<> ChatAttachmentRecordings::recordVideoNote() {
  // A voice note in progress also blocks the camera, as does a send that is still running.
  if (_owner._busy || _recording || !_owner._chatTakesPosts()) co_return;
  const auto alive = _owner._lifetime.guard();
  QPointer<ChatMediaController> media = _owner._media;
  if (media) co_await media->pauseForRecording();
  if (!alive) co_return;
  const std::optional<QString> path = co_await captureVideo(_videoNoteLimitMs);
  if (!alive || !path) co_return;
  // From here a note is treated like a picked file: sendPickedFile checks it, then schedules or
  // uploads it.
  co_await _owner.sendPickedFile(QFileInfo(*path).fileName(), *path, ChatMessageKind::videoNote);
}

QObject* ChatAttachmentRecordings::camera() const { return _camera.data(); }

// The start time makes the name: folder "/docs", 1700000000000 and a note give
// "/docs/video_note_1700000000000.mp4". mkpath also succeeds for a folder that already exists, so
// an empty result means there is no folder to write to.
QString ChatAttachmentRecordings::cameraVideoPath(const QString& folder, qint64 nowMillis, bool note) {
  if (folder.isEmpty() || !QDir().mkpath(folder)) return {};
  const QString name = (note ? QStringLiteral("video_note_") : QStringLiteral("video_")) +
                       QString::number(nowMillis) + QStringLiteral(".mp4");
  return QDir(folder).filePath(name);
}

QCoro::Task<std::optional<QString>> ChatAttachmentRecordings::captureVideo(qint64 limitMs) {
  std::optional<QString> none;
  // One take at a time, also while the last one's file is being finished.
  if (_cameraAnswer || _camera) co_return none;
  // Taking a video needs a camera; without one the user is told so.
  CaptureDevices& devices = *_owner._devices;
  if (!devices.cameraAvailable()) {
    emit _owner.snack(ChatAttachmentsViewModel::noCameraText);
    co_return none;
  }
  // The limit also decides the kind of take: sendVideo passes 0 for a plain video, and a positive
  // limit means a video note, which gets its own file name and dialog.
  const bool note = limitMs > 0;
  const QString path =
      cameraVideoPath(_owner._source->documentsFolder(), QDateTime::currentMSecsSinceEpoch(), note);
  CameraTake* camera = devices.openCamera(this);
  // The tests run left to right, so startRecording is reached only with a camera and a path.
  // Nothing is connected to the camera yet, so it can be deleted on the spot, and deleting a null
  // one does nothing.
  if (!camera || path.isEmpty() || !camera->startRecording(path, limitMs)) {
    delete camera;
    emit _owner.snack(ChatAttachmentsViewModel::cameraFailedText);
    co_return none;
  }
  _camera = camera;
  _cameraTakesNote = note;
  // At its limit, or when the camera stops by itself, the take ends as if
  // "Стоп" was pressed.
  const auto stop = [this] {
    // The camera's signals can arrive when no question is open, hence the test.
    if (_cameraAnswer) _cameraAnswer->answer(true);
  };
  connect(camera, &CameraTake::limitReached, this, stop);
  connect(camera, &CameraTake::ended, this, stop);
  const auto alive = _owner._lifetime.guard();
  ChatAttachmentRecordings* self = this;
  const std::function<void()> notify = [self] { emit self->cameraChanged(); };
  // The camera, its question and the note flag share cameraChanged, so the dialog is told of them
  // through this one notifier.
  const std::optional<QVariant> answer = co_await PopupResult::ask(_cameraAnswer, notify, alive);
  // Closing the thread deletes the camera with its take.
  if (!alive) co_return none;
  // The camera may be deleted while finish() is awaited; the QPointer then turns null, and the
  // cleanup below is skipped.
  QPointer<CameraTake> guard = camera;
  std::optional<QString> written;
  // Only a true answer keeps the take. A cancelled one returns none without a text, while a take
  // that could not be finished is reported.
  if (answer && answer->toBool() && guard) {
    written = co_await guard->finish();
    if (!alive) co_return none;
    if (!written) emit _owner.snack(ChatAttachmentsViewModel::cameraFailedText);
  }
  if (guard) {
    guard->cancel();
    guard->deleteLater();
  }
  // deleteLater leaves the object alive until the event loop runs, so the pointer is cleared by
  // hand; otherwise the test at the top would still refuse the next take.
  _camera = nullptr;
  emit cameraChanged();
  co_return written;
}

// ---- Voice notes ----

void ChatAttachmentRecordings::setRecordingLimitMs(qint64 limit) {
  // Zero and negative limits are ignored. A new limit also applies to a take in progress, because
  // each duration signal is compared with the current value.
  if (limit <= 0 || limit == _recordingLimitMs) return;
  _recordingLimitMs = limit;
  emit recordingChanged();
}

QString ChatAttachmentRecordings::voiceNotePath(const QString& folder, qint64 nowMillis) {
  if (folder.isEmpty() || !QDir().mkpath(folder)) return {};
  return QDir(folder).filePath(QStringLiteral("voice_%1.m4a").arg(nowMillis));
}

QCoro::Task<> ChatAttachmentRecordings::startVoiceRecording() {
  if (_recording || _owner._busy || !_owner._chatTakesPosts()) co_return;
  // No microphone on this computer: nothing to record from.
  if (!VoiceNoteRecorder::microphoneAvailable(*_owner._devices)) {
    emit _owner.snack(ChatAttachmentsViewModel::noMicrophoneText);
    co_return;
  }
  const auto alive = _owner._lifetime.guard();
  QPointer<ChatMediaController> media = _owner._media;
  if (media) co_await media->pauseForRecording();
  // Pausing the player is a wait, and another start may have got through meanwhile. Without this
  // second test two takes would share one recorder.
  if (!alive || _recording) co_return;
  // The recorder is made at the first take and reused, so its signals are connected once. Both
  // handlers test _recording, which makes them ignore signals arriving after a take has ended.
  if (!_recorder) {
    _recorder = new VoiceNoteRecorder(*_owner._devices, this);
    connect(_recorder, &VoiceNoteRecorder::failed, this, [this] {
      // The device went away or the encoder failed: keep what was taken.
      if (_recording) finishVoiceRecordingAndSend(false);
    });
    // The limit counts the sound taken, not the time the recorder took to
    // start: a take holds at most the limit.
    connect(_recorder, &VoiceNoteRecorder::durationChanged, this, [this](qint64 ms) {
      if (!_recording) return;
      _recordedMs = ms;
      emit recordingChanged();
      // The task is not awaited, but it runs at once up to its first wait and has cleared
      // _recording by then. Further duration signals therefore cannot end the same take twice.
      if (ms >= _recordingLimitMs) finishVoiceRecordingAndSend(false);
    });
  }
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const QString path = voiceNotePath(_owner._source->documentsFolder(), now);
  if (path.isEmpty()) {
    emit _owner.snack(ChatAttachmentsViewModel::voiceNotSavedText);
    co_return;
  }
  if (!_recorder->start(path)) {
    // None of the recording state is set yet, so a refused microphone leaves the bar hidden.
    _recorder->release();
    emit _owner.snack(ChatAttachmentsViewModel::microphoneRefusedText);
    co_return;
  }
  if (!_recordingTicker) {
    _recordingTicker = new QTimer(this);
    _recordingTicker->setInterval(1000);
    // Elapsed time is measured from the start each time instead of adding 1000 per tick, so late
    // ticks do not add up to an error.
    connect(_recordingTicker, &QTimer::timeout, this, [this] {
      if (!_recordingStartedAt) return;
      _recordingElapsedMs = QDateTime::currentMSecsSinceEpoch() - *_recordingStartedAt;
      emit recordingChanged();
    });
  }
  _recordingTicker->start();
  // The state is set only once the recorder runs, and is announced by one signal after all fields
  // agree.
  _recording = true;
  _recordingStartedAt = now;
  _recordingElapsedMs = 0;
  _recordedMs = 0;
  emit recordingChanged();
}

// Ends the take for the bar only; the recorder is stopped separately by the caller. It also
// forgets the start time, so a caller that needs the length must read it first.
void ChatAttachmentRecordings::_resetRecording() {
  if (_recordingTicker) _recordingTicker->stop();
  _recording = false;
  _recordingStartedAt.reset();
  _recordingElapsedMs = 0;
  _recordedMs = 0;
  emit recordingChanged();
}

QCoro::Task<> ChatAttachmentRecordings::cancelVoiceRecording() {
  if (!_recording) co_return;
  // Resetting before the wait makes a second press, or a late signal, find no take to end.
  _resetRecording();
  // The file stays in the documents folder and is neither sent nor scheduled.
  co_await _recorder->stop();
}

QCoro::Task<> ChatAttachmentRecordings::finishVoiceRecordingAndSend(bool pickTime) {
  if (!_recording) co_return;
  const auto alive = _owner._lifetime.guard();
  // The start time is read before the reset clears it. The clamp to 0 covers a system clock set
  // back during the take.
  const qint64 startedAt = _recordingStartedAt.value_or(QDateTime::currentMSecsSinceEpoch());
  const qint64 lengthMs = std::max<qint64>(0, QDateTime::currentMSecsSinceEpoch() - startedAt);
  _resetRecording();
  const std::optional<QString> path = co_await _recorder->stop();
  if (!alive) co_return;
  if (!path || path->isEmpty()) {
    emit _owner.snack(ChatAttachmentsViewModel::voiceNotSavedText);
    co_return;
  }
  const std::optional<QString> problem = co_await _owner._source->validateFile(*path);
  if (!alive) co_return;
  if (problem) {
    emit _owner.snack(*problem);
    co_return;
  }
  QPointer<ChatScheduleController> schedule = _owner._schedule;
  // A time already chosen for the chat applies by default; one picked now replaces it, and closing
  // the picker leaves it as it was.
  std::optional<QDateTime> sendAt = schedule ? schedule->sendAt() : std::nullopt;
  if (pickTime && schedule) {
    const std::optional<QDateTime> picked = co_await schedule->pickTime();
    if (!alive) co_return;
    if (picked) sendAt = picked;
  }
  // Whole seconds, rounded down but at least one: 2900 ms gives 2, and 400 ms gives 1 instead of
  // 0.
  const int seconds = int(std::max<qint64>(1, lengthMs / 1000));
  if (sendAt && schedule) {
    ScheduleOptions options;
    options.localPaths = QStringList{*path};
    options.voiceDurationSeconds = seconds;
    options.sendAt = sendAt;
    const bool scheduled = co_await schedule->enqueueScheduled(ScheduledPayloadKind::voice, options);
    if (!alive || scheduled) co_return;
  }
  _owner._setBusy(true);
  bool failed = false;
  try {
    co_await _owner._source->sendVoiceNote(_owner._chatId, seconds, *path);
    if (!alive) co_return;
    co_await _owner._reloadThread();
  } catch (const std::exception&) {
    logCaught(lumexUiThreadLog(), "send a voice note", std::current_exception());
    failed = true;
  }
  // A failed upload also arrives after a wait, so the guard is tested again before the busy flag
  // and the text are touched.
  if (!alive) co_return;
  _owner._setBusy(false);
  if (failed) emit _owner.snack(ChatAttachmentsViewModel::voiceFailedText);
}

}  // namespace lumex
