/*
 * Converts user messages between their in-memory form and the JSON text that carries them, and
 * compares and merges reaction maps. Reading tries the version-1 object first and falls back to
 * the legacy form whenever the text, its version, its body or a strictly typed field does not fit.
 * Some misfits are milder: a poll, contact or reaction entry of the wrong shape is left out while
 * the rest of the envelope survives. Writing omits optional parts that are absent, so a plain text
 * message stays small.
 */
#include "features/chats/domain/message_envelope.h"

#include <QSet>
#include <cmath>
#include <limits>

#include "core/crypto/flat_json_object.h"
#include "features/chats/domain/stored_json.h"

namespace lumex {

namespace {

// Trailing blanks are kept, which QString::trimmed would remove.
QString leftTrimmed(const QString& text) {
  qsizetype start = 0;
  while (start < text.size() && text.at(start).isSpace()) ++start;
  return text.mid(start);
}

// A member that must be a text or null (a missing one counts as null).
std::optional<QString> textOrNull(const Json& object, std::string_view key, const char* what) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw EnvelopeFormatError(what);
  return stringValue(*value);
}

QStringList textForms(const Json& array) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(array.size()));
  for (const auto& item : array) out.append(textForm(item));
  return out;
}

std::optional<PollEnvelope> readPoll(const Json& poll) {
  PollEnvelope out;
  out.question = textOrNull(poll, "q", "poll question").value_or(QString());
  // Options are optional while reading: a missing or non-list value leaves none, and the count
  // check at the end then drops the poll.
  if (const Json* opts = member(poll, "opts"); opts && opts->is_array()) {
    for (const auto& item : *opts) {
      const QString option = textForm(item).trimmed();
      if (!option.isEmpty()) out.options.append(option);
    }
  }
  if (const Json* votes = member(poll, "votes"); votes && votes->is_object()) {
    for (const auto& [key, voters] : votes->items()) {
      // Vote keys are option indexes written as text, such as "0"; a key that is no whole number,
      // or whose value is not a list, is skipped without losing the other votes.
      const auto index = parseWholeNumber(QString::fromStdString(key));
      if (!index || !voters.is_array()) continue;
      out.votes.insert(*index, textForms(voters));
    }
  }
  // Counted after blank options are dropped: "Yes" and " " leave one option, so the message is
  // read without a poll.
  if (out.options.size() < 2) return std::nullopt;
  return out;
}

std::optional<ContactEnvelope> readContact(const Json& contact) {
  ContactEnvelope out;
  out.phone = optionalText(contact, "phone").value_or(QString()).trimmed();
  out.name = optionalText(contact, "name").value_or(QString()).trimmed();
  // Both phone and name are required; a card with only one of them is dropped and the message
  // keeps its other parts.
  if (out.phone.isEmpty() || out.name.isEmpty()) return std::nullopt;
  out.userId = optionalText(contact, "uid");
  out.avatar = optionalText(contact, "av");
  return out;
}

}  // namespace

PollEnvelope PollEnvelope::copyWith(PollVotes newVotes) const {
  PollEnvelope copy = *this;
  copy.votes = std::move(newVotes);
  return copy;
}

ParsedEnvelope ParsedEnvelope::copyWith(const Changes& changes) const {
  ParsedEnvelope copy = *this;
  // An empty optional means "keep", so a copy can replace the poll or edit time but not clear
  // them. Reactions can be cleared by passing an empty map.
  if (changes.body) copy.body = *changes.body;
  if (changes.editedAtMillis) copy.editedAtMillis = changes.editedAtMillis;
  if (changes.poll) copy.poll = changes.poll;
  if (changes.reactions) copy.reactions = *changes.reactions;
  return copy;
}

