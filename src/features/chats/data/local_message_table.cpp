#include "features/chats/data/local_message_table.h"

#include <algorithm>
#include <limits>

namespace lumex {

namespace {

constexpr qint64 kChunk = 4096;

}  // namespace

const LocalMessageRecord& LocalMessageTable::at(qint64 position) const {
  return *_rows.at(position / kChunk).at(position % kChunk);
}

void LocalMessageTable::append(LocalMessageRecord record) {
  if (_used % kChunk == 0) {
    _rows.append(QList<std::optional<LocalMessageRecord>>());
    _rows.last().reserve(kChunk);
  }
  const qint64 position = _used++;
  ++_live;
  indexRow(position, record);
  _rows.last().append(std::move(record));
}

void LocalMessageTable::indexRow(qint64 position, const LocalMessageRecord& record) {
  _byId.insert(record.id, position);
  ChatIndex& chat = _byChat[record.chatId];
  chat.byTime.insert({record.createdAtMillis, position});
  if (record.isIndexable() && !record.hasSearchIndex()) {
    const std::optional<qint64> before = chat.unindexedPositions.empty()
                                             ? std::nullopt
                                             : std::optional<qint64>(*chat.unindexedPositions.begin());
    chat.unindexed.insert({record.createdAtMillis, position});
    chat.unindexedPositions.insert(position);
    refreshFirstUnindexed(record.chatId, before);
  }
}

void LocalMessageTable::unindexRow(qint64 position, const LocalMessageRecord& record) {
  _byId.remove(record.id, position);
  auto found = _byChat.find(record.chatId);
  if (found == _byChat.end()) return;
  ChatIndex& chat = found->second;
  chat.byTime.erase({record.createdAtMillis, position});
  if (chat.unindexedPositions.count(position)) {
    const qint64 before = *chat.unindexedPositions.begin();
    chat.unindexed.erase({record.createdAtMillis, position});
    chat.unindexedPositions.erase(position);
    refreshFirstUnindexed(record.chatId, before);
  }
  if (chat.byTime.empty()) _byChat.erase(found);
}

void LocalMessageTable::refreshFirstUnindexed(const QString& chatId, std::optional<qint64> before) {
  if (before) _firstUnindexed.erase({*before, chatId});
  auto found = _byChat.find(chatId);
  if (found != _byChat.end() && !found->second.unindexedPositions.empty())
    _firstUnindexed.insert({*found->second.unindexedPositions.begin(), chatId});
}

void LocalMessageTable::removeAt(qint64 position) {
  auto& slot = _rows[position / kChunk][position % kChunk];
  unindexRow(position, *slot);
  slot.reset();
  --_live;
}

std::optional<qint64> LocalMessageTable::firstPosition(const QString& chatId,
                                                       const QString& messageId) const {
  std::optional<qint64> first;
  for (auto it = _byId.constFind(messageId); it != _byId.constEnd() && it.key() == messageId; ++it) {
    if (at(*it).chatId == chatId && (!first || *it < *first)) first = *it;
  }
  return first;
}

bool LocalMessageTable::removeById(const QString& messageId) {
  const QList<qint64> positions = _byId.values(messageId);
  for (qint64 position : positions) removeAt(position);
  compactIfSparse();
  return !positions.isEmpty();
}

const LocalMessageRecord* LocalMessageTable::find(const QString& chatId, const QString& messageId) const {
  const auto position = firstPosition(chatId, messageId);
  return position ? &at(*position) : nullptr;
}

bool LocalMessageTable::replace(const QString& chatId, const QString& messageId, LocalMessageRecord record) {
  const auto position = firstPosition(chatId, messageId);
  if (!position) return false;
  auto& slot = _rows[*position / kChunk][*position % kChunk];
  unindexRow(*position, *slot);
  indexRow(*position, record);
  slot = std::move(record);
  return true;
}

qsizetype LocalMessageTable::removeChat(const QString& chatId) {
  auto found = _byChat.find(chatId);
  if (found == _byChat.end()) return 0;
  std::vector<qint64> positions;
  positions.reserve(found->second.byTime.size());
  for (const auto& key : found->second.byTime) positions.push_back(key.second);
  for (qint64 position : positions) removeAt(position);
  compactIfSparse();
  return static_cast<qsizetype>(positions.size());
}

QSet<QString> LocalMessageTable::chatIds() const {
  QSet<QString> ids;
  ids.reserve(static_cast<qsizetype>(_byChat.size()));
  for (const auto& entry : _byChat) ids.insert(entry.first);
  return ids;
}

QList<LocalMessageRecord> LocalMessageTable::collect(const std::vector<qint64>& positions) const {
  QList<LocalMessageRecord> out;
  out.reserve(static_cast<qsizetype>(positions.size()));
  for (qint64 position : positions) out.append(at(position));
  return out;
}

QList<LocalMessageRecord> LocalMessageTable::listChat(const QString& chatId) const {
  auto found = _byChat.find(chatId);
  if (found == _byChat.end()) return {};
  std::vector<qint64> positions;
  positions.reserve(found->second.byTime.size());
  for (const auto& key : found->second.byTime) positions.push_back(key.second);
  return collect(positions);
}

QList<LocalMessageRecord> LocalMessageTable::listByIds(const QString& chatId,
                                                       const QStringList& messageIds) const {
  std::vector<TimeKey> keys;
  QSet<qint64> seen;
  for (const QString& id : messageIds) {
    for (auto it = _byId.constFind(id); it != _byId.constEnd() && it.key() == id; ++it) {
      const LocalMessageRecord& record = at(*it);
      if (record.chatId == chatId && !seen.contains(*it)) {
        seen.insert(*it);
        keys.push_back({record.createdAtMillis, *it});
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
  auto found = _byChat.find(chatId);
  if (found == _byChat.end() || limit <= 0) return {};
  const auto& byTime = found->second.byTime;
  auto end =
      beforeMillis ? byTime.lower_bound({*beforeMillis, std::numeric_limits<qint64>::min()}) : byTime.end();
  std::vector<qint64> positions;
  for (auto it = end; it != byTime.begin() && static_cast<qsizetype>(positions.size()) < limit;) {
    --it;
    positions.push_back(it->second);
  }
  std::reverse(positions.begin(), positions.end());
  return collect(positions);
}

qsizetype LocalMessageTable::countChat(const QString& chatId) const {
  auto found = _byChat.find(chatId);
  return found == _byChat.end() ? 0 : static_cast<qsizetype>(found->second.byTime.size());
}

QList<LocalMessageRecord> LocalMessageTable::listWithoutSearchIndex(const QString& chatId,
                                                                    qsizetype limit) const {
  auto found = _byChat.find(chatId);
  if (found == _byChat.end() || limit <= 0) return {};
  std::vector<qint64> positions;
  const auto& unindexed = found->second.unindexed;
  for (auto it = unindexed.rbegin();
       it != unindexed.rend() && static_cast<qsizetype>(positions.size()) < limit; ++it)
    positions.push_back(it->second);
  return collect(positions);
}

QList<LocalMessageRecord> LocalMessageTable::listWithSearchIndex(const QString& chatId) const {
  auto found = _byChat.find(chatId);
  if (found == _byChat.end()) return {};
  QList<LocalMessageRecord> out;
  for (auto it = found->second.byTime.rbegin(); it != found->second.byTime.rend(); ++it) {
    const LocalMessageRecord& record = at(it->second);
    if (record.isIndexable() && record.hasSearchIndex()) out.append(record);
  }
  return out;
}

QStringList LocalMessageTable::chatIdsMissingSearchIndex(qsizetype limit) const {
  QStringList out;
  for (auto it = _firstUnindexed.begin(); it != _firstUnindexed.end() && out.size() < limit; ++it)
    out.append(it->second);
  return out;
}

QList<LocalMessageRecord> LocalMessageTable::toList() const {
  QList<LocalMessageRecord> out;
  out.reserve(_live);
  for (const auto& chunk : _rows) {
    for (const auto& slot : chunk) {
      if (slot) out.append(*slot);
    }
  }
  return out;
}

void LocalMessageTable::compactIfSparse() {
  const qint64 removed = _used - _live;
  if (removed <= kChunk || removed <= _live) return;
  LocalMessageTable compact;
  for (const auto& chunk : _rows) {
    for (const auto& slot : chunk) {
      if (slot) compact.append(*slot);
    }
  }
  *this = std::move(compact);
}

}  // namespace lumex
