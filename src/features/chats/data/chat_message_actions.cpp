// Changing messages that already exist: edits, deletion, reactions, poll
// votes, the remembered pinned message of a chat and clearing a chat. Each
// change is made to the local copy first and then told to the server; an
// edit, vote or reaction the server did not take is undone here.

#include "features/chats/data/chat_message_actions.h"

#include "core/api/api_exception.h"
#include "core/api/korvo_api.h"
#include "core/crypto/e2ee_encryption_exception.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chat_directory.h"
#include "features/chats/data/chat_inbound.h"
#include "features/chats/data/chat_previews.h"
#include "features/chats/data/chat_reader.h"
#include "features/chats/data/chat_sender.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/media_body.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/sync/message_merge_rules.h"
#include "features/chats/sync/remote_cloud_database.h"
#include "platform/log.h"

namespace lumex {

namespace {

// 48 hours in microseconds, 172,800,000,000. The LL suffix makes the whole product 64 bits wide;
// this value does not fit into 32 bits.
constexpr qint64 authorEditWindowMicros = 48LL * 60 * 60 * 1000 * 1000;
// Rewrites sent for a revision another member's rewrite overtook; each
// overtaking rewrite was taken by the server, so a few are plenty.
constexpr int maxOvertakenRewrites = 5;
// Counted by QString::size, that is in UTF-16 units and not in visible characters: an emoji
// outside the basic plane takes two, and a joined sequence takes more.
constexpr qsizetype maxReactionLength = 16;
// Decrypted text that starts with this is a notice and not a member's message, so it is never
// opened for a change.
const QString systemMarker = QStringLiteral("[system]");

// The votes with `me` moved to the option: out of every other option's list
// (lists that lose their last voter stay, as every client writes them) and
// into the chosen one once.
PollVotes pollVotesMovedTo(const PollVotes& current, const QString& me, qint64 optionIndex) {
  // With the votes {0: [a, me], 1: [b]} and option 1 the result is {0: [a], 1: [b, me]}. The input
  // map stays as it was.
  PollVotes votes;
  for (const auto& [option, voters] : current) {
    QStringList kept = voters;
    // The user is taken out of the chosen option as well, so voting again for the same option
    // leaves one entry and does not add a second.
    kept.removeAll(me);
    votes.insert(option, kept);
  }
  QStringList chosen = votes.valueOr(optionIndex, QStringList());
  chosen.append(me);
  votes.insert(optionIndex, chosen);
  return votes;
}

// Both the status and the message must match. Another 409 is a real refusal and must not start a
// new round of the resend loop.
bool isOvertakenRewrite(const ApiException& error) {
  return error.statusCode() == 409 && error.message() == QLatin1String("message_changed");
}

}  // namespace

ChatMessageActions::ChatMessageActions(ChatsSharedState& state, ChatDirectory& directory, ChatReader& reader,
                                       ChatPreviews& previews, ChatInbound& inbound, ChatSender& sender,
                                       AuthSessionRepository& auth, E2eeMessageCrypto& crypto,
                                       LocalChatsDatabase& localDb, KorvoApi& api, Clock& clock)
    : _s(state),
      _directory(directory),
      _reader(reader),
      _previews(previews),
      _inbound(inbound),
      _sender(sender),
      _auth(auth),
      _crypto(crypto),
      _localDb(localDb),
      _api(api),
      _clock(clock) {}

// Compares in microseconds, so the creation time is multiplied by 1000 first. A message exactly 48
// hours old still passes. The current time comes from this device's clock.
bool ChatMessageActions::_isWithinAuthorEditWindow(qint64 createdAtMillis) const {
  return _clock.nowMicros() - createdAtMillis * 1000 <= authorEditWindowMicros;
}

// Carries one changed envelope to the local row and then to the server. serverForm is the stored
// text from before the change, currentForm what the row holds now; they differ when the caller has
// already written the change, as reactions do. With a rebase function the change is applied anew
// to the server's current copy.
QCoro::Task<> ChatMessageActions::_persistEnvelopeUpdate(QString chatId, QString envelopeText,
                                                         QString messageId, QString serverForm,
                                                         QString currentForm, Rebase rebase) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const bool isGroup = _s.usesSenderKeyE2ee(chatId);
  const std::optional<QString> peer = _s.peerUserIdForChat(chatId);
  // What the row holds as far as this update knows; a failure puts the
  // server's copy back only while the row still holds it.
  QString written = currentForm;
  MessageWirePayload payload;
  // This device's copy when it differs from the one sent.
  std::optional<QString> keptText;
  std::exception_ptr failure;
  try {
    // If this first encryption fails, the row has not been touched and written still equals
    // currentForm. The restore then has work to do only if the caller had changed the row before.
    const QString local = co_await _crypto.encryptMessage(chatId, isGroup, messageId, peer, envelopeText);
    if (!alive) co_return;
    co_await _reader.storeRewrittenForm(chatId, messageId, local);
    if (!alive) co_return;
    written = local;

    const bool signedIn = co_await _auth.isLoggedIn();
    // Signed out, the change stays on this device and the call ends without an error, with nothing
    // restored.
    if (!alive || !signedIn) co_return;
    // One pass is one attempt. With a base revision, an overtaken attempt leads to a fresh read of
    // the server's copy, so the next one builds on the rewrite that came first. The fifth
    // overtaken attempt is given up and its error reported.
    for (int send = 1;; ++send) {
      QString text = envelopeText;
      keptText.reset();
      std::optional<qint64> baseRevision;
      // Edits and reactions pass no rebase function. They are sent without a base revision, and
      // any refusal of theirs ends the loop at once.
      if (rebase) {
        const std::optional<ServerCopy> current = co_await _readServerCopy(chatId, messageId);
        if (!alive) co_return;
        std::optional<Rebased> rebased;
        // The revision is taken even if the copy could not be opened or rebased. The envelope then
        // goes as the caller made it, but the server can still report that it was overtaken.
        if (current) baseRevision = current->revision;
        if (current && current->envelope) rebased = rebase(*current);
        if (rebased) {
          text = rebased->wire;
          // The wire text and this device's text may differ after a rebase; the local one is
          // remembered only in that case and encrypted separately after the send.
          if (rebased->local != text) keptText = rebased->local;
        }
      }
      // Every device of every member gets the new text; the server keeps who
      // wrote it so that readers open it as this user's.
      payload = co_await _crypto.encryptForWire(chatId, isGroup, messageId, peer, text);
      if (!alive) co_return;
      // An empty ciphertext must not replace the message on the server. Thrown here, it runs
      // through the same restore as a failed request.
      if (payload.ciphertext.isEmpty()) throw E2eeEncryptionException(QStringLiteral("encryption_failed"));
      bool overtaken = false;
      try {
        co_await _api.updateMessage(chatId, messageId, payload.ciphertext, payload.algorithm, payload.keyId,
                                    payload.iv, baseRevision);
      } catch (const ApiException& error) {
        // Without a base revision there is nothing to retry against, so the error goes on to the
        // outer handler. The flag carries a retry out of the handler to the next pass.
        if (!baseRevision || !isOvertakenRewrite(error) || send >= maxOvertakenRewrites) throw;
        overtaken = true;
      }
      if (!alive) co_return;
      if (!overtaken) break;
    }
    if (keptText) {
      // The payload was made from the wire text, so its local copy would show that text here. It
      // is replaced before the row is written below.
      payload.localStoredCiphertext =
          co_await _crypto.encryptMessage(chatId, isGroup, messageId, peer, *keptText);
      if (!alive) co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The restore awaits, which a catch handler may not do, so the exception was stored first and is
  // rethrown after it.
  if (failure) {
    // Nobody else would ever see the change: the author goes back to what
    // they see, and hears of the failure.
    co_await _restoreServerForm(chatId, messageId, written, serverForm);
    std::rethrow_exception(failure);
  }
  try {
    // The server has accepted the change by now, so a database error from here on is only logged;
    // undoing the row would make this device disagree with the other members. The cached
    // decryption belongs to the replaced text and is dropped after the write.
    co_await _localDb.updateMessageCiphertext(chatId, messageId, payload.localStoredCiphertext);
    if (!alive) co_return;
    _reader.invalidateDecryptCacheForMessage(chatId, messageId);
  } catch (const std::exception&) {
    // The copy made above reads the same.
    logCaught(lumexChatsLog(), "store a changed message's local copy", std::current_exception());
  }
  _sender.dropSyncPush();
}

QCoro::Task<std::optional<ChatMessageActions::ServerCopy>> ChatMessageActions::_readServerCopy(
    QString chatId, QString messageId) {
  // No value means that the server did not list the message or that the lifetime ended. A copy
  // without an envelope means that the message exists but could not be opened or is a notice; its
  // revision is still usable.
  std::optional<ServerCopy> none;
  const Lifetime::Guard alive = _s.lifetime.guard();
  const QStringList ids{messageId};
  const QList<Json> listed = co_await _api.getMessages(chatId, std::nullopt, ids);
  if (!alive) co_return none;
  // The answer is searched by id and not trusted to hold just the requested message.
  const auto found = std::find_if(listed.begin(), listed.end(), [&](const Json& message) {
    return textOr(message, "id", QString()) == messageId;
  });
  if (found == listed.end()) co_return none;
  const Json& message = *found;
  std::optional<ServerCopy> copy =
      ServerCopy{integerValue(message, "revision"), std::nullopt, QString(), false};
  const QString ciphertext = textOr(message, "ciphertext", QString());
  if (ciphertext.isEmpty()) co_return copy;
  // Whoever rewrote it last sealed the current copy.
  const QString author = textOr(message, "senderUserId", QString());
  QString writer = textOr(message, "updatedByUserId", QString());
  if (writer.isEmpty()) writer = author;
  copy->writer = writer;
  copy->writerIsAuthor = writer == author;
  const QString packed = E2eeMessageCrypto::packRemoteCiphertext(message);
  const std::optional<QString> peer = _s.peerUserIdForChat(chatId);
  try {
    // The writer is passed as the sender, because after another member's rewrite, such as a poll
    // vote, the current text is no longer the author's.
    const QString plaintext = co_await _crypto.decryptMessage(chatId, messageId, packed, peer, writer);
    if (!alive) co_return none;
    if (!plaintext.isEmpty() && !plaintext.startsWith(systemMarker))
      copy->envelope = MessageEnvelopeCodec::parse(plaintext);
  } catch (const std::exception&) {
    // Unreadable here: the change goes as made, for this revision still.
    logCaughtDebug(lumexChatsLog(), "open the server's copy of a message", std::current_exception());
    if (!alive) co_return none;
  }
  co_return copy;
}

QCoro::Task<> ChatMessageActions::_restoreServerForm(QString chatId, QString messageId, QString written,
                                                     QString serverForm) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  // Nothing was written on top of the server's form, so there is nothing to take back. This is the
  // case for an edit that failed in its first encryption.
  if (written == serverForm) co_return;
  try {
    const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(chatId, messageId);
    if (!alive) co_return;
    // A merged update or another action wrote the row meanwhile: it stays.
    if (!row || row->ciphertext != written) co_return;
    co_await _reader.storeRewrittenForm(chatId, messageId, serverForm);
  } catch (const std::exception&) {
    // The caller's own failure is what it hears of.
    logCaught(lumexChatsLog(), "restore a message's server form", std::current_exception());
  }
}

// The common gate for edits, reactions and votes. It refuses rows that are missing, deleted for
// all, empty, written by the system or unreadable. Otherwise it returns the parsed envelope
// together with the stored text it came from, which the callers need for the restore.
QCoro::Task<std::optional<ChatMessageActions::ChangeableMessage>> ChatMessageActions::_changeableEnvelope(
    QString chatId, QString messageId) {
  std::optional<ChangeableMessage> none;
  const Lifetime::Guard alive = _s.lifetime.guard();
  const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(chatId, messageId);
  if (!alive || !row || row->isDeletedForAll || row->ciphertext.isEmpty()) co_return none;
  if (row->senderId == ChatsSharedState::systemSenderId) co_return none;
  QString plaintext;
  try {
    plaintext = co_await _reader.decryptRow(*row);
  } catch (const std::exception&) {
    logCaughtDebug(lumexChatsLog(), "open a message to change", std::current_exception());
    co_return none;
  }
  if (!alive || plaintext.startsWith(systemMarker)) co_return none;
  std::optional<ChangeableMessage> changeable =
      ChangeableMessage{MessageEnvelopeCodec::parse(plaintext), row->ciphertext};
  co_return changeable;
}

// False means that the edit was not allowed or the lifetime ended. A failed send is thrown by
// _persistEnvelopeUpdate after the old text has been put back, so the preview refresh below is not
// reached then.
QCoro::Task<bool> ChatMessageActions::editMessageText(QString chatId, QString messageId, QString text) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const QString body = text.trimmed();
  if (body.isEmpty()) co_return false;
  const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(chatId, messageId);
  if (!alive || !row) co_return false;
  if (!_s.isOwn(row->senderId) || row->ciphertext.isEmpty()) co_return false;
  if (!_isWithinAuthorEditWindow(row->createdAtMillis)) co_return false;
  const std::optional<ChangeableMessage> changeable = co_await _changeableEnvelope(chatId, messageId);
  if (!alive || !changeable) co_return false;
  const ParsedEnvelope& envelope = changeable->envelope;
  // A media message is also a text body inside, so the kind has to be read from the body. Editing
  // it as text would overwrite its reference, and a poll has no text of its own to edit.
  if (envelope.poll || MediaBody::kindFromText(envelope.body) != ChatMessageKind::text) co_return false;

