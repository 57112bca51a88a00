#pragma once
// How a session's remembered chain keys are kept in secure storage: split by
// counter into buckets of `span` consecutive counters, each bucket an entry of
// its own beside the session's entry. A message then rewrites the buckets it
// changed (the newest, and the oldest when the bound drops a key) instead of
// every remembered key; the session entry lists the buckets it owns, and all
// of them are written in one batch with it.

#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "core/crypto/remembered_chain_keys.h"

namespace lumex {

class ChainKeyBuckets {
 public:
  static constexpr qint64 span = 64;

  // The bucket of a counter (rounded down, also for negative counters).
  static qint64 bucketOf(qint64 counter);
  // Whether some counter falls into the bucket.
  static bool isBucket(qint64 bucket);
  // The storage key of one bucket of the session stored under `sessionKey`.
  static QString storageKey(const QString& sessionKey, qint64 bucket);
  // The session key and bucket of a bucket's storage key; none for any other key.
  static std::optional<std::pair<QString, qint64>> parseStorageKey(const QString& key);

  // The buckets that hold entries, ascending.
  static QList<qint64> bucketsOf(const RememberedChainKeys& keys);
  // The buckets whose entries differ between the two, ascending.
  static QList<qint64> changedBuckets(const RememberedChainKeys& before, const RememberedChainKeys& after);

  // Lists the buckets in a session entry (nothing when there are none).
  static void list(const QList<qint64>& buckets, Json* sessionEntry);
  // The buckets a session entry lists, ascending, at most as many as there
  // can be remembered keys; values that name no bucket are passed over.
  static QList<qint64> listedIn(const Json& sessionEntry);

  // The stored text of one bucket: "{}" when it holds nothing.
  static QString text(const RememberedChainKeys& keys, qint64 bucket);
  // Adds the entries of a stored bucket text that belong to the bucket; false
  // when the text is not a JSON object or there is no such bucket.
  static bool read(const QString& text, qint64 bucket, RememberedChainKeys* into);
};

}  // namespace lumex