// The caller checks the version and the body beforehand. Containers of the wrong type are ignored,
// but a reply id, reply snippet, poll question or edit time of the wrong type throws, which makes
// parse read the whole text in the legacy form.
ParsedEnvelope ParsedEnvelope::fromV1(const Json& object) {
  ParsedEnvelope out;
  if (const Json* reply = member(object, "reply"); reply && reply->is_object()) {
    out.replyToMessageId = textOrNull(*reply, "id", "reply id");
    out.replySnippet = textOrNull(*reply, "s", "reply snippet");
  }
  if (const Json* react = member(object, "react"); react && react->is_object()) {
    for (const auto& [emoji, ids] : react->items()) {
      if (ids.is_array()) out.reactions.insert(QString::fromStdString(emoji), textForms(ids));
    }
  }
  if (const Json* poll = member(object, "poll"); poll && poll->is_object()) out.poll = readPoll(*poll);
  if (const Json* contact = member(object, "contact"); contact && contact->is_object())
    out.contact = readContact(*contact);
  out.body = optionalText(object, "body").value_or(QString());
  out.isForwarded = isTrue(object, "fwd");
  // A null edit time counts as not edited; any other value that is not a number rejects the
  // envelope.
  if (const Json* edited = member(object, "edited"); edited && !edited->is_null()) {
    if (!edited->is_number()) throw EnvelopeFormatError("edited");
    out.editedAtMillis = truncatedInteger(*edited);
  }
  return out;
}

QString MessageEnvelopeCodec::encodeV1(const ParsedEnvelope& envelope) {
  Json out = Json::object();
  // Version and body are written even when the body is empty, because parse accepts no envelope
  // without both.
  out["v"] = 1;
  out["body"] = toJson(envelope.body);
  if (envelope.isForwarded) out["fwd"] = true;
  // The id decides whether there is a reply: a snippet without an id is not written. A missing
  // snippet is written as "" and so reads back as present but empty.
  if (envelope.replyToMessageId && !envelope.replyToMessageId->isEmpty()) {
    Json reply = Json::object();
    reply["id"] = toJson(*envelope.replyToMessageId);
    reply["s"] = toJson(envelope.replySnippet.value_or(QString()));
    out["reply"] = std::move(reply);
  }
  if (envelope.editedAtMillis) out["edited"] = *envelope.editedAtMillis;
  if (!envelope.reactions.isEmpty()) {
    Json react = Json::object();
    for (const auto& [emoji, ids] : envelope.reactions) {
      Json list = Json::array();
      for (const auto& id : ids) list.push_back(toJson(id));
      react[emoji.toStdString()] = std::move(list);
    }
    out["react"] = std::move(react);
  }
  if (envelope.poll) {
    Json poll = Json::object();
    poll["q"] = toJson(envelope.poll->question);
    Json opts = Json::array();
    for (const auto& option : envelope.poll->options) opts.push_back(toJson(option));
    poll["opts"] = std::move(opts);
    Json votes = Json::object();
    for (const auto& [index, voters] : envelope.poll->votes) {
      Json list = Json::array();
      for (const auto& id : voters) list.push_back(toJson(id));
      // JSON object keys are text, so index 0 becomes "0", which readPoll turns back into a
      // number.
      votes[std::to_string(index)] = std::move(list);
    }
    poll["votes"] = std::move(votes);
    out["poll"] = std::move(poll);
  }
  if (envelope.contact) {
    const ContactEnvelope& card = *envelope.contact;
    Json contact = Json::object();
    contact["phone"] = toJson(card.phone);
    contact["name"] = toJson(card.name);
    // An empty id or avatar is treated like a missing one and reads back as absent.
    if (card.userId && !card.userId->isEmpty()) contact["uid"] = toJson(*card.userId);
    if (card.avatar && !card.avatar->isEmpty()) contact["av"] = toJson(*card.avatar);
    out["contact"] = std::move(contact);
  }
  return dumpJsonText(out);
}

