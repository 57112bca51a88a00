/*
 * Decides what a stored message becomes when another form of it arrives. Whole forms are resolved
 * by preferring readable text, then by edit time, with votes and reactions joined from both sides.
 * An update from one writer is applied more narrowly: it may change that writer's own vote and
 * reactions, and the body only when the writer is the author. The functions keep no state and
 * return new values; a form that cannot be parsed leaves the stored one in place.
 */
#include "features/chats/sync/message_merge_rules.h"

#include "core/crypto/chat_crypto_service.h"
#include "features/chats/data/chats_log.h"
#include "platform/log.h"

namespace lumex {

namespace {

const QString plainPrefix = QStringLiteral("[plain]");

bool isLocalForm(const QString& form) { return ChatCryptoService::looksLikeLocalPayload(form); }

bool isPlain(const QString& form) { return form.startsWith(plainPrefix); }

}  // namespace

bool MessageMergeRules::isVaultChat(const Json& chat) {
  if (!chat.is_object()) return false;
  if (isTrue(chat, "isVault")) return true;
  // Only the server's own marks: a group its other members left still holds
  // this user and its history, however few members it has now.
  return textOr(chat, "directKey", QString()).startsWith(QLatin1String("vault:"));
}

std::optional<PollEnvelope> MessageMergeRules::mergePoll(const std::optional<PollEnvelope>& stored,
                                                         const std::optional<PollEnvelope>& server) {
  if (!stored) return server;
  if (!server) return stored;
  // Votes are keyed by option number, so they can be joined only when the question and the number
  // of options agree; otherwise the stored poll stays whole.
  if (stored->question != server->question || stored->options.size() != server->options.size()) return stored;
  PollVotes votes;
  const auto merge = [&](qint64 option) {
    // The second loop below meets options the first has already joined. Stored 0:[a] with server
    // 0:[a,b] and 1:[c] gives 0:[a,b] and 1:[c].
    if (votes.contains(option)) return;
    QStringList voters = stored->votes.valueOr(option, QStringList());
    for (const QString& voter : server->votes.valueOr(option, QStringList())) {
      if (!voters.contains(voter)) voters.append(voter);
    }
    votes.insert(option, voters);
  };
  for (const auto& entry : stored->votes) merge(entry.first);
  for (const auto& entry : server->votes) merge(entry.first);
  return stored->copyWith(votes);
}

QString MessageMergeRules::resolveMessageCiphertext(const QString& stored, const QString& server) {
  if (stored == server) return stored;
  if (isLocalForm(stored) && !isLocalForm(server)) return stored;
  // Exactly one side is readable here, and it wins whichever side it is on; ciphertext must not
  // replace readable text.
  if (isPlain(stored) != isPlain(server)) return isPlain(stored) ? stored : server;
  // Two unreadable forms cannot be compared by content, so the stored one stays.
  if (!isPlain(stored)) return stored;
  try {
    const ParsedEnvelope mine = MessageEnvelopeCodec::parse(stored.mid(plainPrefix.size()));
    const ParsedEnvelope theirs = MessageEnvelopeCodec::parse(server.mid(plainPrefix.size()));
    // A missing edit time counts as 0 and a tie goes to the stored form: 0 against 0 keeps ours, 0
    // against 500 takes the server's. This chooses the body only; reactions and votes come from
    // both sides either way.
    const bool serverNewer = theirs.editedAtMillis.value_or(0) > mine.editedAtMillis.value_or(0);
    const ParsedEnvelope& winner = serverNewer ? theirs : mine;
    ParsedEnvelope::Changes changes;
    changes.reactions = mergeMessageReactions(mine.reactions, theirs.reactions);
    changes.poll = mergePoll(mine.poll, theirs.poll);
    ParsedEnvelope merged = winner.copyWith(changes);
    // copyWith keeps a poll it is not given; a merge that has none drops it.
    if (!changes.poll) merged.poll.reset();
    const QString text = plainPrefix + MessageEnvelopeCodec::encodeV1(merged);
    return text;
  } catch (const std::exception&) {
    logCaughtDebug(lumexChatsLog(), "merge a message's two forms", std::current_exception());
    return stored;
  }
}

ParsedEnvelope MessageMergeRules::applyUpdate(const ParsedEnvelope& stored, const ParsedEnvelope& update,
                                              const QString& writerId, bool writerIsAuthor) {
  ParsedEnvelope result = stored;
  // With no known writer, no change can be attributed, so nothing is applied.
  if (writerId.isEmpty()) return result;
  // An equal edit time is accepted, so two forms without one (0 and 0) take the update's body. A
  // stored edit at 500 is not undone by an update that carries no time.
  if (writerIsAuthor && update.editedAtMillis.value_or(0) >= stored.editedAtMillis.value_or(0)) {
    result.body = update.body;
    result.editedAtMillis = update.editedAtMillis;
  }

  // The option texts must match in order too, since a vote names only a position. For another poll
  // the stored votes stay untouched.
  const bool samePoll = stored.poll && update.poll && stored.poll->question == update.poll->question &&
                        stored.poll->options == update.poll->options;
  if (samePoll) {
    // One option at a time: the first the update lists the writer under.
    std::optional<qint64> choice;
    for (const auto& [option, voters] : update.poll->votes) {
      // An option number outside the stored poll is passed over, so it cannot create a vote for an
      // option that does not exist.
      if (option >= 0 && option < stored.poll->options.size() && voters.contains(writerId)) {
        choice = option;
        break;
      }
    }
    PollVotes votes;
    for (const auto& [option, voters] : stored.poll->votes) {
      QStringList kept = voters;
      // With no choice this holds for each option, so a withdrawn vote disappears. With stored
      // 0:[a,w] and 1:[b], a vote of w for 1 gives 0:[a] and 1:[b,w].
      if (option != choice) kept.removeAll(writerId);
      votes.insert(option, kept);
    }
    if (choice) {
      QStringList chosen = votes.valueOr(*choice, QStringList());
      if (!chosen.contains(writerId)) chosen.append(writerId);
      votes.insert(*choice, chosen);
    }
    result.poll = stored.poll->copyWith(votes);
  }

  ReactionMap reactions;
  for (const auto& [emoji, users] : stored.reactions) {
    QStringList kept = users;
    const QStringList* theirs = update.reactions.find(emoji);
    // The writer's reaction stays only if the update still lists it; other users' reactions are
    // kept as stored, and an emoji left without users is dropped.
    if (!theirs || !theirs->contains(writerId)) kept.removeAll(writerId);
    if (!kept.isEmpty()) reactions.insert(emoji, kept);
  }
  for (const auto& [emoji, users] : update.reactions) {
    // Other users named in the update are ignored, so a writer cannot add reactions in their name.
    if (!users.contains(writerId)) continue;
    QStringList chosen = reactions.valueOr(emoji, QStringList());
    if (!chosen.contains(writerId)) chosen.append(writerId);
    reactions.insert(emoji, chosen);
  }
  result.reactions = reactions;
  return result;
}

QString MessageMergeRules::applyReactionsToStoredCiphertext(const QString& form,
                                                            const ReactionMap& reactions) {
  if (!isPlain(form)) return form;
  try {
    const ParsedEnvelope envelope = MessageEnvelopeCodec::parse(form.mid(plainPrefix.size()));
    // Equal reactions return the very same string, so an unchanged message is not encoded again
    // and does not look changed to a caller that compares forms.
    if (sameMessageReactions(envelope.reactions, reactions)) return form;
    ParsedEnvelope::Changes changes;
    changes.reactions = reactions;
    return plainPrefix + MessageEnvelopeCodec::encodeV1(envelope.copyWith(changes));
  } catch (const std::exception&) {
    logCaughtDebug(lumexChatsLog(), "apply reactions to a stored message", std::current_exception());
    return form;
  }
}

}  // namespace lumex
