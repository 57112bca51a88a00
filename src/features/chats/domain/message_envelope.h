#pragma once
// The plaintext of every user message: a compact version-1 JSON envelope with
// the body, forward flag, reply, edit time, reactions, poll and contact card.
// Text that is not such an envelope reads in the legacy form.

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "base/containers/ordered_map.h"
#include "base/json/json.h"

namespace lumex {

// A version-1 object with a field of a type it cannot accept.
class EnvelopeFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PollEnvelope {
  QString question;
  QStringList options;
  PollVotes votes;

  PollEnvelope copyWith(PollVotes newVotes) const;

  friend bool operator==(const PollEnvelope&, const PollEnvelope&) = default;
};

struct ContactEnvelope {
  QString phone;
  QString name;
  std::optional<QString> userId;
  std::optional<QString> avatar;

  friend bool operator==(const ContactEnvelope&, const ContactEnvelope&) = default;
};

struct ParsedEnvelope {
  QString body;
  bool isForwarded = false;
  std::optional<QString> replyToMessageId;
  std::optional<QString> replySnippet;
  std::optional<qint64> editedAtMillis;
  ReactionMap reactions;
  std::optional<PollEnvelope> poll;
  std::optional<ContactEnvelope> contact;

  // What a copy replaces; everything not given is kept. The forward flag, the
  // reply and the contact card always stay.
  struct Changes {
    std::optional<QString> body;
    std::optional<qint64> editedAtMillis;
    std::optional<PollEnvelope> poll;
    std::optional<ReactionMap> reactions;
  };
  ParsedEnvelope copyWith(const Changes& changes = {}) const;

  // Reads a decoded version-1 object; throws EnvelopeFormatError when a field
  // has a type it does not accept.
  static ParsedEnvelope fromV1(const Json& object);

  friend bool operator==(const ParsedEnvelope&, const ParsedEnvelope&) = default;
};

class MessageEnvelopeCodec {
 public:
  static QString encodeV1(const ParsedEnvelope& envelope);
  // Never fails: anything that is not a valid version-1 envelope is read in
  // the legacy form.
  static ParsedEnvelope parse(const QString& text);
  // The legacy reading: "[fwd]" anywhere marks a forward; a leading "[fwd]"
  // and the blanks after it leave the body.
  static ParsedEnvelope parseLegacy(const QString& text);
  // True when `parse` would find no reactions in the text, told without
  // reading it into a tree: a flat object of strings and numbers (a text
  // message's usual envelope) holds none. False tells nothing.
  static bool surelyWithoutReactions(const QString& text);
};

// Reactions as the server sends them: a map of emoji to lists of ids; other
// shapes give an empty map, entries whose value is not a list are skipped.
ReactionMap parseApiReactions(const Json& value);
// Equal as sets: same emojis, same ids per emoji, order and repeats ignored.
bool sameMessageReactions(const ReactionMap& a, const ReactionMap& b);
// Emojis of a then those only in b; ids of a then the new ones of b, each
// once; emojis left with no ids are dropped.
ReactionMap mergeMessageReactions(const ReactionMap& a, const ReactionMap& b);

}  // namespace lumex
