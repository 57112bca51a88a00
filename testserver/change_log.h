#pragma once
// The data folder's log of changes: each request's changes are appended as
// one record before it is answered, so a killed server has every answered
// change on file; a thread folds the records into the database, and a start
// replays the ones it had not folded yet.
//
// A record: "LXC1", the payload's size (u32), the record's sequence number
// (u64), an FNV-1a checksum of both (u64), then the payload: changes, each a
// kind (u8), a number (i64) and four fields (u32 size + bytes). Little-endian.

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace lumex::testserver {

// One row-level change of the database.
struct StoredChange {
  enum Kind : quint8 {
    putRecord = 1,  // table, key, data
    removeRecord,   // table, key
    addMessage,     // chat id, message id, data; number: its position in the chat
    updateMessage,  // chat id, message id, data
    addSyncItem,    // user id, createdAt, kind, payload; number: its position in the log
    wipe,           // everything goes
  };
  Kind kind = putRecord;
  qint64 number = 0;
  std::array<QByteArray, 4> fields;
};

// A request's changes, encoded as they are written.
class ChangeBatch {
 public:
  void putRecord(QByteArrayView table, QByteArrayView key, QByteArrayView data) {
    add(StoredChange::putRecord, 0, table, key, data);
  }
  void removeRecord(QByteArrayView table, QByteArrayView key) {
    add(StoredChange::removeRecord, 0, table, key);
  }
  void addMessage(QByteArrayView chatId, QByteArrayView id, qint64 position, QByteArrayView data) {
    add(StoredChange::addMessage, position, chatId, id, data);
  }
  void updateMessage(QByteArrayView chatId, QByteArrayView id, QByteArrayView data) {
    add(StoredChange::updateMessage, 0, chatId, id, data);
  }
  void addSyncItem(QByteArrayView userId, qint64 position, QByteArrayView createdAt, QByteArrayView kind,
                   QByteArrayView payload) {
    add(StoredChange::addSyncItem, position, userId, createdAt, kind, payload);
  }
  void wipe() { add(StoredChange::wipe, 0); }

  bool empty() const { return _payload.isEmpty(); }
  const QByteArray& payload() const { return _payload; }
  QByteArray take() { return std::move(_payload); }

 private:
  void add(StoredChange::Kind kind, qint64 number, QByteArrayView a = {}, QByteArrayView b = {},
           QByteArrayView c = {}, QByteArrayView d = {});
  QByteArray _payload;
};

namespace change_log {

// The largest payload a record may have (a whole store written at once).
constexpr qint64 kMaxPayloadBytes = qint64(1) << 30;

// The record that carries `payload` as number `seq`.
QByteArray record(quint64 seq, QByteArrayView payload);

struct ReadResult {
  qsizetype consumed = 0;  // bytes of the whole records read
  bool damaged = false;    // stopped at bytes that are no record (not merely cut short)
};
// Calls `each` for the records at the start of `bytes`, in order, until the
// end, a record cut short (a write a kill interrupted), a damaged one, or
// `each` answering false.
ReadResult readRecords(QByteArrayView bytes,
                       const std::function<bool(quint64 seq, QByteArrayView payload)>& each);
// The changes of a payload; none when it is malformed.
std::optional<std::vector<StoredChange>> readChanges(QByteArrayView payload);

}  // namespace change_log
}  // namespace lumex::testserver
