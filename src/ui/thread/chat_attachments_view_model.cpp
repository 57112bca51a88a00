/*
 * Runs a chat's attachment sheet: the user's choice becomes a file, a contact card, a poll or a
 * camera take, which is sent through the attachment source. Each question to the user has its own
 * slot, and a filled slot means that question is open and blocks a second one. Files meet in
 * sendPickedFile, which checks, then schedules or uploads, then reloads the thread. Methods that
 * wait take a lifetime guard first and test it before using members again, because the chat may
 * have closed in between. Errors are kept in a local until the busy flag is cleared and are then
 * shown as a snack.
 */
#include "ui/thread/chat_attachments_view_model.h"

#include <QFileInfo>
#include <QJSValue>
#include <QLocale>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>
#include <stdexcept>

#include "base/text/foreign_text.h"
#include "core/ui/user_facing_error.h"
#include "features/chats/domain/poll_draft.h"
#include "features/chats/media/attachment_ref.h"
#include "platform/log.h"
#include "ui/kit/screen_context.h"
#include "ui/media/capture_devices.h"
#include "ui/thread/chat_attachment_source.h"
#include "ui/thread/chat_media_controller.h"
#include "ui/thread/chat_thread_view_model.h"
#include "ui/thread/message_action_entries.h"
#include "ui/thread/thread_log.h"

