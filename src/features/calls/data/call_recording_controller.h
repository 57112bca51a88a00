#pragma once
// Records calls: automatically when a call becomes active and the setting is
// on, or when the user presses the record control; a take is listed in the
// store of the user who made it once it stops. One recorder serves every take.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <optional>

#include "features/calls/data/call_recorder.h"
#include "features/calls/domain/active_call_info.h"
#include "platform/lifetime.h"

namespace lumex {

class CallAudioRecorder;
class CallRecordingStore;
class Clock;

class CallRecordingController : public CallRecorder {
  Q_OBJECT

 public:
  static inline const QString noPermissionText = QStringLiteral("Нет доступа к микрофону для записи звонка");
  static inline const QString startFailedText = QStringLiteral("Не удалось начать запись звонка");
  // A file smaller than this holds no sound: it is deleted, never listed.
  static constexpr qint64 minimumBytes = 64;

  CallRecordingController(CallRecordingStore& store, CallAudioRecorder& recorder, Clock& clock,
                          QObject* parent = nullptr);

  CallRecordingStore& store() { return _store; }
  bool isRecording() const override { return _isRecording; }
  // Why the last start failed; none after a start that worked.
  const std::optional<QString>& lastError() const { return _lastError; }

  // Starts recording the call (or an unnamed one) unless already recording.
  QCoro::Task<> start(std::optional<ActiveCallInfo> call);
  // Stops recording and lists the take.
  QCoro::Task<> stopAndSave() override;
  // The record control: stops when recording, else starts.
  QCoro::Task<> toggle(ActiveCallInfo call) override;
  // A call became active: recorded when the setting is on and nothing is.
  QCoro::Task<> onCallBecameActive(ActiveCallInfo call) override;
  // A take under way is saved for the user who made it; then the store
  // follows the new user.
  QCoro::Task<> bindToUser(QString userId);

 signals:
  void lastErrorChanged();

 private:
  struct Pending {
    QString path;
    QString peerName;
    QString chatId;
    QString callId;
    QDateTime startedAt;
  };
  void _setRecording(bool recording);
  void _setError(std::optional<QString> error);

  CallRecordingStore& _store;
  CallAudioRecorder& _recorder;
  Clock& _clock;
  bool _isRecording = false;
  std::optional<QString> _lastError;
  std::optional<Pending> _pending;
  // Raised by every start and stop: a start that finds it moved was stopped
  // while it waited.
  quint64 _generation = 0;
  Lifetime _lifetime;
};

}  // namespace lumex