  ParsedEnvelope::Changes changes;
  changes.body = body;
  changes.editedAtMillis = _clock.nowMillis();
  // copyWith starts from the opened envelope and sets just the body and the edit time in the
  // changes, so the edit does not have to rebuild the rest.
  const QString encoded = MessageEnvelopeCodec::encodeV1(envelope.copyWith(changes));
  const QString stored = changeable->storedForm;
  co_await _persistEnvelopeUpdate(chatId, encoded, messageId, stored, stored);
  if (!alive) co_return false;
  co_await _previews.refreshChatLastMessagePreview(chatId);
  co_return true;
}

// Here the server goes first, other than with edits: if it refuses, the local row stays and the
// caller gets false. Signed out, the message is deleted on this device alone. The 48-hour limit
// and ownership are checked before either.
QCoro::Task<bool> ChatMessageActions::deleteMessageForAll(QString chatId, QString messageId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(chatId, messageId);
  if (!alive || !row) co_return false;
  if (!_s.isOwn(row->senderId) || !_isWithinAuthorEditWindow(row->createdAtMillis)) co_return false;
  const bool signedIn = co_await _auth.isLoggedIn();
  if (!alive) co_return false;
  if (signedIn) {
    bool refused = false;
    try {
      co_await _api.deleteMessage(chatId, messageId, QStringLiteral("all"));
    } catch (const std::exception&) {
      logCaught(lumexChatsLog(), "delete a message for all on the server", std::current_exception());
      refused = true;
    }
    if (!alive || refused) co_return false;
  }
  co_await _localDb.deleteMessageForAll(chatId, messageId);
  if (!alive) co_return false;
  // The pin and the cached text would otherwise outlive the message. The preview is refreshed
  // after the deletion so that it is built from the remaining messages.
  _s.dropPinOf(chatId, messageId);
  _reader.invalidateDecryptCacheForMessage(chatId, messageId);
  co_await _previews.refreshChatLastMessagePreview(chatId);
  co_return true;
}

