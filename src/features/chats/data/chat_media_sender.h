#pragma once
// Sending what is not typed text: files, albums, voice and video notes go
// through an upload and then the text route; contact cards, polls and posted
// texts are posted first and stored only once the post returned; forwards
// re-send a message's content into another chat.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <optional>

#include "features/chats/domain/chat_message.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/media/media_copy.h"
#include "platform/clock.h"

namespace lumex {

class AuthSessionRepository;
class ChatDirectory;
class ChatPreviews;
class ChatSender;
class ChatsSharedState;
class E2eeMessageCrypto;
class LocalChatsDatabase;
class MediaFileCache;
class MediaUploadService;

class ChatMediaSender {
 public:
  ChatMediaSender(ChatsSharedState& state, ChatDirectory& directory, ChatSender& sender,
                  ChatPreviews& previews, AuthSessionRepository& auth, E2eeMessageCrypto& crypto,
                  LocalChatsDatabase& localDb, MediaFileCache& mediaCache, MediaUploadService* upload,
                  Clock& clock);

  // Posts the text under the given id and stores it, as sent, only once the
  // server has it; any failure (signed out included) reaches the caller and
  // stores nothing. Posting the same id again after a lost answer gives the
  // message the server already keeps. For sends that must not count as done
  // before they went out (scheduled items).
  QCoro::Task<> postTextMessage(QString chatId, QString text, QString messageId,
                                std::optional<QString> replyToMessageId = std::nullopt,
                                std::optional<QString> replySnippet = std::nullopt);

  // Attachments are uploaded, then sent as text messages with a media body;
  // a file that fails the attachment check is skipped without an error.
  // Upload errors reach the caller and nothing is stored. With
  // `postedMessageId` the message goes as `postTextMessage` sends it.
  QCoro::Task<> sendSingleFile(QString chatId, ChatMessageKind kind, QString path,
                               std::optional<QString> displayFileName = std::nullopt,
                               bool isForwarded = false,
                               std::optional<QString> postedMessageId = std::nullopt);
  // The first 10 paths that pass the check, uploaded one after another.
  QCoro::Task<> sendPhotoAlbum(QString chatId, QStringList paths, bool isForwarded = false,
                               std::optional<QString> postedMessageId = std::nullopt);
  QCoro::Task<> sendVoiceMessage(QString chatId, int seconds, QString path, bool isForwarded = false,
                                 std::optional<QString> postedMessageId = std::nullopt);
  QCoro::Task<> sendVideoNote(QString chatId, QString path,
                              std::optional<QString> postedMessageId = std::nullopt);
  // Contact cards and polls are posted first and stored once the post
  // returned; a failed post reaches the caller and stores no message.
  QCoro::Task<> sendContactMessage(QString chatId, SharedContact contact, bool isForwarded = false);
  QCoro::Task<> sendPollMessage(QString chatId, QStringList options, QString question,
                                bool isForwarded = false);
  // Re-sends the message's content into the target chat, marked forwarded;
  // false when there was nothing to send (or the chats are the same).
  QCoro::Task<bool> forwardChatMessage(QString sourceChatId, ChatMessage message, QString targetChatId);

 private:
  bool _canUploadMedia() const;
  static QString _mediaPayload(ChatMessageKind kind, const QString& ref,
                               const std::optional<QString>& displayFileName);
  // Contact cards, polls and posted texts: the id (a new one when none is
  // given), the post, then the stored row. `mustReachServer`: a post that
  // went nowhere (signed out, a failed bot-chat post) fails instead of
  // storing the message.
  QCoro::Task<> _postThenStore(QString chatId, ParsedEnvelope envelope, QString preview,
                               std::optional<QString> givenId, bool mustReachServer);
  QCoro::Task<> _postTextThenStore(QString chatId, QString text, QString messageId, bool isForwarded,
                                   std::optional<QString> replyToMessageId,
                                   std::optional<QString> replySnippet);
  QCoro::Task<> _sendMediaBody(QString chatId, QString body, bool isForwarded,
                               std::optional<QString> postedMessageId);
  static std::optional<QString> _singleMediaRefFromBody(const QString& body);
  // `mayBeLocalPath`: whether a text that is not a reference may name a local file.
  // A file to upload again, held by the caller until it is sent.
  QCoro::Task<std::optional<MediaCopy>> _resolveMediaRefToLocalPath(QString ref, bool mayBeLocalPath);

  ChatsSharedState& _s;
  ChatDirectory& _directory;
  ChatSender& _sender;
  ChatPreviews& _previews;
  AuthSessionRepository& _auth;
  E2eeMessageCrypto& _crypto;
  LocalChatsDatabase& _localDb;
  MediaFileCache& _mediaCache;
  MediaUploadService* _upload;
  Clock& _clock;
};

}  // namespace lumex
