#include "ui/thread/chat_attachments_view_model.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>
#include <stdexcept>

#include "core/ui/user_facing_error.h"
#include "features/chats/data/chat_attachment_source.h"
#include "features/chats/domain/poll_draft.h"
#include "features/chats/media/attachment_actions.h"
#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/save_media.h"

namespace lumex {

namespace {

// Until the service registry installs its source nothing can be sent.
class StandaloneAttachmentSource : public ChatAttachmentSource {
 public:
  QCoro::Task<std::optional<QString>> validateFile(QString) override {
    std::optional<QString> problem = QStringLiteral("Файл не найден");
    co_return problem;
  }
  QCoro::Task<> sendDocument(QString, QString, std::optional<QString>) override { throw noService(); }
  QCoro::Task<> sendContact(QString, SharedContact) override { throw noService(); }
  QCoro::Task<> sendPoll(QString, QStringList, QString) override { throw noService(); }
  QCoro::Task<> voteOnPoll(QString, QString, int) override { throw noService(); }
  QCoro::Task<std::optional<SharedContact>> ownContactCard() override { co_return std::nullopt; }
  QList<ContactEntry> contacts() const override { return {}; }
  std::optional<QString> avatarUrlForPhone(const QString&) const override { return std::nullopt; }
  QCoro::Task<std::optional<QString>> localCopy(QString, std::optional<QString>) override {
    co_return std::nullopt;
  }
  std::optional<QString> peekLocalCopy(const QString&) const override { return std::nullopt; }