QCoro::Task<> ChatMessageActions::deleteMessageForMe(QString chatId, QString messageId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(chatId, messageId);
  if (!alive) co_return;
  // A notice from the system sender is local, so the server is not asked to delete it. A row that
  // is missing here does not count as a notice and is still reported.
  const bool localNotice = row && row->senderId == ChatsSharedState::systemSenderId;
  if (!localNotice) {
    const bool signedIn = co_await _auth.isLoggedIn();
    if (!alive) co_return;
    if (signedIn) {
      try {
        co_await _api.deleteMessage(chatId, messageId, QStringLiteral("me"));
      } catch (...) {
        // Hidden here all the same; the other devices keep showing it.
        logCaught(lumexChatsLog(), "delete message on server", std::current_exception());
      }
      if (!alive) co_return;
    }
  }
  co_await _localDb.deleteMessageForMe(chatId, messageId);
  if (!alive) co_return;
  _s.dropPinOf(chatId, messageId);
  _reader.invalidateDecryptCacheForMessage(chatId, messageId);
  co_await _previews.refreshChatLastMessagePreview(chatId);
}

// Shows the reaction at once by rewriting the row, then asks the server to toggle it. The server's
// answer replaces the guess; if the request fails, the whole changed envelope is sent through
// _persistEnvelopeUpdate instead.
QCoro::Task<> ChatMessageActions::toggleMessageReaction(QString chatId, QString emoji, QString messageId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.refreshUserIdCache();
  if (!alive) co_return;
  const QString reaction = emoji.trimmed();
  if (reaction.isEmpty() || reaction.size() > maxReactionLength) co_return;
  const std::optional<ChangeableMessage> changeable = co_await _changeableEnvelope(chatId, messageId);
  if (!alive || !changeable) co_return;
  const ParsedEnvelope& envelope = changeable->envelope;
  const QString serverForm = changeable->storedForm;

  const QString me = _s.ownId();
  ReactionMap reactions = envelope.reactions;
  QStringList users = reactions.valueOr(reaction, QStringList());
  if (users.contains(me)) {
    users.removeAll(me);
  } else {
    users.append(me);
  }
  // A reaction that lost its last user is removed from the map, unlike a poll option, whose empty
  // list stays.
  if (users.isEmpty()) {
    reactions.remove(reaction);
  } else {
    reactions.insert(reaction, users);
  }
  ParsedEnvelope::Changes changes;
  changes.reactions = reactions;
  const QString encoded = MessageEnvelopeCodec::encodeV1(envelope.copyWith(changes));
  // The returned text is what the row now holds. It is handed on as currentForm, so that a later
  // restore can recognise this write and put serverForm back.
  const QString written = co_await _reader.persistLocalPlainEnvelope(chatId, encoded, messageId);
  if (!alive) co_return;

  const bool signedIn = co_await _auth.isLoggedIn();
  if (!alive) co_return;
  if (!signedIn) {
    // Without a session this call encrypts the change for the local row and stops at its own login
    // check, so no request is made.
    co_await _persistEnvelopeUpdate(chatId, encoded, messageId, serverForm, written);
    co_return;
  }
  std::optional<QString> fromServer;
  try {
    const Json answer = co_await _api.toggleMessageReaction(chatId, messageId, reaction);
    if (!alive) co_return;
    ParsedEnvelope::Changes serverChanges;
    // The server's reactions replace the whole map and are not merged into it, so reactions of
    // others that arrived there in the meantime show up here as well.
    serverChanges.reactions = parseApiReactions(answer);
    fromServer = MessageEnvelopeCodec::encodeV1(envelope.copyWith(serverChanges));
  } catch (const std::exception&) {
    logCaught(lumexChatsLog(), "toggle a reaction on the server", std::current_exception());
    fromServer.reset();
  }
  if (!alive) co_return;
  if (fromServer) {
    co_await _reader.persistLocalPlainEnvelope(chatId, *fromServer, messageId);
  } else {
    // The whole changed message goes instead; when that fails too, the
    // server's reactions come back and the caller hears of it.
    co_await _persistEnvelopeUpdate(chatId, encoded, messageId, serverForm, written);
  }
}

