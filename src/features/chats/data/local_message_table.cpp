#include "features/chats/data/local_message_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace lumex {

namespace {

// Rows per chunk. The first change after a snapshot for the writer copies
// the chunk it touches on the UI thread: 4096 rows took milliseconds there.
constexpr qint64 kChunk = 256;
// Removed rows a table keeps before it is compacted (and only while they
// outnumber the live ones).
constexpr qint64 kCompactAfterRemoved = 4096;

QString text(QByteArrayView utf8) { return QString::fromUtf8(utf8); }

// Shared by every table: a table loaded again from its file must not hand
// out a number that a reader saw for the rows it held before.
std::atomic<quint64> lastRevision{0};

quint64 nextRevision() { return lastRevision.fetch_add(1, std::memory_order_relaxed) + 1; }

bool same(QByteArrayView a, QByteArrayView b) {
  return a.size() == b.size() && (a.isEmpty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

void insertSorted(std::vector<LocalMessageTable::TimeKey>& keys, LocalMessageTable::TimeKey key) {
  keys.insert(std::lower_bound(keys.begin(), keys.end(), key), key);
}

void eraseSorted(std::vector<LocalMessageTable::TimeKey>& keys, LocalMessageTable::TimeKey key) {
  auto it = std::lower_bound(keys.begin(), keys.end(), key);
  if (it != keys.end() && *it == key) keys.erase(it);
}

}  // namespace

LocalMessageRecord LocalMessageRow::toRecord() const {
  const auto index = searchIndex();
  return LocalMessageRecord{text(id()),      text(chatId),
                            text(senderId),  text(ciphertext()),
                            createdAtMillis, isDeletedForMe,
                            isDeletedForAll, index ? std::optional<QString>(text(*index)) : std::nullopt};
}

size_t LocalMessageTable::idHash(QByteArrayView id) { return qHash(id, 0); }

const LocalMessageRow& LocalMessageTable::at(qint64 position) const {
  return *_rows.at(position / kChunk).at(position % kChunk);
}

QByteArray LocalMessageTable::shared(QByteArrayView value) {
  // A probe over the caller's bytes: no copy unless the text is new.
  const QByteArray probe = QByteArray::fromRawData(value.data(), value.size());
  const auto found = _sharedTexts.constFind(probe);
  if (found != _sharedTexts.constEnd()) return *found;
  QByteArray copy(value.data(), value.size());
  _sharedTexts.insert(copy);
  return copy;
}

LocalMessageRow LocalMessageTable::rowOf(const LocalMessageRecord& record) {
  LocalMessageRow row;
  const QByteArray id = record.id.toUtf8();
  const QByteArray ciphertext = record.ciphertext.toUtf8();
  const QByteArray searchIndex = record.searchIndex ? record.searchIndex->toUtf8() : QByteArray();
  row.texts.reserve(id.size() + ciphertext.size() + searchIndex.size());
  row.texts.append(id).append(ciphertext).append(searchIndex);
  row.idSize = static_cast<quint32>(id.size());
  row.ciphertextSize = static_cast<quint32>(ciphertext.size());
  row.hasSearchIndexValue = record.searchIndex.has_value();
  row.chatId = shared(record.chatId.toUtf8());
  row.senderId = shared(record.senderId.toUtf8());
  row.createdAtMillis = record.createdAtMillis;
  row.isDeletedForMe = record.isDeletedForMe;
  row.isDeletedForAll = record.isDeletedForAll;
  return row;
}

void LocalMessageTable::appendLoaded(LocalMessageRow row) {
  if (_used % kChunk == 0) {
    _rows.append(QList<std::optional<LocalMessageRow>>());
    _rows.last().reserve(kChunk);
  }
  ++_used;
  ++_live;
  _rows.last().append(std::move(row));
}

void LocalMessageTable::append(const LocalMessageRecord& record) {
  appendLoaded(rowOf(record));
  indexRow(_used - 1, at(_used - 1));
}

void LocalMessageTable::buildIndexes() {
  _byId.clear();
  _byChat.clear();
  _firstUnindexed.clear();
  // Room to grow: rehashing every id at once would stall the UI thread for
  // milliseconds in the middle of a sync.
  _byId.reserve(static_cast<size_t>(_live) * 2);
  const char* lastChatData = nullptr;
  ChatIndex* lastChat = nullptr;
  qint64 position = 0;
  for (const auto& chunk : std::as_const(_rows)) {
    for (const auto& slot : chunk) {
      const qint64 here = position++;
      if (!slot) continue;
      _byId.emplace(idHash(slot->id()), here);
      // Rows of one chat share one id text, and runs of one chat are common.
      if (slot->chatId.constData() != lastChatData || !lastChat) {
        lastChat = &_byChat[slot->chatId];
        lastChatData = slot->chatId.constData();
      }
      lastChat->byTime.push_back({slot->createdAtMillis, here});
      if (slot->isIndexable() && slot->lacksSearchEntry()) {
        lastChat->unindexed.push_back({slot->createdAtMillis, here});
        if (lastChat->firstUnindexed < 0) lastChat->firstUnindexed = here;
      }
    }
  }
  for (auto it = _byChat.begin(); it != _byChat.end(); ++it) {
    it->revision = nextRevision();
    std::sort(it->byTime.begin(), it->byTime.end());
    std::sort(it->unindexed.begin(), it->unindexed.end());
    if (it->firstUnindexed >= 0) _firstUnindexed.insert({it->firstUnindexed, it.key()});
  }
}

void LocalMessageTable::setFirstUnindexed(const QByteArray& chatId, ChatIndex& chat, qint64 first) {
  if (chat.firstUnindexed == first) return;
  if (chat.firstUnindexed >= 0) _firstUnindexed.erase({chat.firstUnindexed, chatId});
  chat.firstUnindexed = first;
  if (first >= 0) _firstUnindexed.insert({first, chatId});
}

void LocalMessageTable::indexRow(qint64 position, const LocalMessageRow& row) {
  _byId.emplace(idHash(row.id()), position);
  ChatIndex& chat = _byChat[row.chatId];
  chat.revision = nextRevision();
  insertSorted(chat.byTime, {row.createdAtMillis, position});
  if (row.isIndexable() && row.lacksSearchEntry()) {
    insertSorted(chat.unindexed, {row.createdAtMillis, position});
    if (chat.firstUnindexed < 0 || position < chat.firstUnindexed)
      setFirstUnindexed(row.chatId, chat, position);
  }
}

void LocalMessageTable::unindexRow(qint64 position, const LocalMessageRow& row) {
  auto range = _byId.equal_range(idHash(row.id()));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == position) {
      _byId.erase(it);
      break;
    }
  }
  auto found = _byChat.find(row.chatId);
  if (found == _byChat.end()) return;
  ChatIndex& chat = *found;
  chat.revision = nextRevision();
  eraseSorted(chat.byTime, {row.createdAtMillis, position});
  if (row.isIndexable() && row.lacksSearchEntry()) {
    eraseSorted(chat.unindexed, {row.createdAtMillis, position});
    if (position == chat.firstUnindexed) {
      qint64 first = -1;
      for (const auto& key : chat.unindexed) {
        if (first < 0 || key.second < first) first = key.second;
      }
      setFirstUnindexed(row.chatId, chat, first);
    }
  }
  if (chat.byTime.empty()) {
    setFirstUnindexed(row.chatId, chat, -1);
    _byChat.erase(found);
  }
}

