#pragma once
// What an open chat sends besides typed text, and what it does with the
// polls and documents it shows: the attachments sheet of the composer (a
// document from a file dialog, the own contact card or one of the contacts,
// a new poll), each file checked before it goes anywhere and scheduled
// while a send time is chosen; a vote in a poll with the message read
// again; a document opened with the desktop's application or saved as a
// copy where the user picks. Every step that waited goes on only while the
// thread is still open, and every failure is told in Russian.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <optional>

#include "features/chats/domain/chat_message.h"
#include "features/chats/media/media_copy.h"
#include "platform/lifetime.h"
#include "ui/kit/popup_result.h"
#include "ui/thread/chat_media_controller.h"
#include "ui/thread/chat_schedule_controller.h"
#include "ui/thread/chat_thread_view_model.h"

namespace lumex {

// A photo picked for an album, for the album sheet: no url when the file
// reads as no picture.
struct AlbumPhotoEntry {
  Q_GADGET
  QML_VALUE_TYPE(albumPhotoEntry)
  Q_PROPERTY(QUrl url MEMBER url CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(bool readable READ readable CONSTANT)

 public:
  QUrl url;
  QString name;
  bool readable() const { return !url.isEmpty(); }
};

// A contact offered to be shared.
struct ContactRowEntry {
  Q_GADGET
  QML_VALUE_TYPE(contactRowEntry)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(QString phone MEMBER phone CONSTANT)

