/*
 * Drives the single recorder through one take at a time and files the result in the store. A start
 * notes the take in _pending, asks for permission, starts the recorder and only then raises
 * _isRecording; a stop clears both, stops the recorder and adds an entry if a usable file remains.
 * Start and stop may overlap at their waits, so each raises _generation and a start compares its
 * own number after every wait. The lifetime guard is checked there too, since the controller may
 * be destroyed meanwhile.
 */
#include "features/calls/data/call_recording_controller.h"

#include <QFile>
#include <QFileInfo>

#include "features/calls/calls_log.h"
#include "features/calls/data/call_audio_recorder.h"
#include "features/calls/data/call_recording_store.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace lumex {

namespace {

// Stops a take nobody wants and deletes its file.
QCoro::Task<> stopAndDiscard(CallAudioRecorder& recorder, QString path) {
  try {
    co_await recorder.stop();
  } catch (...) {
    // The recorder is the platform's media library: whatever it throws, the take goes.
    logCaught(lumexCallsLog(), "stop an unwanted call recording", std::current_exception());
  }
  // Runs after a failed stop as well, because the exception ends in the catch above.
  QFile::remove(path);
}

}  // namespace

CallRecordingController::CallRecordingController(CallRecordingStore& store, CallAudioRecorder& recorder,
                                                 Clock& clock, QObject* parent)
    : CallRecorder(parent), _store(store), _recorder(recorder), _clock(clock) {}

void CallRecordingController::_setRecording(bool recording) {
  if (_isRecording == recording) return;
  _isRecording = recording;
  emit isRecordingChanged();
}

void CallRecordingController::_setError(std::optional<QString> error) {
  if (_lastError == error) return;
  _lastError = std::move(error);
  emit lastErrorChanged();
}

QCoro::Task<> CallRecordingController::start(std::optional<ActiveCallInfo> call) {
  // _pending counts as busy too: it covers the time in which permission is asked and the recorder
  // starts, when _isRecording is still false.
  if (_isRecording || _pending) co_return;
  _setError(std::nullopt);
  const quint64 generation = ++_generation;
  const auto alive = _lifetime.guard();
  const qint64 startMillis = _clock.nowMillis();
  Pending pending;
  // The start time in milliseconds names the file, and asking the store for the directory also
  // creates it. A start at 1700000000000 gives call_1700000000000.m4a.
  pending.path = _store.recordingsDirectory() + QStringLiteral("/call_") + QString::number(startMillis) +
                 QStringLiteral(".m4a");
  pending.peerName = call ? call->peerName : QStringLiteral("Звонок");
  pending.chatId = call ? call->chatId : QString();
  pending.callId = call ? call->callId : QString();
  pending.startedAt = QDateTime::fromMSecsSinceEpoch(startMillis).toLocalTime();
  _pending = pending;
  // Filled before the questions: a stop while they wait clears it, and this
  // start then finds nothing left to do.
  bool failed = false;
  try {
    const bool allowed = co_await _recorder.hasPermission();
    // The lifetime is tested first, as _generation is a member and cannot be read once the
    // controller is gone. A stop has already cleared _pending here, so nothing is left to undo.
    if (!alive || _generation != generation) co_return;
    if (!allowed) {
      _pending.reset();
      _setError(noPermissionText);
      co_return;
    }
    co_await _recorder.start(pending.path);
    if (!alive) co_return;
    if (_generation != generation) {
      // Stopped while the recorder started: that take belongs to nobody.
      co_await stopAndDiscard(_recorder, pending.path);
      co_return;
    }
    _setRecording(true);
    co_return;
  } catch (...) {
    // The recorder is the platform's media library: it may throw anything.
    logCaught(lumexCallsLog(), "start the call recording", std::current_exception());
    failed = true;
  }
  // A failure reports itself only while this start is still the current one; otherwise _pending
  // and the error text belong to a later start or stop.
  if (!alive || _generation != generation || !failed) co_return;
  _pending.reset();
  _setError(startFailedText);
}

QCoro::Task<> CallRecordingController::stopAndSave() {
  if (!_isRecording && !_pending) co_return;
  ++_generation;
  const auto alive = _lifetime.guard();
  // Copied before the reset below, so the details of this take survive the wait for the recorder
  // even if _pending is filled again.
  const Pending pending = _pending.value_or(Pending{});
  const QDateTime startedAt = pending.startedAt.isValid() ? pending.startedAt : _clock.nowUtc().toLocalTime();
  const bool wasRecording = _isRecording;
  // Both marks fall before the wait, so a second stop arriving meanwhile returns at its first
  // check and the take is not listed twice.
  _setRecording(false);
  _pending.reset();
  if (wasRecording) {
    try {
      co_await _recorder.stop();
    } catch (...) {
      // The recorder is the platform's media library: the take is kept as far as it got.
      logCaught(lumexCallsLog(), "stop the call recording", std::current_exception());
    }
    if (!alive) co_return;
  }
  if (pending.path.isEmpty()) co_return;
  const QFileInfo file(pending.path);
  if (!file.isFile()) co_return;
  // With the limit at 64, a file of 63 bytes is deleted and one of 64 is listed.
  if (file.size() < minimumBytes) {
    QFile::remove(pending.path);
    co_return;
  }
  CallRecordingEntry entry;
  entry.id = file.completeBaseName();
  entry.path = pending.path;
  entry.peerName = pending.peerName.isEmpty() ? QStringLiteral("Звонок") : pending.peerName;
  entry.startedAt = startedAt;
  // Counted from the moment start was called, in milliseconds: begun at 1000 and stopped at 61000
  // gives 60000. A clock set back during the call would give a negative length, which becomes 0.
  entry.durationMs = std::max<qint64>(0, _clock.nowMillis() - startedAt.toMSecsSinceEpoch());
  entry.chatId = pending.chatId;
  entry.callId = pending.callId;
  entry.bytes = file.size();
  _store.add(entry);
}

QCoro::Task<> CallRecordingController::toggle(ActiveCallInfo call) {
  if (_isRecording) {
    co_await stopAndSave();
    co_return;
  }
  const std::optional<ActiveCallInfo> current = call;
  co_await start(current);
}

QCoro::Task<> CallRecordingController::onCallBecameActive(ActiveCallInfo call) {
  if (!_store.enabled() || _isRecording || _pending) co_return;
  const std::optional<ActiveCallInfo> current = call;
  co_await start(current);
}

QCoro::Task<> CallRecordingController::bindToUser(QString userId) {
  const auto alive = _lifetime.guard();
  // The stop must finish before the store changes user, because add writes into the index of
  // whichever user is bound at that moment.
  co_await stopAndSave();
  if (!alive) co_return;
  _store.bindToUser(userId);
}

}  // namespace lumex