void LocalMessageTable::removeAt(qint64 position) {
  auto& slot = _rows[position / kChunk][position % kChunk];
  unindexRow(position, *slot);
  slot.reset();
  --_live;
}

std::optional<qint64> LocalMessageTable::firstPosition(QByteArrayView chatId,
                                                       QByteArrayView messageId) const {
  std::optional<qint64> first;
  auto range = _byId.equal_range(idHash(messageId));
  for (auto it = range.first; it != range.second; ++it) {
    const LocalMessageRow& row = at(it->second);
    if (same(row.id(), messageId) && same(row.chatId, chatId) && (!first || it->second < *first))
      first = it->second;
  }
  return first;
}

bool LocalMessageTable::removeById(const QString& messageId) {
  const QByteArray id = messageId.toUtf8();
  std::vector<qint64> positions;
  auto range = _byId.equal_range(idHash(id));
  for (auto it = range.first; it != range.second; ++it) {
    if (same(at(it->second).id(), id)) positions.push_back(it->second);
  }
  for (qint64 position : positions) removeAt(position);
  compactIfSparse();
  return !positions.empty();
}

std::optional<LocalMessageRecord> LocalMessageTable::find(const QString& chatId,
                                                          const QString& messageId) const {
  const auto position = firstPosition(chatId.toUtf8(), messageId.toUtf8());
  if (!position) return std::nullopt;
  return at(*position).toRecord();
}

