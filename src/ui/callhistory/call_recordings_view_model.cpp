/*
 * Runs the recordings screen: entries come from the store, become rows in _showRows and are acted
 * on by id. _playingId ties the single player to the list: it is set when playback starts, cleared
 * at its end or on a stop, and the rows are rebuilt afterwards. Forwarding, sharing and deleting
 * are coroutines that wait for the user, so they hold a copy of the entry and check the lifetime
 * guard after the wait. Messages for the user leave through snack.
 */
#include "ui/callhistory/call_recordings_view_model.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QLocale>
#include <QMediaPlayer>
#include <algorithm>

#include "core/ui/chat_error_messages.h"
#include "features/calls/calls_log.h"
#include "features/calls/data/call_recording_store.h"
#include "platform/log.h"
#include "ui/kit/screen_context.h"

namespace lumex {

namespace {

// With nothing installed the result has a null store and an empty sendVoice, which the methods
// test before use.
CallRecordingsServices installedServices(const QObject* object) {
  const CallRecordingsServices* installed = ScreenContext::port(object, &ScreenContext::callRecordings);
  return installed ? *installed : CallRecordingsServices{};
}

}  // namespace

CallRecordingsViewModel::CallRecordingsViewModel(QObject* parent)
    : QObject(parent),
      _player(new QMediaPlayer(this)),
      _output(new QAudioOutput(this)),
      _saveCopy(missingText, this) {
  _setUpPlayer();
}

CallRecordingsViewModel::CallRecordingsViewModel(CallRecordingsServices services, QObject* parent)
    : QObject(parent),
      _services(std::move(services)),
      _player(new QMediaPlayer(this)),
      _output(new QAudioOutput(this)),
      _saveCopy(missingText, this) {
  _setUpPlayer();
  load();
}

void CallRecordingsViewModel::classBegin() {
  _services = installedServices(this);
  load();
}

void CallRecordingsViewModel::_setUpPlayer() {
  connect(&_saveCopy, &SaveCopyFlow::snack, this, &CallRecordingsViewModel::snack);
  _player->setAudioOutput(_output);
  connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
    // Other statuses, such as those of loading a source, leave the playing mark alone.
    if (status != QMediaPlayer::EndOfMedia || _playingId.isEmpty()) return;
    _playingId.clear();
    _showRows();
  });
}

CallRecordingsViewModel::~CallRecordingsViewModel() {
  // Ended first, so that a coroutine resumed later stops at its alive check.
  _lifetime.end();
  _player->stop();
}

void CallRecordingsViewModel::setPicker(PickChatViewModel* picker) {
  if (_picker == picker) return;
  _picker = picker;
  emit pickerChanged();
}

QString CallRecordingsViewModel::startText(const QDateTime& startedAt) {
  return QLocale(QLocale::Russian, QLocale::Russia)
      .toString(startedAt.toLocalTime(), QStringLiteral("d MMM yyyy, HH:mm"));
}

QString CallRecordingsViewModel::durationText(qint64 durationMs) {
  // 3,725,999 ms is 3725 s: 1 hour, 62 % 60 = 2 minutes and 5 seconds, so "1:02:05". Part seconds
  // are dropped.
  const qint64 seconds = std::max<qint64>(0, durationMs) / 1000;
  const qint64 hours = seconds / 3600;
  const QString minutesAndSeconds = QStringLiteral("%1:%2")
                                        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                                        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
  if (hours == 0) return minutesAndSeconds;
  return QString::number(hours) + QLatin1Char(':') + minutesAndSeconds;
}

int CallRecordingsViewModel::voiceSeconds(qint64 durationMs) {
  // 400 ms divides to 0 and becomes 1; 65,999 ms gives 65; 90,000,000 ms gives 90,000 and is cut
  // to 86,400. The clamp comes before the cast, so the value fits an int.
  return int(std::clamp<qint64>(durationMs / 1000, 1, longestVoiceSeconds));
}

// Returns a copy: _entries may be replaced by a load while a caller waits on the user.
std::optional<CallRecordingEntry> CallRecordingsViewModel::_entry(const QString& id) const {
  for (const CallRecordingEntry& entry : _entries) {
    if (entry.id == id) return entry;
  }
  return std::nullopt;
}

// The playing flag is worked out from _playingId here, so call this after a change of it or of
// _entries.
void CallRecordingsViewModel::_showRows() {
  QList<CallRecordingRow> rows;
  rows.reserve(_entries.size());
  for (const CallRecordingEntry& entry : std::as_const(_entries)) {
    rows.append({entry.id, entry.peerName,
                 startText(entry.startedAt) + QStringLiteral(" · ") + durationText(entry.durationMs),
                 entry.id == _playingId});
  }
  _rows.setRows(std::move(rows));
  emit changed();
}

