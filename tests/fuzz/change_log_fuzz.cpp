// The test server's log of changes is read back at start from whatever a
// kill or a damaged disk left: records are read or refused, never crash,
// and what was read writes back to the same bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "testserver/change_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex::testserver;
  const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  qsizetype at = 0;
  const auto read = change_log::readRecords(input, [&](quint64 seq, QByteArrayView payload) {
    const auto changes = change_log::readChanges(payload);
    if (!changes) return true;
    ChangeBatch batch;
    for (const StoredChange& change : *changes) {
      const auto& f = change.fields;
      switch (change.kind) {
        case StoredChange::putRecord:
          batch.putRecord(f[0], f[1], f[2]);
          break;
        case StoredChange::removeRecord:
          batch.removeRecord(f[0], f[1]);
          break;
        case StoredChange::addMessage:
          batch.addMessage(f[0], f[1], change.number, f[2]);
          break;
        case StoredChange::updateMessage:
          batch.updateMessage(f[0], f[1], f[2]);
          break;
        case StoredChange::addSyncItem:
          batch.addSyncItem(f[0], change.number, f[1], f[2], f[3]);
          break;
        case StoredChange::wipe:
          batch.wipe();
          break;
      }
    }
    // Unused fields of a change may hold bytes; the kinds that use all of
    // theirs write back to the same payload.
    const bool allUsed = std::all_of(changes->begin(), changes->end(), [](const StoredChange& c) {
      return c.kind == StoredChange::addSyncItem ||
             (c.fields[3].isEmpty() && (c.kind != StoredChange::removeRecord || c.fields[2].isEmpty()) &&
              (c.kind != StoredChange::wipe ||
               (c.fields[0].isEmpty() && c.fields[1].isEmpty() && c.fields[2].isEmpty() && c.number == 0)) &&
              (c.kind == StoredChange::addMessage || c.number == 0));
    });
    if (allUsed && batch.payload() != payload) std::abort();
    // A record read writes back to its own bytes.
    const QByteArray again = change_log::record(seq, payload);
    if (input.sliced(at).first(std::min(input.size() - at, again.size())) != again) std::abort();
    at += again.size();
    return true;
  });
  if (read.consumed != at || read.consumed > input.size()) std::abort();
  return 0;
}