bool LocalMessageTable::replace(const QString& chatId, const QString& messageId,
                                const LocalMessageRecord& record) {
  const auto position = firstPosition(chatId.toUtf8(), messageId.toUtf8());
  if (!position) return false;
  LocalMessageRow row = rowOf(record);
  auto& slot = _rows[*position / kChunk][*position % kChunk];
  unindexRow(*position, *slot);
  indexRow(*position, row);
  slot = std::move(row);
  return true;
}

qsizetype LocalMessageTable::removeChat(const QString& chatId) {
  auto found = _byChat.constFind(chatId.toUtf8());
  if (found == _byChat.constEnd()) return 0;
  std::vector<qint64> positions;
  positions.reserve(found->byTime.size());
  for (const auto& key : found->byTime) positions.push_back(key.second);
  for (qint64 position : positions) removeAt(position);
  compactIfSparse();
  return static_cast<qsizetype>(positions.size());
}

QSet<QString> LocalMessageTable::chatIds() const {
  QSet<QString> ids;
  ids.reserve(_byChat.size());
  for (auto it = _byChat.constBegin(); it != _byChat.constEnd(); ++it) ids.insert(text(it.key()));
  return ids;
}

QList<LocalMessageRecord> LocalMessageTable::collect(const std::vector<qint64>& positions) const {
  QList<LocalMessageRecord> out;
  out.reserve(static_cast<qsizetype>(positions.size()));
  for (qint64 position : positions) out.append(at(position).toRecord());
  return out;
}

QList<LocalMessageRecord> LocalMessageTable::listChat(const QString& chatId) const {
  auto found = _byChat.constFind(chatId.toUtf8());
  if (found == _byChat.constEnd()) return {};
  std::vector<qint64> positions;
  positions.reserve(found->byTime.size());
  for (const auto& key : found->byTime) positions.push_back(key.second);
  return collect(positions);
}

QList<LocalMessageRecord> LocalMessageTable::listByIds(const QString& chatId,
                                                       const QStringList& messageIds) const {
  const QByteArray chat = chatId.toUtf8();
  std::vector<TimeKey> keys;
  QSet<qint64> seen;
  for (const QString& messageId : messageIds) {
    const QByteArray id = messageId.toUtf8();
    auto range = _byId.equal_range(idHash(id));
    for (auto it = range.first; it != range.second; ++it) {
      const LocalMessageRow& row = at(it->second);
      if (same(row.id(), id) && same(row.chatId, chat) && !seen.contains(it->second)) {
        seen.insert(it->second);
        keys.push_back({row.createdAtMillis, it->second});
      }
    }
  }
  std::sort(keys.begin(), keys.end());
  std::vector<qint64> positions;
  positions.reserve(keys.size());
  for (const auto& key : keys) positions.push_back(key.second);
  return collect(positions);
}

QList<LocalMessageRecord> LocalMessageTable::listNewest(const QString& chatId, qsizetype limit,
                                                        std::optional<qint64> beforeMillis) const {
  auto found = _byChat.constFind(chatId.toUtf8());
  if (found == _byChat.constEnd() || limit <= 0) return {};
  const auto& byTime = found->byTime;
  auto end = beforeMillis ? std::lower_bound(byTime.begin(), byTime.end(),
                                             TimeKey{*beforeMillis, std::numeric_limits<qint64>::min()})
                          : byTime.end();
  const auto count = std::min<qsizetype>(limit, end - byTime.begin());
  std::vector<qint64> positions;
  positions.reserve(static_cast<size_t>(count));
  for (auto it = end - count; it != end; ++it) positions.push_back(it->second);
  return collect(positions);
}

QList<LocalMessageRecord> LocalMessageTable::listAfter(const QString& chatId, qint64 afterMillis) const {
  auto found = _byChat.constFind(chatId.toUtf8());
  if (found == _byChat.constEnd()) return {};
  const auto& byTime = found->byTime;
  auto from = std::upper_bound(byTime.begin(), byTime.end(),
                               TimeKey{afterMillis, std::numeric_limits<qint64>::max()});
  std::vector<qint64> positions;
  positions.reserve(static_cast<size_t>(byTime.end() - from));
  for (auto it = from; it != byTime.end(); ++it) positions.push_back(it->second);
  return collect(positions);
}

namespace {

QList<QByteArray> excludedSendersOf(const LocalRowFilter& filter) {
  QList<QByteArray> excluded;
  for (const QString& sender : filter.excludedSenders) excluded.append(sender.toUtf8());
  return excluded;
}

}  // namespace

bool LocalMessageTable::takes(const LocalMessageRow& row, const LocalRowFilter& filter,
                              const QList<QByteArray>& excluded) {
  if (filter.visibleOnly && (row.isDeletedForMe || row.isDeletedForAll)) return false;
  for (const QByteArray& sender : excluded) {
    if (same(row.senderId, sender)) return false;
  }
  return true;
}

