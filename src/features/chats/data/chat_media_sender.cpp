// Sending what is not typed text: files, albums, voice and video notes go
// through an upload and then the text route; contact cards and polls are
// posted first and stored only once the post returned; forwards re-send a
// message's content into another chat.

#include "features/chats/data/chat_media_sender.h"

#include <QFileInfo>
#include <QUuid>

#include "base/text/foreign_text.h"
#include "core/config/app_config.h"
#include "core/crypto/e2ee_encryption_exception.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/errors/state_error.h"
#include "core/phone/phone_number.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chat_directory.h"
#include "features/chats/data/chat_previews.h"
#include "features/chats/data/chat_sender.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/media_body.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/domain/poll_draft.h"
#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/chat_media_limits.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "platform/log.h"

namespace lumex {

namespace {

// An album body holds at most this many photos; sendPhotoAlbum cuts the incoming list to this
// length before it checks a file.
constexpr qsizetype kAlbumLimit = 10;

// Maps a message kind to the type word handed to the upload service. Both video kinds share one
// word, while a kind without its own case is uploaded as a document, so a new media kind needs a
// case here if it must be told apart.
QString uploadFileType(ChatMessageKind kind) {
  switch (kind) {
    case ChatMessageKind::photoAlbum:
      return QStringLiteral("image");
    case ChatMessageKind::video:
    case ChatMessageKind::videoNote:
      return QStringLiteral("video");
    case ChatMessageKind::audio:
      return QStringLiteral("audio");
    case ChatMessageKind::voice:
      return QStringLiteral("voice");
    default:
      return QStringLiteral("document");
  }
}

QString newMessageId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

}  // namespace

// All collaborators are held by reference and must outlive this object. The upload service is a
// pointer because it may be absent; _canUploadMedia checks it before a send method uses it.
ChatMediaSender::ChatMediaSender(ChatsSharedState& state, ChatDirectory& directory, ChatSender& sender,
                                 ChatPreviews& previews, AuthSessionRepository& auth,
                                 E2eeMessageCrypto& crypto, LocalChatsDatabase& localDb,
                                 MediaFileCache& mediaCache, MediaUploadService* upload, Clock& clock)
    : _s(state),
      _directory(directory),
      _sender(sender),
      _previews(previews),
      _auth(auth),
      _crypto(crypto),
      _localDb(localDb),
      _mediaCache(mediaCache),
      _upload(upload),
      _clock(clock) {}

// Uploading needs both a service and a configured server address. When either is missing, the send
// methods put the local path or the given payload into the message body instead of an upload
// reference.
bool ChatMediaSender::_canUploadMedia() const { return _upload && !AppConfig::apiBaseUrl().isEmpty(); }

QString ChatMediaSender::_mediaPayload(ChatMessageKind kind, const QString& ref,
                                       const std::optional<QString>& displayFileName) {
  return MediaBody::singleFile(kind, ref, displayFileName);
}

// The arguments are taken by value because the coroutine suspends: a reference to a caller's
// temporary could dangle after the first co_await. The method builds one media body and leaves
// encryption, posting and storing to _sendMediaBody.
QCoro::Task<> ChatMediaSender::sendSingleFile(QString chatId, ChatMessageKind kind, QString path,
                                              std::optional<QString> displayFileName, bool isForwarded,
                                              std::optional<QString> postedMessageId) {
  // Callers show the problem themselves; here it only stops the send.
  const std::optional<QString> problem = co_await ChatMediaLimits::validateFile(path);
  if (problem) co_return;
  QString body;
  // A path that names no regular file takes the other branch even when uploading is possible. If
  // the upload throws, the exception leaves from here, before a body exists, so nothing is sent or
  // stored.
  if (_canUploadMedia() && QFileInfo(path).isFile()) {
    const QString fileType = uploadFileType(kind);
    auto uploading = _upload->uploadChatFile(chatId, true, fileType, path, displayFileName);
    const MediaUploadResult uploaded = co_await std::move(uploading);
    body = _mediaPayload(kind, uploaded.ref, displayFileName);
  } else {
    // Without an upload, a non-empty display name takes the place of the path as the payload.
    // sendVoiceMessage relies on this to pass its "seconds|path" text through unchanged, so a
    // change here also changes voice bodies.
    const QString payload = displayFileName && !displayFileName->isEmpty() ? *displayFileName : path;
    body = _mediaPayload(kind, payload, std::nullopt);
  }
  co_await _sendMediaBody(chatId, body, isForwarded, postedMessageId);
}

QCoro::Task<> ChatMediaSender::sendPhotoAlbum(QString chatId, QStringList paths, bool isForwarded,
                                              std::optional<QString> postedMessageId) {
  QStringList kept;
  // The cut to ten comes before the check, so a rejected photo is not replaced by a later one:
  // with 12 paths of which two among the first ten fail, eight are kept and the last two are never
  // looked at.
  for (const QString& path : paths.mid(0, kAlbumLimit)) {
    const std::optional<QString> problem = co_await ChatMediaLimits::validateFile(path);
    if (!problem) kept.append(path);
  }
  // Nothing passed the check, or the list was empty: the method ends without an error and without
  // sending an empty album.
  if (kept.isEmpty()) co_return;
  QStringList refs;
  if (_canUploadMedia()) {
    // One after another: a failure sends nothing of the album.
    for (const QString& path : kept) {
      const QString fileType = uploadFileType(ChatMessageKind::photoAlbum);
      // The photo's own name travels in its reference, so the other side
      // can show and save it under that name; "|" and "," would split the
      // reference or the album.
      QString name = ForeignText::safeFileName(QFileInfo(path).fileName());
      // QString::replace changes the string in place and returns it, which is why the calls chain.
      // A name such as "a|b,c.jpg" at this point becomes "a_b_c.jpg".
      name.replace(QLatin1Char('|'), QLatin1Char('_')).replace(QLatin1Char(','), QLatin1Char('_'));
      auto uploading = _upload->uploadChatFile(chatId, true, fileType, path, name);
      const MediaUploadResult uploaded = co_await std::move(uploading);
      refs.append(uploaded.ref);
    }
  } else {
    // Without an upload the checked local paths themselves become the album's items.
    // forwardChatMessage can later resolve such items only for the user's own messages.
    refs = kept;
  }
  // The whole album travels as one body and therefore as one message with one id, in the order in
  // which the paths were given.
  const QString body = MediaBody::photos(refs);
  co_await _sendMediaBody(chatId, body, isForwarded, postedMessageId);
}

// A voice message carries its length in front of the reference, so it cannot use the upload branch
// of sendSingleFile, which knows no duration. It uploads by itself when it can and hands over to
// sendSingleFile otherwise.
QCoro::Task<> ChatMediaSender::sendVoiceMessage(QString chatId, int seconds, QString path, bool isForwarded,
                                                std::optional<QString> postedMessageId) {
  const std::optional<QString> problem = co_await ChatMediaLimits::validateFile(path);
  if (problem) co_return;
  if (_canUploadMedia() && QFileInfo(path).isFile()) {
    const QString fileType = uploadFileType(ChatMessageKind::voice);
    auto uploading = _upload->uploadChatFile(chatId, true, fileType, path);
    const MediaUploadResult uploaded = co_await std::move(uploading);
    const QString body = MediaBody::voice(seconds, uploaded.ref);
    co_await _sendMediaBody(chatId, body, isForwarded, postedMessageId);
    co_return;
  }
  // For 7 seconds and the path "/tmp/a.ogg" the payload is "7|/tmp/a.ogg". It goes in the display
  // name's place, which sendSingleFile uses as the payload when it does not upload. The bar
  // separates the length from the path and is what _singleMediaRefFromBody splits voice bodies at.
  const QString payload = QString::number(seconds) + QLatin1Char('|') + path;
  co_await sendSingleFile(chatId, ChatMessageKind::voice, path, payload, isForwarded, postedMessageId);
}

QCoro::Task<> ChatMediaSender::sendVideoNote(QString chatId, QString path,
                                             std::optional<QString> postedMessageId) {
  co_await sendSingleFile(chatId, ChatMessageKind::videoNote, path, std::nullopt, false, postedMessageId);
}

// Chooses between the two ways to send a finished body. Without a given id it goes the ordinary
// text route through ChatSender; with one it is posted under that id and stored afterwards, so a
// failed post leaves no message row.
QCoro::Task<> ChatMediaSender::_sendMediaBody(QString chatId, QString body, bool isForwarded,
                                              std::optional<QString> postedMessageId) {
  if (!postedMessageId) {
    co_await _sender.sendTextMessage(chatId, body, isForwarded);
    co_return;
  }
  // Media bodies carry no reply: both the reply id and its snippet stay unset on this route.
  const std::optional<QString> none;
  co_await _postTextThenStore(chatId, body, *postedMessageId, isForwarded, none, none);
}

QCoro::Task<> ChatMediaSender::postTextMessage(QString chatId, QString text, QString messageId,
                                               std::optional<QString> replyToMessageId,
                                               std::optional<QString> replySnippet) {
  co_await _postTextThenStore(chatId, text, messageId, false, replyToMessageId, replySnippet);
}

// Shared by postTextMessage and by media sent under a given id. The text is trimmed first, and a
// text of nothing but spaces ends the call without an error, so returning normally does not by
// itself prove that a message was posted.
QCoro::Task<> ChatMediaSender::_postTextThenStore(QString chatId, QString text, QString messageId,
                                                  bool isForwarded, std::optional<QString> replyToMessageId,
                                                  std::optional<QString> replySnippet) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) co_return;
  co_await _directory.refreshUserIdCache();
  co_await _directory.ensureMetaLoaded();
  // The user id and the chat metadata are loaded before this question is asked, so that the answer
  // does not rest on state that was not loaded yet. A refusal is thrown, unlike the empty text
  // above, so the caller can show it.
  if (!_s.canPostInChat(chatId)) throw StateError(ChatSender::channelPostDeniedText);
  ParsedEnvelope envelope;
  envelope.body = trimmed;
  envelope.isForwarded = isForwarded;
  envelope.replyToMessageId = replyToMessageId;
  envelope.replySnippet = replySnippet;
  const QString preview = ChatPreviews::lastPreviewFromUserBody(trimmed);
  const std::optional<QString> id = messageId;
  // The last argument makes a post without a server id fail. Callers on this route gave the id
  // themselves and must be able to repeat the send under the same one.
  co_await _postThenStore(chatId, envelope, preview, id, true);
}

