#pragma once
// What an open chat sends besides typed text, and what it does with the
// polls it shows: the attachments sheet of the composer (a document, an
// audio file or a video from a file dialog, the own contact card or one of
// the contacts, a new poll), each file checked before it goes anywhere and
// scheduled while a send time is chosen; a vote in a poll with the message
// read again. What the sheet opens beyond that is a part of its own, reached
// through a property: `album` (the photo album), `recordings` (voice notes
// and the camera) and `documents` (a document opened or saved as a copy).
// Every step that waited goes on only while the thread is still open, and
// every failure is told in Russian.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

#include "features/chats/domain/chat_message.h"
#include "platform/lifetime.h"
#include "ui/kit/popup_result.h"
#include "ui/thread/chat_attachment_album.h"
#include "ui/thread/chat_attachment_documents.h"
#include "ui/thread/chat_attachment_recordings.h"
#include "ui/thread/chat_media_controller.h"
#include "ui/thread/chat_schedule_controller.h"
#include "ui/thread/chat_thread_view_model.h"

namespace lumex {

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

class CaptureDevices;
class ChatAttachmentSource;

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
  // value), the file dialog (a file URL), the contact list (a row index) and
  // the poll dialog ({question, options}).
  Q_PROPERTY(lumex::PopupResult* sheetAnswer READ sheetAnswer NOTIFY questionsChanged FINAL)
  Q_PROPERTY(lumex::PopupResult* fileAnswer READ fileAnswer NOTIFY questionsChanged FINAL)
  Q_PROPERTY(lumex::PopupResult* contactAnswer READ contactAnswer NOTIFY questionsChanged FINAL)
  Q_PROPERTY(lumex::PopupResult* pollAnswer READ pollAnswer NOTIFY questionsChanged FINAL)
  // What the file dialog picks: "document", "audio", "video" or "photos"
  // (several images; the answer is then a list of file URLs).
  Q_PROPERTY(QString filePurpose READ filePurpose NOTIFY questionsChanged FINAL)
  // The video source sheet: "gallery" or "camera".
  Q_PROPERTY(lumex::PopupResult* videoSourceAnswer READ videoSourceAnswer NOTIFY questionsChanged FINAL)
  // The thread's player: it pauses when a recording starts.
  Q_PROPERTY(lumex::ChatMediaController* media READ media WRITE setMedia NOTIFY mediaChanged FINAL)
  // The contact list's rows: {name, phone, avatar}.
  Q_PROPERTY(QVariantList contactRows READ contactRows NOTIFY questionsChanged FINAL)
  // The parts.
  Q_PROPERTY(lumex::ChatAttachmentAlbum* album READ album CONSTANT FINAL)
  Q_PROPERTY(lumex::ChatAttachmentRecordings* recordings READ recordings CONSTANT FINAL)
  Q_PROPERTY(lumex::ChatAttachmentDocuments* documents READ documents CONSTANT FINAL)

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
  static inline const QString savedText = SaveCopyFlow::savedText;
  static inline const QString saveFailedText = SaveCopyFlow::failedText;
  static inline const QString openFailedTitle = QStringLiteral("Не удалось открыть файл");
  static inline const QString photosFailedText = QStringLiteral("Не удалось отправить фото");
  static inline const QString albumFullText = QStringLiteral("В альбом входит не больше 10 фото");
  static constexpr int maxAlbumPhotos = ChatAttachmentAlbum::maxPhotos;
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

  // Over the installed source and capture devices.
  explicit ChatAttachmentsViewModel(QObject* parent = nullptr);
  ChatAttachmentsViewModel(ChatAttachmentSource& source, CaptureDevices& devices, QObject* parent = nullptr);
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
  QVariantList contactRows() const { return _contactRows; }
  QString filePurpose() const { return _filePurpose; }
  PopupResult* videoSourceAnswer() const { return _videoSourceAnswer.get(); }
  ChatMediaController* media() const { return _media; }
  void setMedia(ChatMediaController* media);
  ChatAttachmentAlbum* album() { return &_album; }
  ChatAttachmentRecordings* recordings() { return &_recordings; }
  ChatAttachmentDocuments* documents() { return &_documents; }

  // The attachments button.
  Q_INVOKABLE void open();
  // A poll option in a bubble.
  Q_INVOKABLE void vote(const QString& messageId, int option);
  // Whether the poll dialog's fields make a poll that is sent.
  Q_INVOKABLE bool pollSendable(const QString& question, const QStringList& options) const;

  // The steps, awaitable by tests.
  QCoro::Task<> showSheet();
  QCoro::Task<> sendDocument();
  QCoro::Task<> sendPickedFile(std::optional<QString> displayName, QString path,
                               ChatMessageKind kind = ChatMessageKind::document);
  QCoro::Task<> sendVideo();
  QCoro::Task<> sendAudioFile();
  QCoro::Task<> sendMyContact();
  QCoro::Task<> sendPickedContact();
  QCoro::Task<> showPollComposer();
  QCoro::Task<> voteOnPoll(QString messageId, int option);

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
  // A short confirmation or error for a snack bar.
  void snack(const QString& text);
  // The smile panel closes when the sheet opens.
  void hideSmilesRequested();

 private:
  // The parts share this object's state, its texts and its lifetime.
  friend class ChatAttachmentAlbum;
  friend class ChatAttachmentDocuments;
  friend class ChatAttachmentRecordings;

  // False in a blocked chat or one the user may not post in: nothing is
  // picked or recorded there, as the composer's field takes nothing.
  bool _chatTakesPosts() const;
  QCoro::Task<> _sendContact(SharedContact card);
  // The file dialog for one purpose: the chosen local paths, empty when closed.
  QCoro::Task<QStringList> _pickFiles(QString purpose);
  QCoro::Task<> _reloadThread();
  void _setBusy(bool busy);
  void _notifyQuestions() { emit questionsChanged(); }

  ChatAttachmentSource* _source;
  CaptureDevices* _devices;
  QString _chatId;
  QPointer<ChatThreadViewModel> _thread;
  QPointer<ChatScheduleController> _schedule;
  bool _busy = false;
  std::unique_ptr<PopupResult> _sheetAnswer;
  std::unique_ptr<PopupResult> _fileAnswer;
  std::unique_ptr<PopupResult> _contactAnswer;
  std::unique_ptr<PopupResult> _pollAnswer;
  std::unique_ptr<PopupResult> _videoSourceAnswer;
  QString _filePurpose = QStringLiteral("document");
  QPointer<ChatMediaController> _media;
  QVariantList _contactRows;
  // Work that waited checks this: the thread may have closed meanwhile.
  Lifetime _lifetime;
  // Declared last: they reach the state above until they are gone.
  ChatAttachmentAlbum _album{*this};
  ChatAttachmentRecordings _recordings{*this};
  ChatAttachmentDocuments _documents{*this};
};

}  // namespace lumex