qsizetype LocalMessageTable::countAfter(const QString& chatId, qint64 afterMillis,
                                        const LocalRowFilter& filter) const {
  auto found = _byChat.constFind(chatId.toUtf8());
  if (found == _byChat.constEnd()) return 0;
  const auto& byTime = found->byTime;
  const QList<QByteArray> excluded = excludedSendersOf(filter);
  qsizetype count = 0;
  for (auto it = std::upper_bound(byTime.begin(), byTime.end(),
                                  TimeKey{afterMillis, std::numeric_limits<qint64>::max()});
       it != byTime.end(); ++it) {
    if (takes(at(it->second), filter, excluded)) ++count;
  }
  return count;
}

std::optional<LocalMessageRecord> LocalMessageTable::newest(const QString& chatId,
                                                            const LocalRowFilter& filter) const {
  auto found = _byChat.constFind(chatId.toUtf8());
  if (found == _byChat.constEnd()) return std::nullopt;
  const auto& byTime = found->byTime;
  auto end = byTime.end();
  if (filter.notAfterMillis) {
    end = std::upper_bound(byTime.begin(), byTime.end(),
                           TimeKey{*filter.notAfterMillis, std::numeric_limits<qint64>::max()});
  }
  const QList<QByteArray> excluded = excludedSendersOf(filter);
  for (auto it = end; it != byTime.begin();) {
    const LocalMessageRow& row = at((--it)->second);
    if (takes(row, filter, excluded)) return row.toRecord();
  }
  return std::nullopt;
}

qsizetype LocalMessageTable::countChat(const QString& chatId) const {
  auto found = _byChat.constFind(chatId.toUtf8());
  return found == _byChat.constEnd() ? 0 : static_cast<qsizetype>(found->byTime.size());
}

QList<LocalMessageRecord> LocalMessageTable::listWithoutSearchIndex(const QString& chatId,
                                                                    qsizetype limit) const {
  auto found = _byChat.constFind(chatId.toUtf8());
  if (found == _byChat.constEnd() || limit <= 0) return {};
  std::vector<qint64> positions;
  const auto& unindexed = found->unindexed;
  for (auto it = unindexed.rbegin();
       it != unindexed.rend() && static_cast<qsizetype>(positions.size()) < limit; ++it)
    positions.push_back(it->second);
  return collect(positions);
}

const LocalMessageRow& LocalSearchEntries::row(qsizetype i) const {
  const qint64 position = _positions[static_cast<size_t>(i)];
  return *_rows.at(position / kChunk).at(position % kChunk);
}

LocalSearchEntries LocalMessageTable::listSearchEntries(const QString& chatId) const {
  auto found = _byChat.constFind(chatId.toUtf8());
  if (found == _byChat.constEnd()) return {};
  std::vector<qint64> positions;
  positions.reserve(found->byTime.size());
  for (auto it = found->byTime.rbegin(); it != found->byTime.rend(); ++it) {
    const LocalMessageRow& row = at(it->second);
    if (row.isIndexable() && !row.lacksSearchEntry()) positions.push_back(it->second);
  }
  return LocalSearchEntries(_rows, std::move(positions));
}

QStringList LocalMessageTable::chatIdsMissingSearchIndex(qsizetype limit) const {
  QStringList out;
  for (auto it = _firstUnindexed.begin(); it != _firstUnindexed.end() && out.size() < limit; ++it)
    out.append(text(it->second));
  return out;
}

quint64 LocalMessageTable::chatRevision(const QString& chatId) const {
  auto found = _byChat.constFind(chatId.toUtf8());
  return found == _byChat.constEnd() ? 0 : found->revision;
}

QList<LocalMessageRecord> LocalMessageTable::toList() const {
  QList<LocalMessageRecord> out;
  out.reserve(_live);
  for (const auto& chunk : _rows) {
    for (const auto& slot : chunk) {
      if (slot) out.append(slot->toRecord());
    }
  }
  return out;
}

void LocalMessageTable::compactIfSparse() {
  const qint64 removed = _used - _live;
  if (removed <= kCompactAfterRemoved || removed <= _live) return;
  LocalMessageTable compact;
  compact._sharedTexts = _sharedTexts;
  for (const auto& chunk : std::as_const(_rows)) {
    for (const auto& slot : chunk) {
      if (slot) compact.appendLoaded(*slot);
    }
  }
  compact.buildIndexes();
  *this = std::move(compact);
}

}  // namespace lumex