// The right to post is checked before the card itself, so a chat the user may not write in throws
// even for an unusable contact. A card whose phone is empty after normalizing, or whose name is
// empty after trimming, is dropped without an error.
QCoro::Task<> ChatMediaSender::sendContactMessage(QString chatId, SharedContact contact, bool isForwarded) {
  co_await _directory.refreshUserIdCache();
  co_await _directory.ensureMetaLoaded();
  if (!_s.canPostInChat(chatId)) throw StateError(ChatSender::channelPostDeniedText);
  const QString phone = normalizePhone(contact.phone);
  const QString name = contact.name.trimmed();
  if (phone.isEmpty() || name.isEmpty()) co_return;
  ParsedEnvelope envelope;
  envelope.isForwarded = isForwarded;
  envelope.contact = ContactEnvelope{phone, name, contact.userId, contact.avatar};
  const QString preview = QStringLiteral("Контакт: ") + name;
  // An unset id makes _postThenStore create a fresh one; sending the same card twice thus gives
  // two messages.
  const std::optional<QString> newId;
  co_await _postThenStore(chatId, envelope, preview, newId, false);
}

QCoro::Task<> ChatMediaSender::sendPollMessage(QString chatId, QStringList options, QString question,
                                               bool isForwarded) {
  // PollDraft decides whether the question and options make a poll at all; if not, nothing is sent
  // and no error is raised. From here on the draft's own question and options are used, not the
  // arguments.
  const std::optional<PollDraft> draft = PollDraft::from(question, options);
  if (!draft) co_return;
  const QString trimmedQuestion = draft->question;
  const QStringList kept = draft->options;
  co_await _directory.refreshUserIdCache();
  co_await _directory.ensureMetaLoaded();
  ParsedEnvelope envelope;
  envelope.isForwarded = isForwarded;
  // The third member, the votes, starts empty. A forwarded poll comes through here too, so it
  // begins as a new vote without the voters of the source chat.
  envelope.poll = PollEnvelope{trimmedQuestion, kept, {}};
  const QString preview = QStringLiteral("Опрос: ") + trimmedQuestion;
  const std::optional<QString> newId;
  co_await _postThenStore(chatId, envelope, preview, newId, false);
}

