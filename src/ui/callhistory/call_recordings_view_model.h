#pragma once
// The call recordings screen: the recordings of the signed-in user kept on
// this device, newest first; each can be listened to, forwarded into a chat
// as a voice message, saved elsewhere (this desktop's form of sharing) and
// deleted after a question. The screen has an audio player of its own.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "features/calls/domain/call_recording_entry.h"
#include "platform/lifetime.h"
#include "ui/callhistory/call_recording_list_model.h"
#include "ui/chatlist/pick_chat_view_model.h"
#include "ui/kit/popup_result.h"
#include "ui/kit/save_copy_flow.h"

class QAudioOutput;
class QMediaPlayer;

namespace lumex {

class CallRecordingStore;

// What the screen works on; the service registry installs it.
struct CallRecordingsServices {
  CallRecordingStore* store = nullptr;
  // Sends the file into the chat as a forwarded voice message.
  std::function<QCoro::Task<>(QString chatId, int seconds, QString path)> sendVoice;
};

class CallRecordingsViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(lumex::CallRecordingListModel* rows READ rows CONSTANT)
  // The row that plays, or empty.
  Q_PROPERTY(QString playingId READ playingId NOTIFY changed)
  // The forward step's chat question; the page's PickChatSheet answers it.
  Q_PROPERTY(lumex::PickChatViewModel* picker READ picker WRITE setPicker NOTIFY pickerChanged)
  Q_PROPERTY(lumex::PopupResult* confirmAnswer READ confirmAnswer NOTIFY confirmChanged)
  Q_PROPERTY(QString confirmText READ confirmText NOTIFY confirmChanged)
  // The save dialog of sharing.
  Q_PROPERTY(lumex::SaveCopyFlow* saveCopy READ saveCopy CONSTANT)

 public:
  static inline const QString missingText = QStringLiteral("Файл записи не найден");
  static inline const QString forwardedText = QStringLiteral("Запись переслана");
  static inline const QString savedText = SaveCopyFlow::savedText;
  static inline const QString saveFailedText = SaveCopyFlow::failedText;
  static constexpr int longestVoiceSeconds = 86400;

  explicit CallRecordingsViewModel(QObject* parent = nullptr);
  CallRecordingsViewModel(CallRecordingsServices services, QObject* parent);
  ~CallRecordingsViewModel() override;

  // Made by QML: the recordings of its engine.
  void classBegin() override;
  void componentComplete() override {}

  bool loading() const { return _loading; }
  CallRecordingListModel* rows() { return &_rows; }
  QString playingId() const { return _playingId; }
  PickChatViewModel* picker() const { return _picker; }
  void setPicker(PickChatViewModel* picker);
  PopupResult* confirmAnswer() const { return _confirmAnswer.get(); }
  QString confirmText() const { return _confirmText; }
  SaveCopyFlow* saveCopy() { return &_saveCopy; }
  const QList<CallRecordingEntry>& entries() const { return _entries; }
  QMediaPlayer* player() const { return _player; }

  Q_INVOKABLE void reload() { load(); }
  Q_INVOKABLE void togglePlay(const QString& id) { listen(id); }
  Q_INVOKABLE void forward(const QString& id) { forwardRecording(id); }
  Q_INVOKABLE void share(const QString& id) { shareRecording(id); }
  Q_INVOKABLE void remove(const QString& id) { askDelete(id); }

  // What the actions run; tests await them.
  QCoro::Task<> load();
  QCoro::Task<> listen(QString id);
  QCoro::Task<> forwardRecording(QString id);
  QCoro::Task<> shareRecording(QString id);
  QCoro::Task<> askDelete(QString id);

  // "5 мар. 2026, 14:03"
  static QString startText(const QDateTime& startedAt);
  // "01:05", "1:02:05"; below 0 counts as 0.
  static QString durationText(qint64 durationMs);
  // The length a forwarded recording announces: whole seconds, 1 to 86 400.
  static int voiceSeconds(qint64 durationMs);

 signals:
  void changed();
  void pickerChanged();
  void confirmChanged();
  void snack(const QString& text);

 private:
  void _setUpPlayer();
  std::optional<CallRecordingEntry> _entry(const QString& id) const;
  void _showRows();
  void _stopPlaying();

  CallRecordingsServices _services;
  QList<CallRecordingEntry> _entries;
  CallRecordingListModel _rows;
  bool _loading = true;
  QString _playingId;
  QMediaPlayer* _player;
  QAudioOutput* _output;
  QPointer<PickChatViewModel> _picker;
  std::unique_ptr<PopupResult> _confirmAnswer;
  QString _confirmText;
  SaveCopyFlow _saveCopy;
  Lifetime _lifetime;
};

}  // namespace lumex
