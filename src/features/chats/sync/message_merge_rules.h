#pragma once
// The pure rules of merging server state into the local message file: the
// vault test of a server chat, the choice between a stored message form and
// the server's, poll votes and server reactions. Every input may come from
// the server and is read tolerantly.

#include <QString>
#include <optional>

#include "base/json/json.h"
#include "features/chats/domain/message_envelope.h"

namespace lumex {

class MessageMergeRules {
 public:
  // The user's own vault chat: never stored or synced.
  static bool isVaultChat(const Json& chat);
  // Absent sides give the other; a different question or option count keeps
  // the stored poll; otherwise the voters of both, stored ones first.
  static std::optional<PollEnvelope> mergePoll(const std::optional<PollEnvelope>& stored,
                                               const std::optional<PollEnvelope>& server);
  // The form an existing record should hold when the server's text differs:
  // a local form beats a wire or raw one, "[plain]" beats anything else, and
  // of two "[plain]" forms the later edit wins with both reactions and polls.
  static QString resolveMessageCiphertext(const QString& stored, const QString& server);
  // An update of a stored message applied to it. `writerId` wrote the
  // update's ciphertext and may change only its own part: the author's
  // later edit replaces the body, and any writer moves only its own poll
  // vote and its own reactions. Everything else stays as stored.
  static ParsedEnvelope applyUpdate(const ParsedEnvelope& stored, const ParsedEnvelope& update,
                                    const QString& writerId, bool writerIsAuthor);
  // A "[plain]" form given the server's reactions; other forms unchanged.
  static QString applyReactionsToStoredCiphertext(const QString& form, const ReactionMap& reactions);
};

}  // namespace lumex