// The common end of contact cards, polls and posted texts. The order is: take the turn, try the
// encryption, write the chat row, post, store the message, then settle the chat row again. The
// message row is written last so that a failed post leaves none behind.
QCoro::Task<> ChatMediaSender::_postThenStore(QString chatId, ParsedEnvelope envelope, QString preview,
                                              std::optional<QString> givenId, bool mustReachServer) {
  // Checked after the awaits below, since the lifetime can end while this coroutine is suspended.
  // In that case it returns quietly, without an exception, and must not touch the members or the
  // database again.
  const Lifetime::Guard alive = _s.lifetime.guard();
  // Encrypted and posted after the chat's earlier sends, before its later ones.
  ChatSender::SendTurn turn = _sender.takeSendTurn(chatId);
  // The id is fixed before the first encryption because the trial encryption, the post and the
  // stored row must all name the same message.
  const QString messageId = givenId ? *givenId : newMessageId();
  const QString envelopeText = MessageEnvelopeCodec::encodeV1(envelope);
  // Encrypted once up front: a chat that cannot be encrypted for fails here,
  // before anything is stored.
  const bool isGroup = _s.usesSenderKeyE2ee(chatId);
  const std::optional<QString> peer = _s.peerUserIdForChat(chatId);
  auto checking = _crypto.encryptMessage(chatId, isGroup, messageId, peer, envelopeText);
  // The result is dropped on purpose: this run matters for the exception it may throw. The text
  // that is posted gets encrypted by sendCiphertextToServer, which receives the plain envelope.
  co_await std::move(checking);
  if (!alive) co_return;

  const qint64 now = _clock.nowMillis();
  // The chat row shows the new preview before the post has finished. That is why the failure path
  // below has to repair it.
  co_await _sender.writeChatRowForSend(chatId, preview, now);
  if (!alive) co_return;

  ChatSender::PostOutcome outcome;
  std::exception_ptr failure;
  try {
    // The turn is moved into the send, so it must not be used here afterwards.
    outcome = co_await _sender.sendCiphertextToServer(chatId, messageId, envelopeText, std::move(turn));
    // Signed out, or a bot chat's post that failed: nothing went out.
    if (mustReachServer && (!outcome.remoteId || outcome.remoteId->isEmpty()))
      throw E2eeEncryptionException(QStringLiteral("encryption_failed"));
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, and the preview repair has to await. The
    // exception is therefore kept and rethrown once the repair is done.
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) {
    // The preview named a message that was never stored: show the chat's
    // real last message again.
    try {
      co_await _previews.refreshChatLastMessagePreview(chatId);
    } catch (...) {
      // The next listing refreshes it.
      logCaught(lumexChatsLog(), "refresh preview after media send", std::current_exception());
    }
    // The original failure is what the caller gets; an error of the preview repair was logged
    // above and does not replace it.
    std::rethrow_exception(failure);
  }

  // The row is built from the form the send returned, if that can be read on this device.
  // Otherwise the envelope is kept behind the "[plain]" marker, for example for a poll created
  // while signed out, where mustReachServer is false and a missing server id is accepted.
  LocalMessageRecord row;
  row.id = messageId;
  row.chatId = chatId;
  row.senderId = _s.ownId();
  // Never a raw envelope: without a post (signed out) the plain local form.
  row.ciphertext = ChatSender::isLocallyReadableCiphertext(outcome.storedCiphertext)
                       ? outcome.storedCiphertext
                       : QStringLiteral("[plain]") + envelopeText;
  // This is the time taken before the post, the same value the chat row got, so a slow post does
  // not move the message later in the chat.
  row.createdAtMillis = now;
  co_await _localDb.insertMessage(row);
  if (!alive) co_return;
  // A message that came in during the post may have taken the row over; this
  // one, stored now, takes it back unless that one's time is later.
  co_await _sender.writeChatRowForStored(chatId, messageId, preview, now);
  if (!alive) co_return;
  const bool loggedIn = co_await _auth.isLoggedIn();
  if (loggedIn) _sender.dropSyncPush();
}

