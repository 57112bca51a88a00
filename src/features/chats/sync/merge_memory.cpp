/*
 * Maps a hash of chat and message id to a hash of the server text merged last, and keeps a bounded
 * list of messages waiting for another try. A caller makes a Mark, asks `differs` and then calls
 * `note`, so the ids and the text are hashed once. Waiting messages are taken out as a whole list
 * and put back one by one, or counted in place with `countTry`. `encode` and `decode` turn both
 * parts into JSON and back, leaving the dirty flag out.
 */
#include "features/chats/sync/merge_memory.h"

#include <algorithm>
#include <utility>

#include "core/crypto/crypto_bytes.h"

namespace lumex {

namespace {

// One stored pair: 16 bytes of key hash, then 16 of text digest, 32 in all.
constexpr qsizetype entryBytes = 2 * MergeMemory::digestBytes;
constexpr int formatVersion = 1;

// Each message merged is hashed twice: through OpenSSL, which uses the
// processor's SHA instructions where Qt's own hash does not.
QByteArray truncatedSha256(const QByteArray& bytes) {
  QByteArray digest = sha256Digest(bytes);
  digest.truncate(MergeMemory::digestBytes);
  return digest;
}

}  // namespace

QByteArray MergeMemory::_keyOf(const QString& chatId, const QString& messageId) {
  // The zero byte keeps the ids apart: without it, chat "ab" with message "c" and chat "a" with
  // message "bc" would share a key.
  return truncatedSha256(chatId.toUtf8() + '\0' + messageId.toUtf8());
}

QByteArray MergeMemory::_digestOf(const QString& text) { return truncatedSha256(text.toUtf8()); }

MergeMemory::Mark MergeMemory::markOf(const QString& chatId, const QString& messageId,
                                      const QString& serverText) {
  return Mark{_keyOf(chatId, messageId), _digestOf(serverText)};
}

std::optional<bool> MergeMemory::differs(const QString& chatId, const QString& messageId,
                                         const QString& serverText) const {
  return differs(markOf(chatId, messageId, serverText));
}

std::optional<bool> MergeMemory::differs(const Mark& mark) const {
  const auto seen = _digests.constFind(mark.key);
  // Unknown is kept apart from unchanged, so a caller can tell a message never noted, or since
  // forgotten, from one whose text is the same.
  if (seen == _digests.constEnd()) return std::nullopt;
  return *seen != mark.digest;
}

void MergeMemory::note(const QString& chatId, const QString& messageId, const QString& serverText) {
  note(markOf(chatId, messageId, serverText));
}

void MergeMemory::note(const Mark& mark) {
  auto it = _digests.find(mark.key);
  if (it != _digests.end()) {
    // The same text again leaves the flag alone, so a repeated sync causes no needless save.
    if (*it == mark.digest) return;
    *it = mark.digest;
  } else {
    // Only a new key can reach the bound; replacing a digest does not grow the table. At 200000
    // entries all are dropped and this one becomes the first.
    if (_digests.size() >= maxDigests) _digests.clear();
    _digests.insert(mark.key, mark.digest);
  }
  _dirty = true;
}

void MergeMemory::addPending(const QString& chatId, const Json& message) {
  // A message without an id counts as having an empty one, so a chat can hold just one such
  // message in the list.
  const QString id = textOr(message, "id", QString());
  const bool known = std::any_of(_pending.cbegin(), _pending.cend(), [&](const Pending& entry) {
    return entry.chatId == chatId && textOr(entry.message, "id", QString()) == id;
  });
  if (known || _pending.size() >= maxPending) return;
  _pending.append(Pending{chatId, message, 0});
  _dirty = true;
}

QList<MergeMemory::Pending> MergeMemory::takePending() {
  if (!_pending.isEmpty()) _dirty = true;
  // Leaves the list empty, so an entry that is not returned is forgotten.
  return std::exchange(_pending, {});
}

void MergeMemory::returnPending(const Pending& entry) {
  if (_pending.size() >= maxPending) return;
  // Keeps the entry's count of tries, where `addPending` would start at 0. No duplicate is looked
  // for here.
  _pending.append(entry);
  _dirty = true;
}

void MergeMemory::countTry(const QString& chatId, const QString& messageId, int maxAttempts) {
  for (qsizetype i = 0; i < _pending.size(); ++i) {
    Pending& entry = _pending[i];
    if (entry.chatId != chatId || textOr(entry.message, "id", QString()) != messageId) continue;
    entry.attempts += 1;
    // With `maxAttempts` 3, the third call removes the entry. `entry` refers into the list and is
    // not valid after the removal, so the loop must return without touching it again.
    if (entry.attempts >= maxAttempts) _pending.removeAt(i);
    _dirty = true;
    return;
  }
}

void MergeMemory::absorbOlder(const MergeMemory& older) {
  for (auto it = older._digests.cbegin(); it != older._digests.cend(); ++it) {
    if (_digests.size() >= maxDigests) break;
    // This memory's own digest wins, as it comes from the later merge. A full table stops the
    // copying rather than being cleared, which would lose the newer digests.
    if (!_digests.contains(it.key())) _digests.insert(it.key(), it.value());
  }
  for (const Pending& entry : older._pending) {
    const qsizetype before = _pending.size();
    addPending(entry.chatId, entry.message);
    // A grown list shows that the entry was really added; its count is then restored, so that
    // tries made before are not forgotten.
    if (_pending.size() > before) _pending.last().attempts = entry.attempts;
  }
}

QByteArray MergeMemory::encode() const {
  QByteArray packed;
  packed.reserve(_digests.size() * entryBytes);
  // Key and digest have fixed lengths and need no separators; `decode` relies on this order. The
  // hash gives no stable order, so equal memories may encode differently.
  for (auto it = _digests.cbegin(); it != _digests.cend(); ++it) packed.append(it.key()).append(it.value());
  Json pending = Json::array();
  for (const Pending& entry : _pending) {
    pending.push_back(
        Json{{"chatId", toJson(entry.chatId)}, {"message", entry.message}, {"attempts", entry.attempts}});
  }
  const Json root{
      {"v", formatVersion}, {"digests", packed.toBase64().toStdString()}, {"pending", std::move(pending)}};
  return dumpJsonBytes(root);
}

std::optional<MergeMemory> MergeMemory::decode(const QByteArray& bytes) {
  const std::optional<Json> root = parseJsonObject(bytes);
  if (!root || integerValue(*root, "v") != formatVersion) return std::nullopt;
  const Json* digests = member(*root, "digests");
  const Json* pending = member(*root, "pending");
  if (!digests || !digests->is_string() || !pending || !pending->is_array()) return std::nullopt;

  MergeMemory memory;
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(digests->get<std::string>()),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  // A length that is not a multiple of 32 would cut a pair in two, so the whole input is refused.
  if (!decoded || decoded.decoded.size() % entryBytes != 0) return std::nullopt;
  const qsizetype entries = std::min(decoded.decoded.size() / entryBytes, maxDigests);
  memory._digests.reserve(entries);
  for (qsizetype i = 0; i < entries; ++i) {
    const qsizetype at = i * entryBytes;
    memory._digests.insert(decoded.decoded.mid(at, digestBytes),
                           decoded.decoded.mid(at + digestBytes, digestBytes));
  }
  for (const Json& entry : *pending) {
    if (memory._pending.size() >= maxPending) break;
    const QString chatId = textOr(entry, "chatId", QString());
    const Json* message = member(entry, "message");
    const std::optional<qint64> attempts = integerValue(entry, "attempts");
    // Unlike damaged digests, a bad waiting entry is skipped alone and the rest are still read.
    if (chatId.isEmpty() || !message || !message->is_object() || !attempts || *attempts < 0) continue;
    // Capped at 1000 before narrowing, so a huge number in the input cannot overflow the int.
    memory._pending.append(Pending{chatId, *message, static_cast<int>(std::min<qint64>(*attempts, 1000))});
  }
  return memory;
}

}  // namespace lumex