 public:
  QString name;
  QString phone;
};

class CameraCapture;
class ChatAttachmentSource;
class VoiceNoteRecorder;

class ChatAttachmentsViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged FINAL)
  // The thread whose list shows what is sent and voted.
  Q_PROPERTY(lumex::ChatThreadViewModel* thread READ thread WRITE setThread NOTIFY threadChanged FINAL)
  // Files go to it while a send time is chosen.
  Q_PROPERTY(
      lumex::ChatScheduleController* schedule READ schedule WRITE setSchedule NOTIFY scheduleChanged FINAL)
  // A document or contact card is being sent: the attachments button waits.
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
  // The sheet's entries: {value, icon, text}, in order.
  Q_PROPERTY(QVariantList entries READ entries CONSTANT FINAL)
  // The open questions, each null while not asked: the sheet (an entry's
  // value), the file dialog (a file URL), the contact list (a row index),
  // the poll dialog ({question, options}) and the save dialog (a file URL).
  Q_PROPERTY(lumex::PopupResult* sheetAnswer READ sheetAnswer NOTIFY questionsChanged FINAL)
  Q_PROPERTY(lumex::PopupResult* fileAnswer READ fileAnswer NOTIFY questionsChanged FINAL)
  Q_PROPERTY(lumex::PopupResult* contactAnswer READ contactAnswer NOTIFY questionsChanged FINAL)
  Q_PROPERTY(lumex::PopupResult* pollAnswer READ pollAnswer NOTIFY questionsChanged FINAL)
  Q_PROPERTY(lumex::PopupResult* saveAnswer READ saveAnswer NOTIFY questionsChanged FINAL)
  // A document the desktop could not open: "Сохранить копию" instead?
  Q_PROPERTY(lumex::PopupResult* openFailedAnswer READ openFailedAnswer NOTIFY questionsChanged FINAL)
  Q_PROPERTY(QString openFailedText READ openFailedText NOTIFY questionsChanged FINAL)
  // What the file dialog picks: "document", "audio", "video" or "photos"
  // (several images; the answer is then a list of file URLs).
  Q_PROPERTY(QString filePurpose READ filePurpose NOTIFY questionsChanged FINAL)
  // The video source sheet: "gallery" or "camera".
  Q_PROPERTY(lumex::PopupResult* videoSourceAnswer READ videoSourceAnswer NOTIFY questionsChanged FINAL)
  // The camera while a video or a video note is taken (its preview and
  // length), and its question: true ends the take and sends it.
  Q_PROPERTY(QObject* camera READ camera NOTIFY questionsChanged FINAL)
  Q_PROPERTY(lumex::PopupResult* cameraAnswer READ cameraAnswer NOTIFY questionsChanged FINAL)
  // The take is a video note (a circle of at most a minute).
  Q_PROPERTY(bool cameraTakesNote READ cameraTakesNote NOTIFY questionsChanged FINAL)
  // The thread's player: it pauses when a recording starts.
  Q_PROPERTY(lumex::ChatMediaController* media READ media WRITE setMedia NOTIFY mediaChanged FINAL)
  // A voice note is being recorded, for this long.
  Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged FINAL)
  Q_PROPERTY(double recordingElapsedMs READ recordingElapsedMs NOTIFY recordingChanged FINAL)
  // How much sound the take holds (the recorder starts a moment late).
  Q_PROPERTY(double recordedMs READ recordedMs NOTIFY recordingChanged FINAL)
  // A take that reaches this length ends and is sent as it is.
  Q_PROPERTY(
      double recordingLimitMs READ recordingLimitMs WRITE setRecordingLimitMs NOTIFY recordingChanged FINAL)
  // The contact list's rows: {name, phone, avatar}.
  Q_PROPERTY(QVariantList contactRows READ contactRows NOTIFY questionsChanged FINAL)
  // The save dialog's suggested file name (never a path).
  Q_PROPERTY(QString saveSuggestedName READ saveSuggestedName NOTIFY questionsChanged FINAL)
  // Where the save dialog starts, and the suggested file there.
  Q_PROPERTY(QUrl saveFolder READ saveFolder NOTIFY questionsChanged FINAL)
  Q_PROPERTY(QUrl saveSuggestedUrl READ saveSuggestedUrl NOTIFY questionsChanged FINAL)
  // The album being put together: its sheet (answered "send") and its
  // photos, {url, name} in order, at most `albumLimit` (the url is empty
  // for a file that reads as no picture).
  Q_PROPERTY(lumex::PopupResult* albumAnswer READ albumAnswer NOTIFY questionsChanged FINAL)
  Q_PROPERTY(QVariantList albumPhotos READ albumPhotos NOTIFY albumChanged FINAL)
  Q_PROPERTY(int albumLimit READ albumLimit CONSTANT FINAL)

 public:
  static inline const QString sendFileFailedText = QStringLiteral("Не удалось отправить файл");
  static inline const QString ownPhoneUnknownText =
      QStringLiteral("Не удалось определить ваш номер телефона");
  static inline const QString contactFailedText = QStringLiteral("Не удалось отправить контакт");
  static inline const QString noContactsText = QStringLiteral("Нет контактов с Lumex");
  static inline const QString pollFailedText = QStringLiteral("Не удалось отправить опрос");
  static inline const QString voteFailedText = QStringLiteral("Не удалось проголосовать");
  static inline const QString attachmentMissingText = QStringLiteral("Вложение недоступно");
  static inline const QString loadFailedText = QStringLiteral("Не удалось загрузить файл");
  static inline const QString savedText = QStringLiteral("Файл сохранён");
  static inline const QString saveFailedText = QStringLiteral("Не удалось сохранить файл");
  static inline const QString openFailedTitle = QStringLiteral("Не удалось открыть файл");
  static inline const QString photosFailedText = QStringLiteral("Не удалось отправить фото");
  static inline const QString albumFullText = QStringLiteral("В альбом входит не больше 10 фото");
  static constexpr int maxAlbumPhotos = 10;
  static inline const QString voiceFailedText = QStringLiteral("Не удалось отправить голосовое");
  static inline const QString voiceNotSavedText = QStringLiteral("Не удалось сохранить голосовое");
  static inline const QString microphoneRefusedText = QStringLiteral("Нужен доступ к микрофону");
  static inline const QString noMicrophoneText = QStringLiteral("Микрофон не найден");
  static inline const QString noCameraText = QStringLiteral("Камера не найдена");
  static inline const QString cameraFailedText = QStringLiteral("Не удалось снять видео");
  // A video note is at most this long.
  static constexpr qint64 videoNoteLimitMs = 60 * 1000;
  // Fifteen minutes: about 14 MB at the recording's bit rate.
  static constexpr qint64 defaultRecordingLimitMs = 15 * 60 * 1000;
  static inline const QString pollHintText = QStringLiteral("Нужны вопрос и хотя бы два варианта ответа");

  // Over the installed source.
  explicit ChatAttachmentsViewModel(QObject* parent = nullptr);
  explicit ChatAttachmentsViewModel(ChatAttachmentSource& source, QObject* parent = nullptr);
  ~ChatAttachmentsViewModel() override;

  // Made by QML: the attachments port of its engine, or the stand-in.
  void classBegin() override;
  void componentComplete() override {}

  // The source view-models made by QML use; not owned, nullptr puts the
  // stand-in back (which sends nothing).
  // The attachments port of the screens `object` belongs to, or the stand-in.
  static ChatAttachmentSource& installedSource(const QObject* object);

  QString chatId() const { return _chatId; }
  void setChatId(const QString& chatId);
  ChatThreadViewModel* thread() const { return _thread; }
  void setThread(ChatThreadViewModel* thread);
  ChatScheduleController* schedule() const { return _schedule; }
  void setSchedule(ChatScheduleController* schedule);
  bool busy() const { return _busy; }
  QVariantList entries() const;
  PopupResult* sheetAnswer() const { return _sheetAnswer.get(); }
  PopupResult* fileAnswer() const { return _fileAnswer.get(); }
  PopupResult* contactAnswer() const { return _contactAnswer.get(); }
  PopupResult* pollAnswer() const { return _pollAnswer.get(); }
  PopupResult* saveAnswer() const { return _saveAnswer.get(); }
  PopupResult* openFailedAnswer() const { return _openFailedAnswer.get(); }
  QString openFailedText() const { return _openFailedText; }
  QVariantList contactRows() const { return _contactRows; }
  QString saveSuggestedName() const { return _saveSuggestedName; }
  QUrl saveFolder() const;
  QUrl saveSuggestedUrl() const;
  QString filePurpose() const { return _filePurpose; }
  PopupResult* videoSourceAnswer() const { return _videoSourceAnswer.get(); }
  QObject* camera() const;
  PopupResult* cameraAnswer() const { return _cameraAnswer.get(); }
  bool cameraTakesNote() const { return _cameraTakesNote; }
  // A video note that reaches this length ends and is sent as it is.
  qint64 videoNoteLimit() const { return _videoNoteLimitMs; }
  void setVideoNoteLimit(qint64 limitMs) { _videoNoteLimitMs = limitMs; }
  PopupResult* albumAnswer() const { return _albumAnswer.get(); }
  QVariantList albumPhotos() const;
  QStringList albumPaths() const { return _albumPaths; }
  int albumLimit() const { return maxAlbumPhotos; }
  ChatMediaController* media() const { return _media; }
  void setMedia(ChatMediaController* media);
  bool recording() const { return _recording; }
  qint64 recordingElapsedMs() const { return _recordingElapsedMs; }
  qint64 recordedMs() const { return _recordedMs; }
  qint64 recordingLimitMs() const { return _recordingLimitMs; }
  void setRecordingLimitMs(qint64 limit);
  // Where a voice note started at `nowMillis` is written in the documents
  // folder; empty when the folder cannot be made.
  static QString voiceNotePath(const QString& folder, qint64 nowMillis);
  // Where a video taken at `nowMillis` is written ("video_note_" for a video
  // note); empty when the folder cannot be made.
  static QString cameraVideoPath(const QString& folder, qint64 nowMillis, bool note);

  // The attachments button.
  Q_INVOKABLE void open();
  // A poll option in a bubble.
  Q_INVOKABLE void vote(const QString& messageId, int option);
  // A document bubble's tap and its save button.
  Q_INVOKABLE void openDocument(const QString& messageId);
  Q_INVOKABLE void saveDocument(const QString& messageId);
  // The composer's voice button and the recording bar's buttons.
  Q_INVOKABLE void startVoice();
  Q_INVOKABLE void cancelVoice();
  Q_INVOKABLE void finishVoice(bool pickTime);
  // The album sheet's buttons: more photos from the file dialog, one taken out.
  Q_INVOKABLE void addAlbumPhotos();
  Q_INVOKABLE void removeAlbumPhoto(int index);
  // The composer's video-note button.
  Q_INVOKABLE void recordVideoNoteNow();
  // Whether the poll dialog's fields make a poll that is sent.
  Q_INVOKABLE bool pollSendable(const QString& question, const QStringList& options) const;
  // What a document bubble shows under its name: the type and, when a copy
  // is on this computer, the size ("PDF · 1,2 МБ").
  Q_INVOKABLE QString documentDetails(const QString& fileName, const QString& body) const;

  // The steps, awaitable by tests.
  QCoro::Task<> showSheet();
  QCoro::Task<> sendDocument();
  QCoro::Task<> sendPickedFile(std::optional<QString> displayName, QString path,
                               ChatMessageKind kind = ChatMessageKind::document);
  QCoro::Task<> sendPhotoAlbum();
  QCoro::Task<> addPhotosToAlbum();
  QCoro::Task<> sendVideo();
  QCoro::Task<> sendAudioFile();
  QCoro::Task<> recordVideoNote();
  QCoro::Task<> startVoiceRecording();
  QCoro::Task<> cancelVoiceRecording();
  QCoro::Task<> finishVoiceRecordingAndSend(bool pickTime = false);
  QCoro::Task<> sendMyContact();
  QCoro::Task<> sendPickedContact();
  QCoro::Task<> showPollComposer();
  QCoro::Task<> voteOnPoll(QString messageId, int option);
  QCoro::Task<> openDocumentOf(QString messageId);
  QCoro::Task<> saveDocumentOf(QString messageId);

  // The sheet's entries and their values.
  static const QStringList& entryValues();
  // The attachment reference of a single-file message: what follows the
  // first "]" of its body, trimmed; none when nothing does.
  static std::optional<QString> mediaReference(const QString& body);
  // "PDF" from "отчёт.pdf", else the MIME type's subtype, else "Файл".
  static QString documentTypeLabel(const QString& fileName, const QString& reference);
  // "512 Б", "12 КБ", "1,2 МБ".
  static QString sizeLabel(qint64 bytes);
  // The last component of a name that came from elsewhere, safe as the
  // suggestion of a save dialog; "Файл" when nothing usable is left.
  static QString safeFileName(const QString& name);

 signals:
  void chatIdChanged();
  void threadChanged();
  void scheduleChanged();
  void busyChanged();
  void questionsChanged();
  void mediaChanged();
  void recordingChanged();
  void albumChanged();
  // A short confirmation or error for a snack bar.
  void snack(const QString& text);
  // The smile panel closes when the sheet opens.
  void hideSmilesRequested();

 private:
  // False in a blocked chat or one the user may not post in: nothing is
  // picked or recorded there, as the composer's field takes nothing.
  bool _chatTakesPosts() const;
  QCoro::Task<> _sendContact(SharedContact card);
  // The file dialog for one purpose: the chosen local paths, empty when closed.
  QCoro::Task<QStringList> _pickFiles(QString purpose);
  // A take from the camera of at most `limitMs` (0: none); none when there
  // is no camera (said with a text) or the user cancelled.
  QCoro::Task<std::optional<QString>> _captureVideo(qint64 limitMs);
  void _resetRecording();
  QCoro::Task<> _reloadThread();
  std::optional<ChatMessage> _held(const QString& messageId) const;
  QCoro::Task<std::optional<MediaCopy>> _documentCopy(ChatMessage message);
  // The save dialog's chosen path, or none when it was closed.
  QCoro::Task<std::optional<QString>> _askSaveLocation(Lifetime::Guard alive, QString suggestedName);
  void _setBusy(bool busy);
  void _notifyQuestions() { emit questionsChanged(); }

  ChatAttachmentSource* _source;
  QString _chatId;
  QPointer<ChatThreadViewModel> _thread;
  QPointer<ChatScheduleController> _schedule;
  bool _busy = false;
  std::unique_ptr<PopupResult> _sheetAnswer;
  std::unique_ptr<PopupResult> _fileAnswer;
  std::unique_ptr<PopupResult> _contactAnswer;
  std::unique_ptr<PopupResult> _pollAnswer;
  std::unique_ptr<PopupResult> _saveAnswer;
  std::unique_ptr<PopupResult> _openFailedAnswer;
  QString _openFailedText;
  std::unique_ptr<PopupResult> _videoSourceAnswer;
  std::unique_ptr<PopupResult> _cameraAnswer;
  QPointer<CameraCapture> _camera;
  bool _cameraTakesNote = false;
  qint64 _videoNoteLimitMs = videoNoteLimitMs;
  std::unique_ptr<PopupResult> _albumAnswer;
  QStringList _albumPaths;
  // An album is being put together: picked photos join it.
  bool _collectingAlbum = false;
  QString _filePurpose = QStringLiteral("document");
  QPointer<ChatMediaController> _media;
  VoiceNoteRecorder* _recorder = nullptr;
  bool _recording = false;
  std::optional<qint64> _recordingStartedAt;
  qint64 _recordingElapsedMs = 0;
  qint64 _recordedMs = 0;
  qint64 _recordingLimitMs = defaultRecordingLimitMs;
  QTimer* _recordingTicker = nullptr;
  QVariantList _contactRows;
  QString _saveSuggestedName;
  // Work that waited checks this: the thread may have closed meanwhile.
  Lifetime _lifetime;
};

}  // namespace lumex