// ---- Forwarding ----

std::optional<QString> ChatMediaSender::_singleMediaRefFromBody(const QString& body) {
  // Takes the reference out of a body of the form "[media:kind]ref". "[media:document]abc" gives
  // "abc"; "[media:document]" alone has its bracket at index 15 and a size of 16, so 15 + 1
  // reaches the end and nothing is returned. A body without the prefix or the closing bracket
  // gives nothing either.
  if (!body.startsWith(QLatin1String("[media:"))) return std::nullopt;
  const qsizetype close = body.indexOf(QLatin1Char(']'));
  if (close < 0 || close + 1 >= body.size()) return std::nullopt;
  QString rest = body.mid(close + 1).trimmed();
  if (rest.isEmpty()) return std::nullopt;
  if (body.startsWith(QLatin1String("[media:voice]"))) {
    const qsizetype bar = rest.indexOf(QLatin1Char('|'));
    // A voice body needs text after its first bar: "7|abc" gives "abc", while "7|" has the bar at
    // the last index and "abc" has none, so both are refused.
    if (bar < 0 || bar == rest.size() - 1) return std::nullopt;
    rest = rest.mid(bar + 1).trimmed();
    if (rest.isEmpty()) return std::nullopt;
  }
  return rest;
}

// Turns an item of a message into a file that can be uploaded again. A file reference goes through
// the media cache, whoever sent it; another text counts as a path only if the caller allows it. No
// value means that the item cannot be forwarded.
QCoro::Task<std::optional<MediaCopy>> ChatMediaSender::_resolveMediaRefToLocalPath(QString ref,
                                                                                   bool mayBeLocalPath) {
  const QString trimmed = ref.trimmed();
  if (trimmed.isEmpty()) co_return std::nullopt;
  if (AttachmentRef::looksLikeFileRef(trimmed)) {
    auto caching = _mediaCache.ensureCachedFromRef(trimmed);
    std::optional<MediaCopy> copy = co_await std::move(caching);
    co_return copy;
  }
  // A path in a peer's message names a file of the peer's computer; taken
  // here it would send one of the user's own files to the target chat.
  if (!mayBeLocalPath) co_return std::nullopt;
  // The user's own file is used where it lies, without a copy being made, so it has to stay there
  // until the send has read it.
  if (QFileInfo(trimmed).isFile()) co_return MediaCopy{trimmed, nullptr};
  co_return std::nullopt;
}