 private:
  static std::runtime_error noService() { return std::runtime_error("no chats service"); }
};

ChatAttachmentSource* gSource = nullptr;

ChatAttachmentSource& installedSource() {
  static auto* standIn = new StandaloneAttachmentSource();  // lives for the process
  return gSource ? *gSource : *standIn;
}

QVariantMap entry(const QString& value, const QString& icon, const QString& text) {
  return {{QStringLiteral("value"), value}, {QStringLiteral("icon"), icon}, {QStringLiteral("text"), text}};
}

// A dialog answers a file URL; a plain text is taken as a path.
QString localPathOf(const QVariant& answer) {
  const QUrl url(answer.toString());
  if (url.isLocalFile()) return url.toLocalFile();
  return answer.toString();
}

}  // namespace

void ChatAttachmentsViewModel::installSource(ChatAttachmentSource* source) { gSource = source; }

ChatAttachmentsViewModel::ChatAttachmentsViewModel(QObject* parent)
    : ChatAttachmentsViewModel(installedSource(), parent) {}

ChatAttachmentsViewModel::ChatAttachmentsViewModel(ChatAttachmentSource& source, QObject* parent)
    : QObject(parent), _source(source) {}

ChatAttachmentsViewModel::~ChatAttachmentsViewModel() {
  *_alive = false;
  // An open question ends with none; its answer reaches the waiter from the
  // event loop, so the question lives until then.
  for (std::unique_ptr<PopupResult>* slot :
       {&_sheetAnswer, &_fileAnswer, &_contactAnswer, &_pollAnswer, &_saveAnswer}) {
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

void ChatAttachmentsViewModel::setSchedule(ChatScheduleController* schedule) {
  if (schedule == _schedule) return;
  _schedule = schedule;
  emit scheduleChanged();
}

void ChatAttachmentsViewModel::_setBusy(bool busy) {
  if (busy == _busy) return;
  _busy = busy;
  emit busyChanged();
}

const QStringList& ChatAttachmentsViewModel::entryValues() {
  static const QStringList values{QStringLiteral("doc"), QStringLiteral("poll"), QStringLiteral("my_contact"),
                                  QStringLiteral("pick_contact")};
  return values;
}

QUrl ChatAttachmentsViewModel::saveFolder() const {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  return QUrl::fromLocalFile(folder);
}

QUrl ChatAttachmentsViewModel::saveSuggestedUrl() const {
  return QUrl::fromLocalFile(QDir(saveFolder().toLocalFile()).filePath(_saveSuggestedName));
}

QVariantList ChatAttachmentsViewModel::entries() const {
  // Photos, videos, audio files and video notes join once they can be sent
  // and shown; until then they are not offered.
  return {entry(QStringLiteral("doc"), QStringLiteral("file"), QStringLiteral("Файл / документ")),
          entry(QStringLiteral("poll"), QStringLiteral("poll"), QStringLiteral("Опрос")),
          entry(QStringLiteral("my_contact"), QStringLiteral("contact_page"), QStringLiteral("Мой контакт")),
          entry(QStringLiteral("pick_contact"), QStringLiteral("person_add"),
                QStringLiteral("Контакт из списка"))};
}

QCoro::Task<> ChatAttachmentsViewModel::showSheet() {
  if (_sheetAnswer) co_return;
  emit hideSmilesRequested();
  const std::shared_ptr<bool> alive = _alive;
  const std::function<void()> notify = [this] { _notifyQuestions(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_sheetAnswer, notify, alive);
  if (!*alive || !answer) co_return;
  const QString choice = answer->toString();
  if (choice == QLatin1String("doc")) {
    co_await sendDocument();
  } else if (choice == QLatin1String("poll")) {
    co_await showPollComposer();
  } else if (choice == QLatin1String("my_contact")) {
    co_await sendMyContact();
  } else if (choice == QLatin1String("pick_contact")) {
    co_await sendPickedContact();
  }
}

QCoro::Task<> ChatAttachmentsViewModel::_reloadThread() {
  QPointer<ChatThreadViewModel> thread = _thread;
  if (!thread) co_return;
  co_await thread->syncAndLoadMessages();
}

// ---- Documents ----

QCoro::Task<> ChatAttachmentsViewModel::sendDocument() {
  if (_busy || _fileAnswer) co_return;
  const std::shared_ptr<bool> alive = _alive;
  const std::function<void()> notify = [this] { _notifyQuestions(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_fileAnswer, notify, alive);
  if (!*alive || !answer) co_return;
  const QString path = localPathOf(*answer).trimmed();
  if (path.isEmpty()) co_return;
  const QString name = QFileInfo(path).fileName();
  co_await sendPickedFile(name, path);
}

QCoro::Task<> ChatAttachmentsViewModel::sendPickedFile(std::optional<QString> displayName, QString path) {
  const std::shared_ptr<bool> alive = _alive;
  const std::optional<QString> problem = co_await _source.validateFile(path);
  if (!*alive) co_return;
  if (problem) {
    emit snack(*problem);
    co_return;
  }
  std::optional<QString> name;
  if (displayName && !displayName->trimmed().isEmpty()) name = displayName->trimmed();
  QPointer<ChatScheduleController> schedule = _schedule;
  if (schedule) {
    ScheduleOptions options;
    options.localPaths = QStringList{path};
    options.displayFileName = name;
    const bool scheduled = co_await schedule->enqueueScheduled(ScheduledPayloadKind::document, options);
    if (!*alive || scheduled) co_return;
  }
  _setBusy(true);
  bool failed = false;
  try {
    co_await _source.sendDocument(_chatId, path, name);
    if (*alive) co_await _reloadThread();
  } catch (...) {
    failed = true;
  }
  if (!*alive) co_return;
  _setBusy(false);
  if (failed) emit snack(sendFileFailedText);
}

std::optional<QString> ChatAttachmentsViewModel::mediaReference(const QString& body) {
  const qsizetype close = body.indexOf(QLatin1Char(']'));
  if (close < 0) return std::nullopt;
  const QString rest = body.mid(close + 1).trimmed();
  if (rest.isEmpty()) return std::nullopt;
  return rest;
}

QString ChatAttachmentsViewModel::documentTypeLabel(const QString& fileName, const QString& reference) {
  const QString suffix = QFileInfo(safeFileName(fileName)).suffix();
  const bool plain = !suffix.isEmpty() && suffix.size() <= 8 &&
                     std::all_of(suffix.begin(), suffix.end(), [](QChar c) { return c.isLetterOrNumber(); });
  if (plain) return suffix.toUpper();
  const std::optional<AttachmentRef> ref = AttachmentRef::parse(reference);
  if (ref && ref->mimeType) {
    const QString subtype =
        ref->mimeType->section(QLatin1Char('/'), 1).section(QLatin1Char(';'), 0, 0).trimmed();
    if (!subtype.isEmpty() && subtype.size() <= 16 && subtype != QLatin1String("octet-stream"))
      return subtype.toUpper();
  }
  return QStringLiteral("Файл");
}

QString ChatAttachmentsViewModel::sizeLabel(qint64 bytes) {
  const QLocale russian(QLocale::Russian);
  if (bytes < 1024) return QString::number(std::max<qint64>(bytes, 0)) + QStringLiteral(" Б");
  if (bytes < 1024 * 1024) return QString::number((bytes + 512) / 1024) + QStringLiteral(" КБ");
  return russian.toString(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" МБ");
}

QString ChatAttachmentsViewModel::safeFileName(const QString& name) {
  QString last = name;
  last.replace(QLatin1Char('\\'), QLatin1Char('/'));
  last = last.section(QLatin1Char('/'), -1).trimmed();
  QString kept;
  for (const QChar c : std::as_const(last)) {
    if (c.category() == QChar::Other_Control || c == QChar(0)) continue;
    kept.append(c);
  }
  // A name of dots alone would name a folder.
  if (kept.isEmpty() || std::all_of(kept.begin(), kept.end(), [](QChar c) { return c == QLatin1Char('.'); }))
    return QStringLiteral("Файл");
  return kept.left(200);
}

QString ChatAttachmentsViewModel::documentDetails(const QString& fileName, const QString& body) const {
  const std::optional<QString> reference = mediaReference(body);
  QString details = documentTypeLabel(fileName, reference.value_or(QString()));
  if (!reference) return details;
  const std::optional<QString> copy = _source.peekLocalCopy(*reference);
  if (copy) {
    const QFileInfo file(*copy);
    if (file.isFile()) details += QStringLiteral(" · ") + sizeLabel(file.size());
  }
  return details;
}

std::optional<ChatMessage> ChatAttachmentsViewModel::_held(const QString& messageId) const {
  if (!_thread) return std::nullopt;
  for (const ChatMessage& message : _thread->heldMessages()) {
    if (message.id == messageId) return message;
  }
  return std::nullopt;
}

QCoro::Task<std::optional<QString>> ChatAttachmentsViewModel::_documentCopy(ChatMessage message) {
  std::optional<QString> none;
  const std::shared_ptr<bool> alive = _alive;
  const std::optional<QString> reference = mediaReference(message.text);
  if (!reference) {
    emit snack(attachmentMissingText);
    co_return none;
  }
  std::optional<QString> path;
  try {
    path = co_await _source.localCopy(*reference, message.fileName);
  } catch (...) {
    path.reset();
  }
  if (!*alive) co_return none;
  if (!path || !QFileInfo(*path).isFile()) {
    emit snack(loadFailedText);
    co_return none;
  }
  co_return path;
}

QCoro::Task<> ChatAttachmentsViewModel::openDocumentOf(QString messageId) {
  const std::optional<ChatMessage> message = _held(messageId);
  if (!message) co_return;
  const std::shared_ptr<bool> alive = _alive;
  const std::optional<QString> path = co_await _documentCopy(*message);
  if (!*alive || !path) co_return;
  const OpenFileOutcome outcome = co_await AttachmentActions::openLocalFile(*path);
  if (!*alive) co_return;
  if (outcome.kind == OpenFileOutcome::Kind::error) emit snack(outcome.message);
}

QCoro::Task<> ChatAttachmentsViewModel::saveDocumentOf(QString messageId) {
  if (_saveAnswer) co_return;
  const std::optional<ChatMessage> message = _held(messageId);
  if (!message) co_return;
  const std::shared_ptr<bool> alive = _alive;
  const std::optional<QString> path = co_await _documentCopy(*message);
  if (!*alive || !path) co_return;
  // The peer's name is only a suggestion; where the copy goes is the user's choice.
  const QString suggested = safeFileName(message->fileName.value_or(QFileInfo(*path).fileName()));
  ChatAttachmentsViewModel* self = this;
  SaveLocationPicker picker = [self, alive](QString, QString name) -> QCoro::Task<std::optional<QString>> {
    return self->_askSaveLocation(alive, name);
  };
  const SaveMediaResult result = co_await SaveMedia::save(*path, suggested, picker);
  if (!*alive) co_return;
  switch (result) {
    case SaveMediaResult::saved:
      emit snack(savedText);
      break;
    case SaveMediaResult::missing:
      emit snack(loadFailedText);
      break;
    case SaveMediaResult::failed:
      emit snack(saveFailedText);
      break;
    case SaveMediaResult::cancelled:
      break;
  }
}

QCoro::Task<std::optional<QString>> ChatAttachmentsViewModel::_askSaveLocation(std::shared_ptr<bool> alive,
                                                                               QString suggestedName) {
  std::optional<QString> none;
  const std::shared_ptr<bool> owner = alive;
  if (!*owner || _saveAnswer) co_return none;
  _saveSuggestedName = suggestedName;
  const std::function<void()> notify = [this] { _notifyQuestions(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_saveAnswer, notify, owner);
  if (!*owner || !answer) co_return none;
  std::optional<QString> path = localPathOf(*answer);
  co_return path;
}

// ---- Contact cards ----

QCoro::Task<> ChatAttachmentsViewModel::sendMyContact() {
  if (_busy) co_return;
  const std::shared_ptr<bool> alive = _alive;
  const std::optional<SharedContact> card = co_await _source.ownContactCard();
  if (!*alive) co_return;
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
  for (const ContactEntry& contact : _source.contacts()) {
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
  for (const ContactEntry& contact : std::as_const(inApp)) {
    _contactRows << QVariantMap{{QStringLiteral("name"), contact.name},
                                {QStringLiteral("phone"), contact.phone}};
  }
  const std::shared_ptr<bool> alive = _alive;
  const std::function<void()> notify = [this] { _notifyQuestions(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_contactAnswer, notify, alive);
  if (!*alive || !answer) co_return;
  bool isIndex = false;
  const int index = answer->toInt(&isIndex);
  if (!isIndex || index < 0 || index >= inApp.size()) co_return;
  const ContactEntry& chosen = inApp[index];
  SharedContact card;
  card.phone = chosen.phone;
  card.name = chosen.name;
  card.avatar = _source.avatarUrlForPhone(chosen.phone);
  co_await _sendContact(card);
}

QCoro::Task<> ChatAttachmentsViewModel::_sendContact(SharedContact card) {
  const std::shared_ptr<bool> alive = _alive;
  _setBusy(true);
  QString failure;
  try {
    co_await _source.sendContact(_chatId, card);
    if (*alive) co_await _reloadThread();
  } catch (const std::exception& error) {
    failure = userFacingError(error, contactFailedText);
  } catch (...) {
    failure = contactFailedText;
  }
  if (!*alive) co_return;
  _setBusy(false);
  if (!failure.isEmpty()) emit snack(failure);
}

// ---- Polls ----

bool ChatAttachmentsViewModel::pollSendable(const QString& question, const QStringList& options) const {
  return PollDraft::from(question, options).has_value();
}

QCoro::Task<> ChatAttachmentsViewModel::showPollComposer() {
  if (_pollAnswer) co_return;
  const std::shared_ptr<bool> alive = _alive;
  const std::function<void()> notify = [this] { _notifyQuestions(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_pollAnswer, notify, alive);
  if (!*alive || !answer) co_return;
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
    co_await _source.sendPoll(_chatId, options, question);
    if (*alive) co_await _reloadThread();
  } catch (const std::exception& error) {
    failure = userFacingError(error, pollFailedText);
  } catch (...) {
    failure = pollFailedText;
  }
  if (!*alive) co_return;
  if (!failure.isEmpty()) emit snack(failure);
}

QCoro::Task<> ChatAttachmentsViewModel::voteOnPoll(QString messageId, int option) {
  const std::shared_ptr<bool> alive = _alive;
  QString failure;
  try {
    co_await _source.voteOnPoll(_chatId, messageId, option);
  } catch (const std::exception& error) {
    failure = userFacingError(error, voteFailedText);
  } catch (...) {
    failure = voteFailedText;
  }
  if (!*alive) co_return;
  // Read again either way: a vote the server refused is undone locally.
  QPointer<ChatThreadViewModel> thread = _thread;
  if (thread) {
    try {
      co_await thread->reloadMessagesByIds(QStringList{messageId});
    } catch (...) {
      // The list stays as it was.
    }
  }
  if (!*alive) co_return;
  if (!failure.isEmpty()) emit snack(failure);
}

}  // namespace lumex