// Does not update the rows; the caller follows with _showRows or load.
void CallRecordingsViewModel::_stopPlaying() {
  _player->stop();
  _playingId.clear();
}

QCoro::Task<> CallRecordingsViewModel::load() {
  if (!_services.store) {
    _loading = false;
    _showRows();
    co_return;
  }
  _services.store->load();
  _entries = _services.store->entries();
  _loading = false;
  _showRows();
}

QCoro::Task<> CallRecordingsViewModel::listen(QString id) {
  // A tap on the playing row stops it; the next tap plays it from the beginning, since stop resets
  // the position.
  if (!_playingId.isEmpty() && _playingId == id) {
    _stopPlaying();
    _showRows();
    co_return;
  }
  const std::optional<CallRecordingEntry> entry = _entry(id);
  if (!entry) co_return;
  // An entry can outlive its file, so the disk is asked before the player.
  if (!QFileInfo(entry->path).isFile()) {
    emit snack(missingText);
    co_return;
  }
  // One player: another row's recording replaces the one loaded.
  _player->setSource(QUrl::fromLocalFile(entry->path));
  _player->play();
  _playingId = id;
  _showRows();
}

QCoro::Task<> CallRecordingsViewModel::forwardRecording(QString id) {
  const std::optional<CallRecordingEntry> entry = _entry(id);
  if (!entry) co_return;
  if (!QFileInfo(entry->path).isFile()) {
    emit snack(missingText);
    co_return;
  }
  if (!_picker) co_return;
  const auto alive = _lifetime.guard();
  QPointer<PickChatViewModel> picker = _picker;
  const std::optional<QString> chatId = co_await picker->pickChatForForward();
  // Closing the picker without a chat ends the forward silently.
  if (!alive || !chatId || chatId->isEmpty()) co_return;
  if (!_services.sendVoice) co_return;
  const QString target = *chatId;
  const QString path = entry->path;
  const int seconds = voiceSeconds(entry->durationMs);
  QString failure;
  bool failed = false;
  try {
    co_await _services.sendVoice(target, seconds, path);
  } catch (const std::exception& error) {
    logCaught(lumexCallsUiLog(), "forward a call recording", std::current_exception());
    failed = true;
    failure = messageSendErrorMessage(error);
  } catch (...) {
    // The send reaches the media pipeline, a foreign library.
    logCaught(lumexCallsUiLog(), "forward a call recording", std::current_exception());
    failed = true;
    failure = messageSendErrorMessage(std::runtime_error("send failed"));
  }
  // The send may outlast the screen; the result is then not shown.
  if (!alive) co_return;
  emit snack(failed ? failure : forwardedText);
}

QCoro::Task<> CallRecordingsViewModel::shareRecording(QString id) {
  const std::optional<CallRecordingEntry> entry = _entry(id);
  if (!entry || !QFileInfo(entry->path).isFile() || _saveCopy.asking()) co_return;
  const auto alive = _lifetime.guard();
  // This desktop has no share sheet: the recording is saved as a copy where
  // the user picks.
  const QString path = entry->path;
  co_await _saveCopy.save(path, QFileInfo(path).fileName());
  if (!alive) co_return;
}

QCoro::Task<> CallRecordingsViewModel::askDelete(QString id) {
  const std::optional<CallRecordingEntry> entry = _entry(id);
  // A set _confirmAnswer means a question is open; a second one would change its text.
  if (!entry || _confirmAnswer) co_return;
  const auto alive = _lifetime.guard();
  _confirmText =
      QStringLiteral("Запись звонка с ") + entry->peerName + QStringLiteral(" будет удалена с устройства.");
  CallRecordingsViewModel* self = this;
  const std::function<void()> notify = [self] { emit self->confirmChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_confirmAnswer, notify, alive);
  // Dismissal without an answer counts as no.
  if (!alive || !answer || !answer->toBool()) co_return;
  // The player lets the file go before it is deleted.
  if (_playingId == id) {
    _stopPlaying();
    // stop keeps the source set; the empty URL unloads it.
    _player->setSource(QUrl());
  }
  if (_services.store) _services.store->remove(id);
  // Rebuilds the rows from the store, which also clears the playing mark of a stopped recording.
  co_await load();
}

}  // namespace lumex
