/*
 * Keeps sender-key records as JSON text under storage keys built from the local user id, the chat
 * id and, for received chains, the sender and distribution id. New own chains from ensureOwn and
 * rotateOwn both come from _newOwn, which picks the distribution id and writes it before the
 * record. Received chains pass through the shared memory, so writes and wipes must go through this
 * class for later loads to see them.
 */
#include "core/crypto/sender_key_store.h"

#include <limits>

#include "base/json/json.h"
#include "core/crypto/crypto_bytes.h"

namespace lumex {

namespace {

// These texts are part of the names of stored entries; changing one would leave existing entries
// unfound.
const QString ownPrefix = QStringLiteral("sender_own_key_");
const QString receivedPrefix = QStringLiteral("sender_recv_key_");
// Deliberately not under the own-key prefix, so wiping the records keeps it.
const QString lastDistributionPrefix = QStringLiteral("sender_own_last_distribution_");

constexpr qsizetype chainKeySize = 32;

}  // namespace

std::shared_ptr<ReceivedSenderKeyMemory> ReceivedSenderKeyMemory::processWide() {
  static const auto memory = std::make_shared<ReceivedSenderKeyMemory>();
  return memory;
}

// Three answers are possible: a null pointer for a key not looked up yet, a pointer to an empty
// optional for one known to hold nothing, and a pointer to a record. The pointer leads into the
// hash, so copy the value before the next put or removal.
const std::optional<ReceivedSenderKeyRecord>* ReceivedSenderKeyMemory::find(const QString& key) const {
  const auto it = _records.constFind(key);
  return it == _records.cend() ? nullptr : &it.value();
}

void ReceivedSenderKeyMemory::put(const QString& key, std::optional<ReceivedSenderKeyRecord> record) {
  _records.insert(key, std::move(record));
}

void ReceivedSenderKeyMemory::removeWithPrefix(const QString& prefix) {
  _records.removeIf([&](const auto& entry) { return entry.key().startsWith(prefix); });
}

// A null memory falls back to the process-wide one. The storage is held by reference and must
// outlive the store.
SenderKeyStore::SenderKeyStore(SecureStorage& storage, std::shared_ptr<ReceivedSenderKeyMemory> memory)
    : _storage(storage), _memory(memory ? std::move(memory) : ReceivedSenderKeyMemory::processWide()) {}

QString SenderKeyStore::ownKey(const QString& localUserId, const QString& chatId) {
  return ownPrefix + localUserId + u'_' + chatId;
}

// The local user id comes right after the prefix so that clearAllForUser can match on it. User u1,
// chat c1, sender u2, device d2 and id 3 give "sender_recv_key_u1_c1_u2_d2_3".
QString SenderKeyStore::receivedKey(const QString& localUserId, const QString& chatId,
                                    const QString& senderUserId, const QString& senderDeviceId,
                                    qint64 distributionId) {
  return receivedPrefix + localUserId + u'_' + chatId + u'_' + senderUserId + u'_' + senderDeviceId + u'_' +
         QString::number(distributionId);
}

QString SenderKeyStore::lastDistributionIdKey(const QString& localUserId, const QString& chatId) {
  return lastDistributionPrefix + localUserId + u'_' + chatId;
}

QCoro::Task<std::optional<OwnSenderKeyRecord>> SenderKeyStore::loadOwn(QString chatId, QString localUserId) {
  const auto stored = _storage.read(ownKey(localUserId, chatId));
  if (!stored) co_return std::nullopt;
  const auto json = parseJsonText(*stored);
  co_return json ? OwnSenderKeyRecord::fromJson(*json) : std::nullopt;
}

QCoro::Task<> SenderKeyStore::saveOwn(OwnSenderKeyRecord record, QString localUserId) {
  _storage.write(ownKey(localUserId, record.chatId), dumpJsonText(record.toJson()));
  co_return;
}

// A missing, unreadable or non-positive entry counts as 0, which makes 1 the first id given out.
qint64 SenderKeyStore::_lastDistributionId(const QString& localUserId, const QString& chatId) {
  const auto stored = _storage.read(lastDistributionIdKey(localUserId, chatId));
  const auto value = stored ? parseWholeNumber(stored->trimmed()) : std::nullopt;
  return value && *value > 0 ? *value : 0;
}

OwnSenderKeyRecord SenderKeyStore::_newOwn(const QString& chatId, const QString& localUserId,
                                           qint64 usedDistributionId) {
  // Takes the higher of the caller's id and the stored one: with 4 passed in and 6 stored, the new
  // chain gets 7. The stored id matters after a wipe, when ensureOwn can only pass 0.
  const qint64 used = std::max(usedDistributionId, _lastDistributionId(localUserId, chatId));
  // Adding 1 to the largest qint64 would be undefined behaviour, so this must be checked before
  // the id is computed.
  if (used >= std::numeric_limits<qint64>::max())
    throw std::overflow_error("sender key distribution ids exhausted");
  QByteArray chainKey = secureRandomBytes(chainKeySize);
  OwnSenderKeyRecord record{chatId, used + 1, b64Encode(chainKey), 0, {}};
  // Clears the raw key bytes once encoded; the base64 copy in the record lives on.
  wipeBytes(chainKey);
  // The id is marked used before any record holds it, so a failure between
  // the two writes can only skip an id, never hand one out twice.
  _storage.write(lastDistributionIdKey(localUserId, chatId), QString::number(record.distributionId));
  // There is one own record per user and chat, so this replaces the previous chain.
  _storage.write(ownKey(localUserId, chatId), dumpJsonText(record.toJson()));
  return record;
}

QCoro::Task<OwnSenderKeyRecord> SenderKeyStore::ensureOwn(QString chatId, QString localUserId) {
  auto loaded = co_await loadOwn(chatId, localUserId);
  if (loaded) co_return std::move(*loaded);
  // Reached for an unreadable record as well as a missing one. No earlier id is known from the
  // record then, so only the stored highest id prevents reuse.
  co_return _newOwn(chatId, localUserId, 0);
}

QCoro::Task<OwnSenderKeyRecord> SenderKeyStore::rotateOwn(OwnSenderKeyRecord record, QString localUserId) {
  // The record's own id is passed along, so the new id is higher even if the stored highest id is
  // missing or behind.
  co_return _newOwn(record.chatId, localUserId, record.distributionId);
}

QCoro::Task<std::optional<ReceivedSenderKeyRecord>> SenderKeyStore::loadReceived(QString chatId,
                                                                                 qint64 distributionId,
                                                                                 QString senderDeviceId,
                                                                                 QString senderUserId,
                                                                                 QString localUserId) {
  const QString key = receivedKey(localUserId, chatId, senderUserId, senderDeviceId, distributionId);
  if (const auto* known = _memory->find(key)) co_return *known;
  const auto stored = _storage.read(key);
  const auto json = stored ? parseJsonText(*stored) : std::nullopt;
  auto record = json ? ReceivedSenderKeyRecord::fromJson(*json) : std::nullopt;
  // An empty result is remembered too, whether the entry was missing or unreadable. Later loads
  // then answer none without reading storage, until saveReceived replaces the mark or
  // clearAllForUser drops it.
  _memory->put(key, record);
  co_return record;
}

QCoro::Task<> SenderKeyStore::saveReceived(ReceivedSenderKeyRecord record, QString localUserId) {
  const QString key = receivedKey(localUserId, record.chatId, record.senderUserId, record.senderDeviceId,
                                  record.distributionId);
  // Storage first: a failed write must not leave the memory ahead of it.
  _storage.write(key, dumpJsonText(record.toJson()));
  // Also overwrites a "holds nothing" mark left by an earlier load. The record may be moved from
  // only here, after its key and JSON have been made.
  _memory->put(key, std::move(record));
  co_return;
}

QCoro::Task<int> SenderKeyStore::clearAllForUser(QString localUserId) {
  const QString own = ownPrefix + localUserId + u'_';
  const QString received = receivedPrefix + localUserId + u'_';
  // The memory follows storage, or a wiped chain would still answer loads;
  // dropping it first keeps it in step even when a removal below fails.
  _memory->removeWithPrefix(received);
  int deleted = 0;
  // The loop walks this local copy of the entries, so removing from storage does not disturb the
  // iteration.
  const auto all = _storage.readAll();
  for (auto it = all.cbegin(); it != all.cend(); ++it) {
    if (!it.key().startsWith(own) && !it.key().startsWith(received)) continue;
    _storage.remove(it.key());
    ++deleted;
  }
  co_return deleted;
}

}  // namespace lumex
