#pragma once
// Own and received sender-key records in secure storage.
//
// Own chains are read from storage on every load. Received chains are read
// at most once per process: a memory shared by every store over the same
// storage answers later loads, also for records that are missing.
//
// A new own chain never reuses a distribution id this device gave out
// before: the highest id used per chat is kept under its own key, which
// survives the wipe of the records themselves. Peers keep a received chain
// per distribution id and never replace one, so a reused id would leave them
// reading the new chain with the old key.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QString>
#include <memory>
#include <optional>

#include "core/crypto/own_sender_key_record.h"
#include "core/crypto/received_sender_key_record.h"
#include "platform/secure_storage.h"

namespace lumex {

// Received records by storage key; none marks a key known to hold nothing.
class ReceivedSenderKeyMemory {
 public:
  // The memory of the app's one secure storage, for the life of the process.
  static std::shared_ptr<ReceivedSenderKeyMemory> processWide();

  const std::optional<ReceivedSenderKeyRecord>* find(const QString& key) const;
  void put(const QString& key, std::optional<ReceivedSenderKeyRecord> record);
  void removeWithPrefix(const QString& prefix);

 private:
  QHash<QString, std::optional<ReceivedSenderKeyRecord>> _records;
};

class SenderKeyStore {
 public:
  // Stores over the same storage must share one memory; tests that keep
  // several devices' storages in one process give each its own.
  explicit SenderKeyStore(SecureStorage& storage, std::shared_ptr<ReceivedSenderKeyMemory> memory =
                                                      ReceivedSenderKeyMemory::processWide());

  // None for a missing or unreadable record.
  QCoro::Task<std::optional<OwnSenderKeyRecord>> loadOwn(QString chatId, QString localUserId);
  QCoro::Task<> saveOwn(OwnSenderKeyRecord record, QString localUserId);
  // The stored chain, or a new saved one at counter 0 with a fresh random key
  // and a distribution id above any this device used in the chat.
  QCoro::Task<OwnSenderKeyRecord> ensureOwn(QString chatId, QString localUserId);
  // A new saved chain for the record's chat with a higher distribution id,
  // a fresh key, counter 0 and nobody distributed to.
  QCoro::Task<OwnSenderKeyRecord> rotateOwn(OwnSenderKeyRecord record, QString localUserId);

  QCoro::Task<std::optional<ReceivedSenderKeyRecord>> loadReceived(QString chatId, qint64 distributionId,
                                                                   QString senderDeviceId,
                                                                   QString senderUserId, QString localUserId);
  QCoro::Task<> saveReceived(ReceivedSenderKeyRecord record, QString localUserId);

  // Deletes every own and received record of the user (matched by key
  // prefix) and returns how many. The highest distribution ids used stay.
  QCoro::Task<int> clearAllForUser(QString localUserId);

  static QString ownKey(const QString& localUserId, const QString& chatId);
  static QString receivedKey(const QString& localUserId, const QString& chatId, const QString& senderUserId,
                             const QString& senderDeviceId, qint64 distributionId);
  static QString lastDistributionIdKey(const QString& localUserId, const QString& chatId);

 private:
  OwnSenderKeyRecord _newOwn(const QString& chatId, const QString& localUserId, qint64 usedDistributionId);
  qint64 _lastDistributionId(const QString& localUserId, const QString& chatId);

  SecureStorage& _storage;
  std::shared_ptr<ReceivedSenderKeyMemory> _memory;
};

}  // namespace lumex