// A vote rewrites the whole poll message. An unusable message, one without a poll, or an index
// outside the options ends the call quietly. Choosing another option moves the vote, and choosing
// the same one again keeps it.
QCoro::Task<> ChatMessageActions::voteOnPoll(QString chatId, QString messageId, qint64 optionIndex) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.refreshUserIdCache();
  if (!alive) co_return;
  const std::optional<ChangeableMessage> changeable = co_await _changeableEnvelope(chatId, messageId);
  if (!alive || !changeable || !changeable->envelope.poll) co_return;
  const ParsedEnvelope& envelope = changeable->envelope;
  const PollEnvelope& poll = *envelope.poll;
  if (optionIndex < 0 || optionIndex >= poll.options.size()) co_return;

  const QString me = _s.ownId();
  const qint64 chosen = optionIndex;
  ParsedEnvelope::Changes changes;
  changes.poll = poll.copyWith(pollVotesMovedTo(poll.votes, me, chosen));
  const QString encoded = MessageEnvelopeCodec::encodeV1(envelope.copyWith(changes));
  const QString stored = changeable->storedForm;
  // Another member may vote at the same moment: the vote goes onto the
  // server's current copy, so neither vote is lost.
  const ParsedEnvelope mine = envelope;
  // Runs once for each attempt, on the copy just read. The values are captured by copy, so the
  // function does not depend on the local variables of this coroutine.
  Rebase onCurrent = [me, chosen, mine](const ServerCopy& current) -> std::optional<Rebased> {
    // The envelope may be dereferenced without a check because _persistEnvelopeUpdate calls this
    // function only for a copy that has one.
    const ParsedEnvelope& theirs = *current.envelope;
    // The same poll (polls are never edited); anything else is not one to vote in.
    if (!theirs.poll || theirs.poll->question != mine.poll->question ||
        theirs.poll->options != mine.poll->options)
      return std::nullopt;
    ParsedEnvelope::Changes onServer;
    onServer.poll = theirs.poll->copyWith(pollVotesMovedTo(theirs.poll->votes, me, chosen));
    // Two texts come out of this: the server's envelope with the vote moved goes to everyone,
    // while this device keeps its own envelope updated by the merge rules, with the same vote
    // moved in it. If server and device agree, both texts are equal and no separate local copy is
    // made.
    const ParsedEnvelope kept =
        MessageMergeRules::applyUpdate(mine, theirs, current.writer, current.writerIsAuthor);
    ParsedEnvelope::Changes here;
    here.poll = kept.poll->copyWith(pollVotesMovedTo(kept.poll->votes, me, chosen));
    return Rebased{MessageEnvelopeCodec::encodeV1(theirs.copyWith(onServer)),
                   MessageEnvelopeCodec::encodeV1(kept.copyWith(here))};
  };
  co_await _persistEnvelopeUpdate(chatId, encoded, messageId, stored, stored, std::move(onCurrent));
}

