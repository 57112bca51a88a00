/*
 * Maps the counters of remembered chain keys to fixed-size buckets and handles the storage form of
 * each bucket. When a session changes, changedBuckets compares its old and new keys to find the
 * entries to rewrite, storageKey and text give the name and content of each, and list records the
 * owned buckets in the session entry. Loading goes the other way, through listedIn and then read.
 * Much of this depends on counters being visited in ascending order.
 */
#include "core/crypto/chain_key_buckets.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace lumex {

namespace {

// The member of a session entry that lists its buckets.
constexpr std::string_view kBucketList = "chainKeyBuckets";
const QString kBucketPrefix = QStringLiteral("e2ee_chain_keys_");
// Every session entry's key starts so; a bucket key names it after the bucket.
const QString kSessionPrefix = QStringLiteral("e2ee_session_");

// Borrows the key text instead of copying it, so the key set it came from must outlive it
// unchanged.
struct Remembered {
  qint64 counter;
  const QString* key;
};

std::vector<Remembered> entriesOf(const RememberedChainKeys& keys) {
  std::vector<Remembered> entries;
  entries.reserve(static_cast<std::size_t>(keys.size()));
  keys.forEach([&entries](qint64 counter, const QString& key) { entries.push_back({counter, &key}); });
  return entries;
}

void addOnce(QList<qint64>& buckets, qint64 bucket) {
  // Compares with the last bucket only, which removes all duplicates as long as counters arrive in
  // ascending order.
  if (buckets.isEmpty() || buckets.constLast() != bucket) buckets.append(bucket);
}

// Bucket numbers are written with an optional minus and decimal digits only.
std::optional<qint64> bucketNumber(QStringView text) {
  const QStringView digits = text.startsWith(u'-') ? text.sliced(1) : text;
  // The outermost buckets, -2^57 and 2^57 - 1, have 18 digits, so longer text names none, and 18
  // digits cannot overflow the conversion.
  if (digits.isEmpty() || digits.size() > 18) return std::nullopt;
  for (QChar c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
  }
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  if (!ok || !ChainKeyBuckets::isBucket(value)) return std::nullopt;
  return value;
}

}  // namespace

qint64 ChainKeyBuckets::bucketOf(qint64 counter) {
  const qint64 quotient = counter / span;
  // Division rounds toward zero, so a negative remainder needs one step down: -1 gives quotient 0
  // and bucket -1, while -64 divides evenly and is also in bucket -1.
  return (counter % span < 0) ? quotient - 1 : quotient;
}

bool ChainKeyBuckets::isBucket(qint64 bucket) {
  return bucket >= bucketOf(std::numeric_limits<qint64>::min()) &&
         bucket <= bucketOf(std::numeric_limits<qint64>::max());
}

QString ChainKeyBuckets::storageKey(const QString& sessionKey, qint64 bucket) {
  return kBucketPrefix + QString::number(bucket) + u'_' + sessionKey;
}

std::optional<std::pair<QString, qint64>> ChainKeyBuckets::parseStorageKey(const QString& key) {
  if (!key.startsWith(kBucketPrefix)) return std::nullopt;
  // The number holds no underscore, so the first one ends it; later ones belong to the session
  // key. "e2ee_chain_keys_-2_e2ee_session_x" gives "e2ee_session_x" and -2.
  const qsizetype end = key.indexOf(u'_', kBucketPrefix.size());
  if (end < 0) return std::nullopt;
  const auto bucket = bucketNumber(QStringView(key).sliced(kBucketPrefix.size(), end - kBucketPrefix.size()));
  const QString sessionKey = key.sliced(end + 1);
  if (!bucket || !sessionKey.startsWith(kSessionPrefix)) return std::nullopt;
  return std::pair(sessionKey, *bucket);
}

QList<qint64> ChainKeyBuckets::bucketsOf(const RememberedChainKeys& keys) {
  QList<qint64> buckets;
  keys.forEach([&buckets](qint64 counter, const QString&) { addOnce(buckets, bucketOf(counter)); });
  return buckets;
}

QList<qint64> ChainKeyBuckets::changedBuckets(const RememberedChainKeys& before,
                                              const RememberedChainKeys& after) {
  const std::vector<Remembered> old = entriesOf(before);
  const std::vector<Remembered> now = entriesOf(after);
  // Both ascending: one merge walk. Keys carried over from the earlier state
  // share their text, so most compare by address.
  QList<qint64> changed;
  // The walk meets counters in ascending order, so buckets come sorted.
  auto mark = [&changed](qint64 counter) { addOnce(changed, bucketOf(counter)); };
  std::size_t i = 0;
  std::size_t j = 0;
  // A counter on one side only marks its bucket. From {5, 70} to {70, 130} with the key at 70
  // unchanged, 5 marks bucket 0 and 130 marks bucket 2.
  while (i < old.size() || j < now.size()) {
    if (j == now.size() || (i < old.size() && old[i].counter < now[j].counter)) {
      mark(old[i++].counter);
    } else if (i == old.size() || now[j].counter < old[i].counter) {
      mark(now[j++].counter);
    } else {
      const QString& a = *old[i].key;
      const QString& b = *now[j].key;
      // Different addresses prove nothing, since equal text can live in two buffers, so the text
      // itself then decides.
      if (a.constData() != b.constData() && a != b) mark(now[j].counter);
      ++i;
      ++j;
    }
  }
  return changed;
}

void ChainKeyBuckets::list(const QList<qint64>& buckets, Json* sessionEntry) {
  // No member is written for an empty list; listedIn reads a missing member as no buckets.
  if (buckets.isEmpty()) return;
  Json list = Json::array();
  for (qint64 bucket : buckets) list.push_back(bucket);
  (*sessionEntry)[std::string(kBucketList)] = std::move(list);
}

QList<qint64> ChainKeyBuckets::listedIn(const Json& sessionEntry) {
  QList<qint64> buckets;
  const Json* list = member(sessionEntry, kBucketList);
  if (!list || !list->is_array()) return buckets;
  // Written ascending: the newest are the last.
  const std::size_t count = std::min(list->size(), static_cast<std::size_t>(RememberedChainKeys::maxEntries));
  // Starts at the tail, so an overlong list loses its oldest buckets and not its newest.
  for (std::size_t i = list->size() - count; i < list->size(); ++i) {
    const auto bucket = integerValue((*list)[i]);
    if (bucket && isBucket(*bucket)) buckets.append(*bucket);
  }
  // The list comes from storage, so order and uniqueness are established here and not assumed.
  std::sort(buckets.begin(), buckets.end());
  buckets.erase(std::unique(buckets.begin(), buckets.end()), buckets.end());
  return buckets;
}

QString ChainKeyBuckets::text(const RememberedChainKeys& keys, qint64 bucket) {
  const qint64 first = bucket * span;
  // Adding span - 1 in one step keeps the top bucket in range: its last counter is exactly the
  // largest qint64.
  return keys.jsonText(first, first + (span - 1));
}

bool ChainKeyBuckets::read(const QString& text, qint64 bucket, RememberedChainKeys* into) {
  // Must come before the multiplication below, which would overflow for a number outside the
  // bucket range. On either false return `into` is untouched.
  if (!isBucket(bucket)) return false;
  const auto json = parseJsonObject(text.toUtf8());
  if (!json) return false;
  const qint64 first = bucket * span;
  into->insertJsonMembers(*json, first, first + (span - 1));
  return true;
}

}  // namespace lumex