// Returns true once the matching send method came back without throwing, and false when the
// message offered nothing to send. Those methods can also end quietly, for instance when a file
// fails the attachment check, so true is no proof of delivery. Their exceptions pass through to
// the caller.
QCoro::Task<bool> ChatMediaSender::forwardChatMessage(QString sourceChatId, ChatMessage message,
                                                      QString targetChatId) {
  if (sourceChatId == targetChatId) co_return false;
  // Ownership decides whether a bare path in the message may be opened on this computer; it is
  // passed on as mayBeLocalPath.
  const bool own = _s.isOwn(message.senderId);
  switch (message.kind) {
    case ChatMessageKind::text: {
      const QString text = message.text.trimmed();
      if (text.isEmpty()) co_return false;
      co_await _sender.sendTextMessage(targetChatId, text, true);
      co_return true;
    }
    case ChatMessageKind::photoAlbum: {
      // The copies are held until the album is sent.
      QStringList paths;
      QList<MediaCopy> copies;
      for (const QString& item : message.mediaItems) {
        const std::optional<MediaCopy> copy = co_await _resolveMediaRefToLocalPath(item, own);
        // A photo that cannot be resolved is left out and the others still go, in their old order.
        // The forward fails only when none is left.
        if (!copy) continue;
        paths.append(copy->path);
        copies.append(*copy);
      }
      if (paths.isEmpty()) co_return false;
      co_await sendPhotoAlbum(targetChatId, paths, true);
      co_return true;
    }
    case ChatMessageKind::voice: {
      std::optional<VoiceBodyMeta> meta = MediaBody::extractVoiceMeta(message.text);
      // The fields of the message stand in when its text yields no voice data. Both the length and
      // a non-empty reference are required, since a voice body is built from the two together.
      if (!meta && message.voiceDurationSeconds && message.voiceRef && !message.voiceRef->isEmpty()) {
        meta = VoiceBodyMeta{*message.voiceDurationSeconds, *message.voiceRef};
      }
      if (!meta) co_return false;
      const std::optional<MediaCopy> copy = co_await _resolveMediaRefToLocalPath(meta->ref, own);
      if (!copy) co_return false;
      // The copy stays in the coroutine's frame until the send below has finished. Keeping just
      // the path would drop the holder of the file while it may still be read.
      const QString path = copy->path;
      co_await sendVoiceMessage(targetChatId, static_cast<int>(meta->seconds), path, true);
      co_return true;
    }
    case ChatMessageKind::poll: {
      // A poll with fewer than two options is refused here, so the caller hears false rather than
      // a quiet return from sendPollMessage.
      if (!message.poll || message.poll->options.size() < 2) co_return false;
      co_await sendPollMessage(targetChatId, message.poll->options, message.poll->question, true);
      co_return true;
    }
    case ChatMessageKind::contact: {
      if (!message.sharedContact) co_return false;
      co_await sendContactMessage(targetChatId, *message.sharedContact, true);
      co_return true;
    }
    // A call entry has no content that could be sent into another chat.
    case ChatMessageKind::call:
      co_return false;
    case ChatMessageKind::video:
    case ChatMessageKind::document:
    case ChatMessageKind::audio:
    case ChatMessageKind::videoNote: {
      const std::optional<QString> ref = _singleMediaRefFromBody(message.text);
      if (!ref) co_return false;
      const std::optional<MediaCopy> copy = co_await _resolveMediaRefToLocalPath(*ref, own);
      if (!copy) co_return false;
      const QString path = copy->path;
      // The original display name goes along, because the path of a cached copy need not carry it.
      co_await sendSingleFile(targetChatId, message.kind, path, message.fileName, true);
      co_return true;
    }
  }
  co_return false;
}

}  // namespace lumex
