#pragma once
// What the chat thread's attachments use: the file check, sending a
// document, a contact card or a poll, voting in a poll, the own card and
// the account's contacts, and local copies of attachments. The service
// registry implements it over the chats repository, the account and the
// media cache (ChatsRepositoryAttachmentSource); tests may give their own.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "features/chats/domain/chat_message.h"
#include "features/chats/media/media_copy.h"
#include "features/settings/domain/contact_entry.h"

namespace lumex {

class ChatAttachmentSource {
 public:
  virtual ~ChatAttachmentSource() = default;

  // None when the file may be sent, else the text to show.
  virtual QCoro::Task<std::optional<QString>> validateFile(QString path) = 0;
  // Uploads the file and sends it as a document; upload errors reach the caller.
  virtual QCoro::Task<> sendDocument(QString chatId, QString path,
                                     std::optional<QString> displayFileName) = 0;
  // One video, audio file or video note, uploaded and sent like a document.
  virtual QCoro::Task<> sendFile(QString chatId, ChatMessageKind kind, QString path,
                                 std::optional<QString> displayFileName) = 0;
  // The first ten images that pass the file check, as one album.
  virtual QCoro::Task<> sendPhotoAlbum(QString chatId, QStringList paths) = 0;
  virtual QCoro::Task<> sendVoiceNote(QString chatId, int seconds, QString path) = 0;
  // Posted first; a failed post reaches the caller and stores nothing.
  virtual QCoro::Task<> sendContact(QString chatId, SharedContact contact) = 0;
  virtual QCoro::Task<> sendPoll(QString chatId, QStringList options, QString question) = 0;
  // A vote the server did not take is undone and reaches the caller.
  virtual QCoro::Task<> voteOnPoll(QString chatId, QString messageId, int optionIndex) = 0;

  // The user's own card, or none while the account's phone is unknown.
  virtual QCoro::Task<std::optional<SharedContact>> ownContactCard() = 0;
  virtual QList<ContactEntry> contacts() const = 0;
  virtual std::optional<QString> avatarUrlForPhone(const QString& phone) const = 0;

  // A reference's working copy as a file (downloaded when needed), or an
  // existing local path; none otherwise. The file lasts while the copy is
  // held. Download errors reach the caller.
  virtual QCoro::Task<std::optional<MediaCopy>> localCopy(QString reference,
                                                          std::optional<QString> fileName) = 0;
  // The same for a picture that is only decoded: a reference's copy may be
  // a memory path (MemoryMedia), never a plain file.
  virtual QCoro::Task<std::optional<MediaCopy>> imageCopy(QString reference,
                                                          std::optional<QString> fileName) = 0;
  // A copy readable without the network (as imageCopy), or none.
  virtual std::optional<MediaCopy> peekLocalCopy(const QString& reference) const = 0;
  // The app's documents folder, where voice notes are recorded; empty when
  // there is none.
  virtual QString documentsFolder() const = 0;
};

}  // namespace lumex