// Sets the id and the preview together; the two maps must stay in step, as the getters below read
// one each. A blank preview changes nothing, so an earlier pin of the chat remains. A new pin
// replaces the old one, since there is one entry per chat.
void ChatMessageActions::pinChatMessage(const QString& chatId, const QString& messageId,
                                        const QString& previewText) {
  const QString text = previewText.trimmed();
  if (text.isEmpty()) return;
  _s.pinnedMessageIds.insert(chatId, messageId);
  _s.pinnedMessagePreviews.insert(chatId, ChatPreviews::clipPreview(text));
}

std::optional<QString> ChatMessageActions::getPinnedGroupMessage(const QString& chatId) const {
  const auto it = _s.pinnedMessagePreviews.constFind(chatId);
  if (it == _s.pinnedMessagePreviews.constEnd()) return std::nullopt;
  return *it;
}

std::optional<QString> ChatMessageActions::pinnedMessageId(const QString& chatId) const {
  const auto it = _s.pinnedMessageIds.constFind(chatId);
  if (it == _s.pinnedMessageIds.constEnd()) return std::nullopt;
  return *it;
}

void ChatMessageActions::unpinChatMessage(const QString& chatId) {
  _s.pinnedMessageIds.remove(chatId);
  _s.pinnedMessagePreviews.remove(chatId);
}

// A server error is logged and does not stop the local clearing. The local part uses the same step
// as a clearing that arrives from the server, and the pin goes last, because its message is no
// longer in the chat.
QCoro::Task<> ChatMessageActions::clearChatHistory(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.refreshUserIdCache();
  if (!alive) co_return;
  const bool signedIn = co_await _auth.isLoggedIn();
  if (!alive) co_return;
  if (signedIn) {
    try {
      co_await _api.clearChatHistory(chatId);
    } catch (...) {
      // Cleared here all the same.
      logCaught(lumexChatsLog(), "clear history on server", std::current_exception());
    }
    if (!alive) co_return;
  }
  co_await _inbound.applyChatClearedFromRemote(chatId);
  if (!alive) co_return;
  unpinChatMessage(chatId);
}

}  // namespace lumex
