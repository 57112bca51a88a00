/*
 * Lets the thread's attachment code work against the ChatAttachmentSource interface while the real
 * repository, account, session and cache stay behind it. Operations that may have to wait return a
 * task to be awaited; contacts, avatar look-ups, the cache peek and the documents folder answer
 * directly.
 */
#pragma once
// The attachments' source over the chats repository, the account, the
// stored session and the media cache.

#include "ui/thread/chat_attachment_source.h"

namespace lumex {

// Forward declarations are enough because the class holds these types by reference only; their
// full headers are needed just in the implementation.
class AccountRepository;
class AuthSessionRepository;
class ChatsRepository;
class MediaFileCache;

class ChatsRepositoryAttachmentSource : public ChatAttachmentSource {
 public:
  ChatsRepositoryAttachmentSource(ChatsRepository& repository, AccountRepository& account,
                                  AuthSessionRepository& sessions, MediaFileCache& cache);

  QCoro::Task<std::optional<QString>> validateFile(QString path) override;
  QCoro::Task<> sendDocument(QString chatId, QString path, std::optional<QString> displayFileName) override;
  QCoro::Task<> sendFile(QString chatId, ChatMessageKind kind, QString path,
                         std::optional<QString> displayFileName) override;
  QCoro::Task<> sendPhotoAlbum(QString chatId, QStringList paths) override;
  QCoro::Task<> sendVoiceNote(QString chatId, int seconds, QString path) override;
  QCoro::Task<> sendContact(QString chatId, SharedContact contact) override;
  QCoro::Task<> sendPoll(QString chatId, QStringList options, QString question) override;
  QCoro::Task<> voteOnPoll(QString chatId, QString messageId, int optionIndex) override;
  QCoro::Task<std::optional<SharedContact>> ownContactCard() override;
  QList<ContactEntry> contacts() const override;
  std::optional<QString> avatarUrlForPhone(const QString& phone) const override;
  QCoro::Task<std::optional<MediaCopy>> localCopy(QString reference,
                                                  std::optional<QString> fileName) override;
  QCoro::Task<std::optional<MediaCopy>> imageCopy(QString reference,
                                                  std::optional<QString> fileName) override;
  std::optional<MediaCopy> peekLocalCopy(const QString& reference) const override;
  QString documentsFolder() const override;

 private:
  // Not owned: the four objects must outlive this source and also its unfinished tasks, since a
  // coroutine such as ownContactCard reads these members again after its await resumes.
  ChatsRepository& _repository;
  AccountRepository& _account;
  AuthSessionRepository& _sessions;
  MediaFileCache& _cache;
};

}  // namespace lumex