ParsedEnvelope MessageEnvelopeCodec::parse(const QString& text) {
  // Looking at the first non-blank character spares ordinary text the JSON parser.
  if (leftTrimmed(text).startsWith(QLatin1Char('{'))) {
    const auto decoded = parseJsonText(text);
    if (decoded && decoded->is_object()) {
      const Json* version = member(*decoded, "v");
      const Json* body = member(*decoded, "body");
      // Compared as a double, so both 1 and 1.0 pass, while the text "1" does not.
      const bool isVersion1 = version && version->is_number() && version->get<double>() == 1.0;
      if (isVersion1 && body && body->is_string()) {
        try {
          return ParsedEnvelope::fromV1(*decoded);
        } catch (const EnvelopeFormatError&) {
          // Falls through to the legacy reading of the whole text.
        } catch (const Json::exception&) {
          // So does a body whose fields have the wrong types: a peer's
          // malformed envelope still shows as text, by rule and silently.
        }
      }
    }
  }
  // The untouched text is handed over, so a message that merely looks like JSON is shown in full,
  // outer blanks included.
  return parseLegacy(text);
}

ParsedEnvelope MessageEnvelopeCodec::parseLegacy(const QString& text) {
  static const QString marker = QStringLiteral("[fwd]");
  ParsedEnvelope out;
  out.isForwarded = text.contains(marker);
  if (!out.isForwarded) {
    out.body = text;
    return out;
  }
  // "[fwd]  hi" becomes "hi". In "hi [fwd]" the marker sets the flag but stays in the body, since
  // only a leading one is cut.
  QString body = text;
  if (body.startsWith(marker)) body = body.mid(marker.size());
  out.body = leftTrimmed(body);
  return out;
}

bool MessageEnvelopeCodec::surelyWithoutReactions(const QString& text) {
  // Reactions are an object of lists: nothing the flat reader accepts.
  return flatjson::read(flatjson::view(text), [](const flatjson::Member<char16_t>&) { return true; });
}

ReactionMap parseApiReactions(const Json& value) {
  ReactionMap out;
  if (!value.is_object()) return out;
  for (const auto& [emoji, ids] : value.items()) {
    // An emoji with an empty list is kept here; mergeMessageReactions is what drops those.
    if (ids.is_array()) out.insert(QString::fromStdString(emoji), textForms(ids));
  }
  return out;
}

bool sameMessageReactions(const ReactionMap& a, const ReactionMap& b) {
  // With equal sizes and unique emojis, finding each emoji of a in b is enough; b need not be
  // walked as well. An emoji with no ids still counts, so such a map differs from one without that
  // emoji.
  if (a.size() != b.size()) return false;
  for (const auto& [emoji, ids] : a) {
    const QStringList* other = b.find(emoji);
    if (!other) return false;
    // Sets ignore order and repeats: ids 1, 1, 2 equal ids 2, 1.
    const QSet<QString> left(ids.begin(), ids.end());
    const QSet<QString> right(other->begin(), other->end());
    if (left != right) return false;
  }
  return true;
}

ReactionMap mergeMessageReactions(const ReactionMap& a, const ReactionMap& b) {
  OrderedMap<QString, OrderedSet> merged;
  auto addAll = [&merged](const ReactionMap& source) {
    for (const auto& [emoji, ids] : source) {
      // The second pass starts from the ids stored by the first, so b extends a's list instead of
      // replacing it. Ids 1, 2 in a and 2, 3 in b give 1, 2, 3.
      OrderedSet set = merged.valueOr(emoji, OrderedSet());
      for (const auto& id : ids) set.insert(id);
      merged.insert(emoji, std::move(set));
    }
  };
  addAll(a);
  addAll(b);
  ReactionMap out;
  for (const auto& [emoji, ids] : merged) {
    // Emptiness is tested only after both passes, since an emoji without ids in a may get some
    // from b.
    if (!ids.isEmpty()) out.insert(emoji, ids.toList());
  }
  return out;
}

}  // namespace lumex
