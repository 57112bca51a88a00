/*
 * Carries out the attachment actions of a chat thread by handing each one to the object that owns
 * the data. Sends go through the repository's media sender, poll votes through its message
 * actions, contact look-ups to the account, and file copies to the media cache. The user's own
 * contact card is the one result assembled here, from the stored session, the account and the
 * repository. Nothing is kept between calls.
 */
#include "app/chats_repository_attachment_source.h"

#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chat_media_sender.h"
#include "features/chats/data/chat_message_actions.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/media/attachment_actions.h"
#include "features/chats/media/chat_media_limits.h"
#include "features/chats/media/media_file_cache.h"
#include "features/settings/data/account_repository.h"

namespace lumex {

ChatsRepositoryAttachmentSource::ChatsRepositoryAttachmentSource(ChatsRepository& repository,
                                                                 AccountRepository& account,
                                                                 AuthSessionRepository& sessions,
                                                                 MediaFileCache& cache)
    : _repository(repository), _account(account), _sessions(sessions), _cache(cache) {}

QCoro::Task<std::optional<QString>> ChatsRepositoryAttachmentSource::validateFile(QString path) {
  // The check needs neither the repository nor the cache, so a path can be tested before any send
  // is started; sendFile and the other sends here do not call it themselves.
  const std::optional<QString> problem = co_await ChatMediaLimits::validateFile(path);
  co_return problem;
}

QCoro::Task<> ChatsRepositoryAttachmentSource::sendDocument(QString chatId, QString path,
                                                            std::optional<QString> displayFileName) {
  // Same path as sendFile with the kind fixed to document, so a picture or video sent this way is
  // still passed on as a document.
  co_await _repository.mediaSender().sendSingleFile(chatId, ChatMessageKind::document, path, displayFileName);
}

QCoro::Task<> ChatsRepositoryAttachmentSource::sendFile(QString chatId, ChatMessageKind kind, QString path,
                                                        std::optional<QString> displayFileName) {
  co_await _repository.mediaSender().sendSingleFile(chatId, kind, path, displayFileName);
}

QCoro::Task<> ChatsRepositoryAttachmentSource::sendPhotoAlbum(QString chatId, QStringList paths) {
  co_await _repository.mediaSender().sendPhotoAlbum(chatId, paths);
}

QCoro::Task<> ChatsRepositoryAttachmentSource::sendVoiceNote(QString chatId, int seconds, QString path) {
  co_await _repository.mediaSender().sendVoiceMessage(chatId, seconds, path);
}

QCoro::Task<> ChatsRepositoryAttachmentSource::sendContact(QString chatId, SharedContact contact) {
  co_await _repository.mediaSender().sendContactMessage(chatId, contact);
}

QCoro::Task<> ChatsRepositoryAttachmentSource::sendPoll(QString chatId, QStringList options,
                                                        QString question) {
  co_await _repository.mediaSender().sendPollMessage(chatId, options, question);
}

QCoro::Task<> ChatsRepositoryAttachmentSource::voteOnPoll(QString chatId, QString messageId,
                                                          int optionIndex) {
  co_await _repository.messageActions().voteOnPoll(chatId, messageId, optionIndex);
}

// Builds the card from the last phone number in the stored session, and returns none when there is
// no number, since a card without one is not offered. Name and own id are copied as they are,
// without a check for empty values.
QCoro::Task<std::optional<SharedContact>> ChatsRepositoryAttachmentSource::ownContactCard() {
  const std::optional<QString> phone = co_await _sessions.readLastPhone();
  std::optional<SharedContact> none;
  // Trimming serves the test only: a number of two spaces gives no card, while " 555 " passes and
  // is put on the card with its spaces.
  if (!phone || phone->trimmed().isEmpty()) co_return none;
  SharedContact card;
  card.phone = *phone;
  card.name = _account.displayName();
  card.userId = _repository.ownId();
  // An empty avatar is not assigned, so the card's avatar keeps its default value.
  if (!_account.avatar().isEmpty()) card.avatar = _account.avatar();
  co_return card;
}

QList<ContactEntry> ChatsRepositoryAttachmentSource::contacts() const { return _account.contacts(); }

std::optional<QString> ChatsRepositoryAttachmentSource::avatarUrlForPhone(const QString& phone) const {
  return _account.avatarUrlForPhone(phone);
}

QCoro::Task<std::optional<MediaCopy>> ChatsRepositoryAttachmentSource::localCopy(
    QString reference, std::optional<QString> fileName) {
  // Goes through AttachmentActions with the cache, unlike imageCopy, which asks the cache directly
  // for its in-memory resolution.
  std::optional<MediaCopy> copy = co_await AttachmentActions::ensureLocalPath(_cache, reference, fileName);
  co_return copy;
}

QCoro::Task<std::optional<MediaCopy>> ChatsRepositoryAttachmentSource::imageCopy(
    QString reference, std::optional<QString> fileName) {
  std::optional<MediaCopy> copy = co_await _cache.resolveInMemory(reference, fileName);
  co_return copy;
}

// Not a coroutine: it answers at once from what the cache can peek at, so a caller can try it
// first and await imageCopy when it gives nothing.
std::optional<MediaCopy> ChatsRepositoryAttachmentSource::peekLocalCopy(const QString& reference) const {
  return _cache.peekInMemory(reference);
}

QString ChatsRepositoryAttachmentSource::documentsFolder() const { return _cache.directories().documents; }

}  // namespace lumex