namespace lumex {

namespace {

// Until the service registry installs its source nothing can be sent.
class StandaloneAttachmentSource : public ChatAttachmentSource {
 public:
  // Reporting a problem here makes sendPickedFile stop with this text before it reaches the send
  // methods, which throw.
  QCoro::Task<std::optional<QString>> validateFile(QString) override {
    std::optional<QString> problem = QStringLiteral("Файл не найден");
    co_return problem;
  }
  // These overrides are not coroutines, so the exception leaves the call itself and not the
  // co_await. A caller must have the call, too, inside its try block.
  QCoro::Task<> sendDocument(QString, QString, std::optional<QString>) override { throw noService(); }
  QCoro::Task<> sendFile(QString, ChatMessageKind, QString, std::optional<QString>) override {
    throw noService();
  }
  QCoro::Task<> sendPhotoAlbum(QString, QStringList) override { throw noService(); }
  QCoro::Task<> sendVoiceNote(QString, int, QString) override { throw noService(); }
  QCoro::Task<> sendContact(QString, SharedContact) override { throw noService(); }
  QCoro::Task<> sendPoll(QString, QStringList, QString) override { throw noService(); }
  QCoro::Task<> voteOnPoll(QString, QString, int) override { throw noService(); }
  // With no card, sendMyContact tells the user that the own phone is unknown.
  QCoro::Task<std::optional<SharedContact>> ownContactCard() override { co_return std::nullopt; }
  QList<ContactEntry> contacts() const override { return {}; }
  std::optional<QString> avatarUrlForPhone(const QString&) const override { return std::nullopt; }
  QCoro::Task<std::optional<MediaCopy>> localCopy(QString, std::optional<QString>) override {
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<MediaCopy>> imageCopy(QString, std::optional<QString>) override {
    co_return std::nullopt;
  }
  std::optional<MediaCopy> peekLocalCopy(const QString&) const override { return std::nullopt; }
  // An empty folder gives an empty recording path, so neither a voice note nor a camera take
  // starts.
  QString documentsFolder() const override { return {}; }

 private:
  static std::runtime_error noService() { return std::runtime_error("no chats service"); }
};

// The parameters come as value, icon, text, while MessageActionEntry is filled as text, icon,
// value. All are strings, so a mix-up would still compile.
QVariant entry(const QString& value, const QString& icon, const QString& text) {
  return QVariant::fromValue(MessageActionEntry{text, icon, value});
}

// Kinds without a case of their own are scheduled as documents, so a new kind that needs other
// treatment has to be added here.
ScheduledPayloadKind scheduledKindOf(ChatMessageKind kind) {
  switch (kind) {
    case ChatMessageKind::photoAlbum:
      return ScheduledPayloadKind::photoAlbum;
    case ChatMessageKind::video:
      return ScheduledPayloadKind::video;
    case ChatMessageKind::audio:
      return ScheduledPayloadKind::audio;
    case ChatMessageKind::voice:
      return ScheduledPayloadKind::voice;
    case ChatMessageKind::videoNote:
      return ScheduledPayloadKind::videoNote;
    default:
      return ScheduledPayloadKind::document;
  }
}

}  // namespace

ChatAttachmentSource& ChatAttachmentsViewModel::installedSource(const QObject* object) {
  // Never deleted, so references to it stay valid while other objects are torn down at exit. An
  // installed source always wins, and it is looked up anew at each call.
  static auto* standIn = new StandaloneAttachmentSource();  // lives for the process
  ChatAttachmentSource* installed = ScreenContext::port(object, &ScreenContext::attachments);
  return installed ? *installed : *standIn;
}

// The object has no QML context during construction, so the lookup is made without one and
// repeated in classBegin.
ChatAttachmentsViewModel::ChatAttachmentsViewModel(QObject* parent)
    : ChatAttachmentsViewModel(installedSource(nullptr), CaptureDevices::of(nullptr), parent) {}

// QML calls this after the constructor and before it assigns properties, so bindings already meet
// the source and devices of their own screen.
void ChatAttachmentsViewModel::classBegin() {
  _source = &installedSource(this);
  _devices = &CaptureDevices::of(this);
}

// Source and devices are held as pointers so that classBegin can replace them. They are not owned
// here and must outlive this object.
ChatAttachmentsViewModel::ChatAttachmentsViewModel(ChatAttachmentSource& source, CaptureDevices& devices,
                                                   QObject* parent)
    : QObject(parent), _source(&source), _devices(&devices) {}

ChatAttachmentsViewModel::~ChatAttachmentsViewModel() {
  // This comes before the questions are dismissed: a waiter resumed afterwards finds its guard
  // ended and returns without touching the deleted object.
  _lifetime.end();
  // An open question ends with none; its answer reaches the waiter from the
  // event loop, so the question lives until then. (The parts end theirs as
  // they go.)
  for (std::unique_ptr<PopupResult>* slot :
       {&_sheetAnswer, &_fileAnswer, &_contactAnswer, &_pollAnswer, &_videoSourceAnswer}) {
    if (!*slot) continue;
    (*slot)->dismiss();
    slot->release()->deleteLater();
  }
}

void ChatAttachmentsViewModel::setChatId(const QString& chatId) {
  if (chatId == _chatId) return;
  _chatId = chatId;
  emit chatIdChanged();
}

void ChatAttachmentsViewModel::setThread(ChatThreadViewModel* thread) {
  if (thread == _thread) return;
  _thread = thread;
  emit threadChanged();
}

// ---- The controls ----

void ChatAttachmentsViewModel::open() { fireAndForget(lumexUiThreadLog(), "attachments sheet", showSheet()); }
void ChatAttachmentsViewModel::vote(const QString& messageId, int option) {
  fireAndForget(lumexUiThreadLog(), "vote", voteOnPoll(messageId, option));
}

void ChatAttachmentsViewModel::setSchedule(ChatScheduleController* schedule) {
  if (schedule == _schedule) return;
  _schedule = schedule;
  emit scheduleChanged();
}

void ChatAttachmentsViewModel::_setBusy(bool busy) {
  // A plain flag and not a count: one call with false clears it, however many calls with true came
  // before.
  if (busy == _busy) return;
  _busy = busy;
  emit busyChanged();
}

// The values the sheet can answer with. They have to match those in entries() and the branches of
// showSheet; a value missing there closes the sheet and does nothing.
const QStringList& ChatAttachmentsViewModel::entryValues() {
  static const QStringList values{QStringLiteral("photos"),     QStringLiteral("video"),
                                  QStringLiteral("audio"),      QStringLiteral("doc"),
                                  QStringLiteral("video_note"), QStringLiteral("poll"),
                                  QStringLiteral("my_contact"), QStringLiteral("pick_contact")};
  return values;
}

QVariantList ChatAttachmentsViewModel::entries() const {
  return {entry(QStringLiteral("photos"), QStringLiteral("photo_library"), QStringLiteral("Фото (до 10)")),
          entry(QStringLiteral("video"), QStringLiteral("videocam"), QStringLiteral("Видео")),
          entry(QStringLiteral("audio"), QStringLiteral("audiotrack"), QStringLiteral("Аудиофайл")),
          entry(QStringLiteral("doc"), QStringLiteral("file"), QStringLiteral("Файл / документ")),
          entry(QStringLiteral("video_note"), QStringLiteral("radio_button_unchecked"),
                QStringLiteral("Видеосообщение (камера)")),
          entry(QStringLiteral("poll"), QStringLiteral("poll"), QStringLiteral("Опрос")),
          entry(QStringLiteral("my_contact"), QStringLiteral("contact_page"), QStringLiteral("Мой контакт")),
          entry(QStringLiteral("pick_contact"), QStringLiteral("person_add"),
                QStringLiteral("Контакт из списка"))};
}

bool ChatAttachmentsViewModel::_chatTakesPosts() const {
  // Without a thread there is nothing that could forbid posting, so the answer is yes.
  if (!_thread) return true;
  ChatThreadHeaderState* header = _thread->header();
  return !header->isBlocked() && header->canPost();
}

QCoro::Task<> ChatAttachmentsViewModel::showSheet() {
  // The filled slot stops a second tap from opening another sheet over the first.
  if (_sheetAnswer || !_chatTakesPosts()) co_return;
  emit hideSmilesRequested();
  const auto alive = _lifetime.guard();
  const std::function<void()> notify = [this] { _notifyQuestions(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_sheetAnswer, notify, alive);
  if (!alive || !answer) co_return;
  // The chosen step is awaited and not detached, so awaiting showSheet covers the whole send. No
  // member is used after it, so no further guard test is needed.
  const QString choice = answer->toString();
  if (choice == QLatin1String("photos")) {
    co_await _album.send();
    co_return;
  }
  if (choice == QLatin1String("video")) {
    co_await sendVideo();
    co_return;
  }
  if (choice == QLatin1String("audio")) {
    co_await sendAudioFile();
    co_return;
  }
  if (choice == QLatin1String("video_note")) {
    co_await _recordings.recordVideoNote();
    co_return;
  }
  if (choice == QLatin1String("doc")) {
    co_await sendDocument();
    co_return;
  }
  if (choice == QLatin1String("poll")) {
    co_await showPollComposer();
    co_return;
  }
  if (choice == QLatin1String("my_contact")) {
    co_await sendMyContact();
    co_return;
  }
  if (choice == QLatin1String("pick_contact")) co_await sendPickedContact();
}

QCoro::Task<> ChatAttachmentsViewModel::_reloadThread() {
  // If the thread's view is gone there is nothing to refresh, and the send still counts as done.
  // Errors from the load go to the caller.
  QPointer<ChatThreadViewModel> thread = _thread;
  if (!thread) co_return;
  co_await thread->syncAndLoadMessages();
}

// ---- Documents ----

QCoro::Task<QStringList> ChatAttachmentsViewModel::_pickFiles(QString purpose) {
  QStringList paths;
  // A second request while the dialog is open gets an empty list, the same as a cancelled one.
  if (_fileAnswer) co_return paths;
  // Set before the question is asked, so the dialog can already read what it is for when it
  // appears.
  _filePurpose = purpose;
  const auto alive = _lifetime.guard();
  const std::function<void()> notify = [this] { _notifyQuestions(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_fileAnswer, notify, alive);
  if (!alive || !answer) co_return paths;
  // One URL, or a list of them for several images.
  QVariant value = *answer;
  // A JavaScript value from QML arrives wrapped. Unwrapped, an array becomes a QVariantList and is
  // handled by the last branch below.
  if (value.typeId() == qMetaTypeId<QJSValue>()) value = value.value<QJSValue>().toVariant();
  QVariantList many;
  if (value.typeId() == QMetaType::QStringList) {
    for (const QString& one : value.toStringList()) many.append(one);
  } else if (value.metaType() == QMetaType::fromType<QList<QUrl>>()) {
    for (const QUrl& one : value.value<QList<QUrl>>()) many.append(one.toString());
  } else if (value.typeId() == QMetaType::QVariantList) {
    many = value.toList();
  }
  // A value that is no list is treated as a list of one: a single URL gives one entry, a list of
  // three gives three.
  const QVariantList chosen = many.isEmpty() ? QVariantList{value} : many;
  for (const QVariant& one : chosen) {
    const QString path = PopupResult::localPathOf(one).trimmed();
    // Entries without a usable path are dropped, so the result can be shorter than the answer.
    // Callers must test for an empty list before taking the first.
    if (!path.isEmpty()) paths.append(path);
  }
  co_return paths;
}

QCoro::Task<> ChatAttachmentsViewModel::sendDocument() {
  if (_busy || _fileAnswer) co_return;
  const auto alive = _lifetime.guard();
  const QStringList paths = co_await _pickFiles(QStringLiteral("document"));
  if (!alive || paths.isEmpty()) co_return;
  // One document per send; further paths in the answer are not used.
  const QString path = paths.first();
  const QString name = QFileInfo(path).fileName();
  co_await sendPickedFile(name, path, ChatMessageKind::document);
}

QCoro::Task<> ChatAttachmentsViewModel::sendAudioFile() {
  if (_busy || _fileAnswer) co_return;
  const auto alive = _lifetime.guard();
  const QStringList paths = co_await _pickFiles(QStringLiteral("audio"));
  if (!alive || paths.isEmpty()) co_return;
  const QString path = paths.first();
  const QString name = QFileInfo(path).fileName();
  // Differs from sendDocument in the dialog's purpose and in the kind, which later selects
  // sendFile instead of sendDocument on the source.
  co_await sendPickedFile(name, path, ChatMessageKind::audio);
}

QCoro::Task<> ChatAttachmentsViewModel::sendVideo() {
  if (_busy || _videoSourceAnswer) co_return;
  const auto alive = _lifetime.guard();
  const std::function<void()> notify = [this] { _notifyQuestions(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_videoSourceAnswer, notify, alive);
  // Busy is tested again because another send may have started while the question was open.
  if (!alive || !answer || _busy) co_return;
  std::optional<QString> path;
  // Only "camera" opens the camera; any other answer leads to the file dialog.
  if (answer->toString() == QLatin1String("camera")) {
    // No limit, which also makes captureVideo treat the take as a plain video and not as a video
    // note.
    path = co_await _recordings.captureVideo(0);
    if (!alive) co_return;
  } else {
    const QStringList paths = co_await _pickFiles(QStringLiteral("video"));
    if (!alive) co_return;
    if (!paths.isEmpty()) path = paths.first();
  }
  // Covers a cancelled camera, a cancelled dialog and a blank path alike: all end without a text.
  if (!path || path->trimmed().isEmpty()) co_return;
  const QString trimmed = path->trimmed();
  co_await sendPickedFile(QFileInfo(trimmed).fileName(), trimmed, ChatMessageKind::video);
}

// The common last step for documents, audio, videos and video notes. The file check comes first,
// so a refused file is neither scheduled nor uploaded.
QCoro::Task<> ChatAttachmentsViewModel::sendPickedFile(std::optional<QString> displayName, QString path,
                                                       ChatMessageKind kind) {
  const auto alive = _lifetime.guard();
  const std::optional<QString> problem = co_await _source->validateFile(path);
  if (!alive) co_return;
  if (problem) {
    emit snack(*problem);
    co_return;
  }
  std::optional<QString> name;
  // A blank name counts as no name: " a.pdf " is sent as "a.pdf", while "  " leaves the option
  // empty.
  if (displayName && !displayName->trimmed().isEmpty()) name = displayName->trimmed();
  QPointer<ChatScheduleController> schedule = _schedule;
  if (schedule) {
    ScheduleOptions options;
    options.localPaths = QStringList{path};
    options.displayFileName = name;
    // True means the schedule has taken the file and nothing is sent now; false continues with the
    // upload below. Unlike a voice note, no send time is put in the options.
    const bool scheduled = co_await schedule->enqueueScheduled(scheduledKindOf(kind), options);
    if (!alive || scheduled) co_return;
  }
  // Busy covers the upload and the reload, but not the check and the scheduling before them.
  _setBusy(true);
  bool failed = false;
  try {
    if (kind == ChatMessageKind::document) {
      co_await _source->sendDocument(_chatId, path, name);
      if (!alive) co_return;
    } else {
      co_await _source->sendFile(_chatId, kind, path, name);
      if (!alive) co_return;
    }
    co_await _reloadThread();
  } catch (const std::exception&) {
    logCaught(lumexUiThreadLog(), "send a file", std::current_exception());
    failed = true;
  }
  // Both outcomes meet here, so busy is cleared in one place, and only if the chat is still open.
  if (!alive) co_return;
  _setBusy(false);
  if (failed) emit snack(sendFileFailedText);
}

// Returns what follows the first closing bracket: "[x] abc" gives "abc", and "[x] a]b" gives
// "a]b". No bracket, or only spaces after it, gives none.
std::optional<QString> ChatAttachmentsViewModel::mediaReference(const QString& body) {
  const qsizetype close = body.indexOf(QLatin1Char(']'));
  if (close < 0) return std::nullopt;
  const QString rest = body.mid(close + 1).trimmed();
  if (rest.isEmpty()) return std::nullopt;
  return rest;
}

QString ChatAttachmentsViewModel::documentTypeLabel(const QString& fileName, const QString& reference) {
  const QString suffix = QFileInfo(safeFileName(fileName)).suffix();
  // Only a short suffix of letters and digits is taken as a type, so "report.pdf" gives "PDF",
  // while a long or odd ending falls through to the MIME type.
  const bool plain = !suffix.isEmpty() && suffix.size() <= 8 &&
                     std::all_of(suffix.begin(), suffix.end(), [](QChar c) { return c.isLetterOrNumber(); });
  if (plain) return suffix.toUpper();
  const std::optional<AttachmentRef> ref = AttachmentRef::parse(reference);
  if (ref && ref->mimeType) {
    // Takes the part after the slash and drops parameters: "image/jpeg; q=1" becomes "jpeg; q=1",
    // then "jpeg", and is shown as "JPEG". The generic octet-stream and subtypes over 16
    // characters end as "Файл".
    const QString subtype =
        ref->mimeType->section(QLatin1Char('/'), 1).section(QLatin1Char(';'), 0, 0).trimmed();
    if (!subtype.isEmpty() && subtype.size() <= 16 && subtype != QLatin1String("octet-stream"))
      return subtype.toUpper();
  }
  return QStringLiteral("Файл");
}

// Bytes are shown as they are, with a negative count as 0. Kilobytes are rounded to the nearest
// whole: 1535 gives (1535 + 512) / 1024 = 1 and 1536 gives 2. Megabytes get one decimal with the
// Russian comma, so 1572864 is "1,5 МБ".
QString ChatAttachmentsViewModel::sizeLabel(qint64 bytes) {
  const QLocale russian(QLocale::Russian);
  if (bytes < 1024) return QString::number(std::max<qint64>(bytes, 0)) + QStringLiteral(" Б");
  if (bytes < 1024 * 1024) return QString::number((bytes + 512) / 1024) + QStringLiteral(" КБ");
  return russian.toString(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" МБ");
}

QString ChatAttachmentsViewModel::safeFileName(const QString& name) {
  return ForeignText::safeFileName(name);
}

void ChatAttachmentsViewModel::setMedia(ChatMediaController* media) {
  if (media == _media) return;
  _media = media;
  emit mediaChanged();
}

// ---- Contact cards ----

QCoro::Task<> ChatAttachmentsViewModel::sendMyContact() {
  if (_busy) co_return;
  const auto alive = _lifetime.guard();
  const std::optional<SharedContact> card = co_await _source->ownContactCard();
  if (!alive) co_return;
  if (!card) {
    emit snack(ownPhoneUnknownText);
    co_return;
  }
  SharedContact own = *card;
  // A picture on this computer means nothing on the peer's.
  if (own.avatar && own.avatar->startsWith(QLatin1String("img:"))) own.avatar.reset();
  co_await _sendContact(own);
}

QCoro::Task<> ChatAttachmentsViewModel::sendPickedContact() {
  if (_busy || _contactAnswer) co_return;
  QList<ContactEntry> inApp;
  // Only contacts who use the app are offered. They are copied into a local list, which stays the
  // same while the dialog is open even if the account's contacts change.
  for (const ContactEntry& contact : _source->contacts()) {
    if (contact.isInApp) inApp.append(contact);
  }
  // Plain UTF-16 order: capitals before small letters, Latin before Cyrillic.
  std::stable_sort(inApp.begin(), inApp.end(),
                   [](const ContactEntry& a, const ContactEntry& b) { return a.name < b.name; });
  if (inApp.isEmpty()) {
    emit snack(noContactsText);
    co_return;
  }
  _contactRows.clear();
  // Rows are built in the order of the sorted list, because the dialog answers with a row number
  // that is looked up in that list below.
  for (const ContactEntry& contact : std::as_const(inApp)) {
    _contactRows << QVariant::fromValue(ContactRowEntry{contact.name, contact.phone});
  }
  const auto alive = _lifetime.guard();
  const std::function<void()> notify = [this] { _notifyQuestions(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_contactAnswer, notify, alive);
  if (!alive || !answer) co_return;
  bool isIndex = false;
  // toInt gives 0 for text that is no number, which would pick the first contact; the flag tells
  // that case from a real 0.
  const int index = answer->toInt(&isIndex);
  if (!isIndex || index < 0 || index >= inApp.size()) co_return;
  const ContactEntry& chosen = inApp[index];
  SharedContact card;
  card.phone = chosen.phone;
  card.name = chosen.name;
  // The row entries carry only a name and a phone, so the picture is looked up now, for the chosen
  // contact alone.
  card.avatar = _source->avatarUrlForPhone(chosen.phone);
  co_await _sendContact(card);
}

// Shared by the own card and a picked one. The failure text doubles as the result: empty means the
// card was sent and the thread reloaded.
QCoro::Task<> ChatAttachmentsViewModel::_sendContact(SharedContact card) {
  const auto alive = _lifetime.guard();
  _setBusy(true);
  QString failure;
  try {
    co_await _source->sendContact(_chatId, card);
    if (!alive) co_return;
    co_await _reloadThread();
  } catch (const std::exception& error) {
    logCaught(lumexUiThreadLog(), "send a contact", std::current_exception());
    failure = userFacingError(error, contactFailedText);
  }
  if (!alive) co_return;
  _setBusy(false);
  if (!failure.isEmpty()) emit snack(failure);
}

// ---- Polls ----

bool ChatAttachmentsViewModel::pollSendable(const QString& question, const QStringList& options) const {
  // The same PollDraft check that showPollComposer makes on the answer, so the dialog can tell
  // beforehand whether a poll will be accepted.
  return PollDraft::from(question, options).has_value();
}

QCoro::Task<> ChatAttachmentsViewModel::showPollComposer() {
  // Polls neither test nor set the busy flag; the open question alone keeps a second composer
  // away.
  if (_pollAnswer) co_return;
  const auto alive = _lifetime.guard();
  const std::function<void()> notify = [this] { _notifyQuestions(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_pollAnswer, notify, alive);
  if (!alive || !answer) co_return;
  // The answer is a map. A missing key reads as an empty question or an empty list, and the check
  // below judges it like any other input.
  const QVariantMap fields = answer->toMap();
  const QString question = fields.value(QStringLiteral("question")).toString();
  const QStringList options = fields.value(QStringLiteral("options")).toStringList();
  // The dialog only answers a poll that is sent; anything else says so.
  if (!PollDraft::from(question, options)) {
    emit snack(pollHintText);
    co_return;
  }
  QString failure;
  try {
    // The source takes the options first and the question second, the reverse of PollDraft::from.
    co_await _source->sendPoll(_chatId, options, question);
    if (!alive) co_return;
    co_await _reloadThread();
  } catch (const std::exception& error) {
    logCaught(lumexUiThreadLog(), "send a poll", std::current_exception());
    failure = userFacingError(error, pollFailedText);
  }
  if (!alive) co_return;
  if (!failure.isEmpty()) emit snack(failure);
}

// The vote's error is held back until the message has been read again, so the text appears over
// the poll's final state.
QCoro::Task<> ChatAttachmentsViewModel::voteOnPoll(QString messageId, int option) {
  const auto alive = _lifetime.guard();
  QString failure;
  try {
    co_await _source->voteOnPoll(_chatId, messageId, option);
  } catch (const std::exception& error) {
    logCaught(lumexUiThreadLog(), "vote on a poll", std::current_exception());
    failure = userFacingError(error, voteFailedText);
  }
  if (!alive) co_return;
  // Read again either way: a vote the server refused is undone locally.
  QPointer<ChatThreadViewModel> thread = _thread;
  if (thread) {
    // (A named list: GCC 12 cannot keep a braced list's array in a coroutine frame.)
    const QStringList ids{messageId};
    // This has a try block of its own, so a failed reload is only logged and the result of the
    // vote is still reported below.
    try {
      co_await thread->reloadMessagesByIds(ids);
    } catch (...) {
      // The list stays as it was.
      logCaught(lumexUiThreadLog(), "reload after vote", std::current_exception());
    }
  }
  if (!alive) co_return;
  if (!failure.isEmpty()) emit snack(failure);
}

}  // namespace lumex
