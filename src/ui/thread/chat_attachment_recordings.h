#pragma once
// What an open chat records itself: a voice note from the microphone (with
// its recording bar's length and limit) and a video or a video note from the
// camera (its dialog's preview and question). The thread's player pauses
// first; a take is sent, or scheduled while a send time is chosen. Part of
// the chat's attachments, whose devices, texts, source and lifetime it uses.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <memory>
#include <optional>

#include "ui/kit/popup_result.h"

class QTimer;

namespace lumex {

class CameraTake;
class ChatAttachmentsViewModel;
class VoiceNoteRecorder;

class ChatAttachmentRecordings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a chat's attachments own their recordings")
  // A voice note is being recorded, for this long.
  Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged FINAL)
  Q_PROPERTY(double recordingElapsedMs READ recordingElapsedMs NOTIFY recordingChanged FINAL)
  // How much sound the take holds (the recorder starts a moment late).
  Q_PROPERTY(double recordedMs READ recordedMs NOTIFY recordingChanged FINAL)
  // A take that reaches this length ends and is sent as it is.
  Q_PROPERTY(
      double recordingLimitMs READ recordingLimitMs WRITE setRecordingLimitMs NOTIFY recordingChanged FINAL)
  // The camera while a video or a video note is taken (its preview and
  // length), and its question: true ends the take and sends it.
  Q_PROPERTY(QObject* camera READ camera NOTIFY cameraChanged FINAL)
  Q_PROPERTY(lumex::PopupResult* cameraAnswer READ cameraAnswer NOTIFY cameraChanged FINAL)
  // The take is a video note (a circle of at most a minute).
  Q_PROPERTY(bool cameraTakesNote READ cameraTakesNote NOTIFY cameraChanged FINAL)

 public:
  explicit ChatAttachmentRecordings(ChatAttachmentsViewModel& owner);
  ~ChatAttachmentRecordings() override;

  bool recording() const { return _recording; }
  qint64 recordingElapsedMs() const { return _recordingElapsedMs; }
  qint64 recordedMs() const { return _recordedMs; }
  qint64 recordingLimitMs() const { return _recordingLimitMs; }
  void setRecordingLimitMs(qint64 limit);
  QObject* camera() const;
  PopupResult* cameraAnswer() const { return _cameraAnswer.get(); }
  bool cameraTakesNote() const { return _cameraTakesNote; }
  // A video note that reaches this length ends and is sent as it is.
  qint64 videoNoteLimit() const { return _videoNoteLimitMs; }
  void setVideoNoteLimit(qint64 limitMs) { _videoNoteLimitMs = limitMs; }

  // Where a voice note started at `nowMillis` is written in the documents
  // folder; empty when the folder cannot be made.
  static QString voiceNotePath(const QString& folder, qint64 nowMillis);
  // Where a video taken at `nowMillis` is written ("video_note_" for a video
  // note); empty when the folder cannot be made.
  static QString cameraVideoPath(const QString& folder, qint64 nowMillis, bool note);

  // The composer's voice and video-note buttons and the recording bar's
  // buttons.
  Q_INVOKABLE void startVoice();
  Q_INVOKABLE void cancelVoice();
  Q_INVOKABLE void finishVoice(bool pickTime);
  Q_INVOKABLE void recordVideoNoteNow();

  // The steps, awaitable by tests.
  QCoro::Task<> recordVideoNote();
  QCoro::Task<> startVoiceRecording();
  QCoro::Task<> cancelVoiceRecording();
  QCoro::Task<> finishVoiceRecordingAndSend(bool pickTime = false);
  // A take from the camera of at most `limitMs` (0: none); none when there
  // is no camera (said with a text) or the user cancelled.
  QCoro::Task<std::optional<QString>> captureVideo(qint64 limitMs);

 signals:
  void recordingChanged();
  void cameraChanged();

 private:
  void _resetRecording();

  ChatAttachmentsViewModel& _owner;
  std::unique_ptr<PopupResult> _cameraAnswer;
  QPointer<CameraTake> _camera;
  bool _cameraTakesNote = false;
  qint64 _videoNoteLimitMs;
  VoiceNoteRecorder* _recorder = nullptr;
  bool _recording = false;
  std::optional<qint64> _recordingStartedAt;
  qint64 _recordingElapsedMs = 0;
  qint64 _recordedMs = 0;
  qint64 _recordingLimitMs;
  QTimer* _recordingTicker = nullptr;
};

}  // namespace lumex
