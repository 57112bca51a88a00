// Message content search: the encrypted per-message search entries first,
// then a bounded decrypting pass over recent rows that have none yet.

#include "features/chats/data/chat_content_search.h"

#include <QSet>
#include <QStringMatcher>
#include <algorithm>
#include <utility>
#include <vector>

#include "core/crypto/local_decrypt_batch.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "features/chats/data/chat_reader.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/detached_run.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"

namespace lumex {

namespace {

constexpr qsizetype snippetMaxLength = 120;
// Characters of context kept before a match that lies beyond the snippet.
constexpr qsizetype snippetLeadBeforeMatch = 30;
constexpr qsizetype fallbackRowsPerChat = 80;
constexpr qsizetype fallbackMinQueryLength = 3;
const QString ellipsis = QStringLiteral("…");

// A long entry is cut to show its first match, ending with "…"; a cut never
// splits a surrogate pair.
QString indexedSnippet(QStringView text, qsizetype matchAt, qsizetype matchLength) {
  if (text.size() <= snippetMaxLength) return text.toString();
  qsizetype start = 0;
  QString lead;
  if (matchAt + matchLength > snippetMaxLength - 1) {
    start = matchAt - snippetLeadBeforeMatch;
    if (start < text.size() && text.at(start).isLowSurrogate()) ++start;
    lead = ellipsis;
  }
  QStringView cut = text.mid(start, snippetMaxLength - 1 - lead.size());
  if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
  QString snippet;
  snippet.reserve(lead.size() + cut.size() + ellipsis.size());
  snippet.append(lead).append(cut).append(ellipsis);
  return snippet;
}

// Hits only sort by their time and are shown without it: a time in UTC is
// the same instant without the cost of a conversion to local time per hit.
QDateTime hitTime(qint64 createdAtMillis) { return QDateTime::fromMSecsSinceEpoch(createdAtMillis, Qt::UTC); }

// Ends each entry's text in a chat's texts; a query holding it is matched
// entry by entry instead, so no match runs across two entries.
constexpr QChar entrySeparator(u'\0');

bool newerFirst(const ChatSearchHit& left, const ChatSearchHit& right) {
  return left.createdAt > right.createdAt;
}

}  // namespace

ChatContentSearch::ChatContentSearch(ChatsSharedState& state, ChatReader& reader, E2eeMessageCrypto& crypto,
                                     LocalChatsDatabase& localDb)
    : _s(state), _reader(reader), _crypto(crypto), _localDb(localDb) {}

QCoro::Task<QList<ChatSearchHit>> ChatContentSearch::searchChatContent(QString query) {
  const QString needle = query.trimmed().toLower();
  QList<ChatSearchHit> hits;
  if (needle.isEmpty()) co_return hits;
  std::weak_ptr<char> alive = _s.lifetime;
  const quint64 generation = _s.accountGeneration;
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  if (alive.expired() || generation != _s.accountGeneration) co_return hits;

  // Texts of chats that are gone leave memory with them.
  QSet<QString> chatIds;
  for (const LocalChatRecord& chat : chats) chatIds.insert(chat.id);
  _openedSearch.removeIf([&chatIds](const auto& opened) { return !chatIds.contains(opened.key()); });

  // The revision is read before the rows: rows changed in between only make
  // the next search read them again.
  QList<StaleSearchChat> stale;
  for (const LocalChatRecord& chat : chats) {
    const quint64 revision = co_await _localDb.chatRevision(chat.id);
    if (alive.expired() || generation != _s.accountGeneration) co_return hits;
    const auto opened = _openedSearch.constFind(chat.id);
    if (opened != _openedSearch.constEnd() && opened->revision == revision) continue;
    StaleSearchChat entry;
    entry.chatId = chat.id;
    entry.revision = revision;
    entry.entries = co_await _localDb.listChatSearchEntries(chat.id);
    if (alive.expired() || generation != _s.accountGeneration) co_return hits;
    stale.append(std::move(entry));
  }
  if (!stale.isEmpty()) {
    co_await _openSearchEntries(std::move(stale));
    if (alive.expired() || generation != _s.accountGeneration) co_return hits;
  }

  const QStringMatcher matcher(needle, Qt::CaseSensitive);
  const bool wholeChatScan = !needle.contains(entrySeparator);
  for (const LocalChatRecord& chat : chats) {
    const auto opened = _openedSearch.constFind(chat.id);
    if (opened == _openedSearch.constEnd()) continue;
    const std::vector<OpenedSearchEntry>& entries = opened->entries;
    auto addHit = [&](const OpenedSearchEntry& row, qsizetype matchAt) {
      const QStringView text = opened->textOf(row);
      ChatSearchHit hit;
      hit.chatId = chat.id;
      hit.chatTitle = chat.title;
      hit.snippet = indexedSnippet(text, matchAt, needle.size());
      hit.createdAt = hitTime(row.createdAtMillis);
      hit.isFileHit = text.contains(QLatin1Char('.'));
      hits.append(std::move(hit));
    };
    if (!wholeChatScan) {
      for (const OpenedSearchEntry& row : entries) {
        const qsizetype matchAt = matcher.indexIn(opened->textOf(row));
        if (matchAt >= 0) addHit(row, matchAt);
      }
      continue;
    }
    // One pass over the chat's texts; each match names its entry, and the
    // scan goes on after that entry's text, as only its first match counts.
    const QStringView texts(opened->texts);
    auto next = entries.cbegin();
    qsizetype from = 0;
    for (;;) {
      const qsizetype at = matcher.indexIn(texts, from);
      if (at < 0) break;
      next = std::upper_bound(next, entries.cend(), at, [](qsizetype position, const OpenedSearchEntry& row) {
        return position < row.textAt;
      });
      // The separator is never part of a match, so the match lies in the
      // entry before `next`.
      const OpenedSearchEntry& row = *std::prev(next);
      addHit(row, at - row.textAt);
      from = row.textAt + row.textLength + 1;
    }
  }

  if (hits.isEmpty() && needle.size() >= fallbackMinQueryLength) {
    hits = co_await _searchUnindexedRows(chats, needle);
    if (alive.expired()) co_return hits;
  }
  std::stable_sort(hits.begin(), hits.end(), newerFirst);
  co_return hits;
}

QCoro::Task<QList<ChatSearchHit>> ChatContentSearch::_searchUnindexedRows(QList<LocalChatRecord> chats,
                                                                          QString query) {
  std::weak_ptr<char> alive = _s.lifetime;
  QList<ChatSearchHit> hits;
  // Every chat's rows are listed before the background fill starts: rows it
  // indexes first would otherwise drop out of both passes and be missed.
  QList<QList<LocalMessageRecord>> rowsByChat;
  for (const LocalChatRecord& chat : chats) {
    QList<LocalMessageRecord> rows =
        co_await _localDb.listChatMessagesWithoutSearchIndex(chat.id, fallbackRowsPerChat);
    if (alive.expired()) co_return hits;
    rows.removeIf([](const LocalMessageRecord& row) { return !row.isIndexable(); });
    rowsByChat.append(std::move(rows));
  }
  _startSearchIndexBackfill();

  for (qsizetype c = 0; c < chats.size(); ++c) {
    const LocalChatRecord& chat = chats[c];
    const QList<LocalMessageRecord>& rows = rowsByChat[c];
    if (rows.isEmpty()) continue;
    try {
      co_await _reader.prefillDecryptCacheForRows(rows);
    } catch (...) {
      // Each row is decrypted on its own below.
    }
    if (alive.expired()) co_return hits;
    for (const LocalMessageRecord& row : rows) {
      if (!_reader.hasCachedPlaintext(row)) {
        // Keeps input and drawing going while rows are opened one by one.
        co_await ChatsSharedState::yield();
        if (alive.expired()) co_return hits;
      }
      try {
        const QString plaintext = co_await _reader.decryptRowCached(row);
        if (alive.expired()) co_return hits;
        auto index = _reader.ensureSearchIndex(row, plaintext);
        Q_UNUSED(index);
        if (std::optional<ChatSearchHit> hit = _searchHitFromDecrypted(chat, plaintext, query, row)) {
          hits.append(std::move(*hit));
        }
      } catch (...) {
        // An unreadable row is no hit; the search goes on.
      }
    }
  }
  co_return hits;
}

void ChatContentSearch::_startSearchIndexBackfill() {
  auto fill = [](ChatContentSearch* self) -> QCoro::Task<> {
    DetachedRun run(self->_s.detachedRuns);
    try {
      co_await self->_reader.backfillSearchIndexDeferred();
    } catch (...) {
      // Entries still missing are filled by a later backfill.
    }
  };
  auto task = fill(this);
  Q_UNUSED(task);
}

QCoro::Task<> ChatContentSearch::_openSearchEntries(QList<StaleSearchChat> chats) {
  std::weak_ptr<char> alive = _s.lifetime;
  const quint64 generation = _s.accountGeneration;
  // Pieces small enough to spread one large chat over the pool's threads.
  constexpr qsizetype entriesPerJob = 2000;

  // Per chat, its entries as the session will keep them: texts taken over
  // from what it opened before when the entry is unchanged, the rest opened
  // below. Entries are in the order of the chat's stored entries.
  struct Opening {
    // What the session had opened of the chat, held so the views into its
    // texts stay valid.
    OpenedSearchChat before;
    std::vector<OpenedSearchEntry> entries;
    std::vector<QStringView> kept;
    std::vector<QString> texts;
  };
  std::vector<Opening> opening(static_cast<size_t>(chats.size()));
  // Entries left to open one by one, as (chat, entry) positions.
  QList<std::pair<qsizetype, qsizetype>> oneByOne;
  QList<LocalDecryptBatchInput> inputs;
  // For each piece, its chat and the positions of its entries.
  QList<std::pair<qsizetype, QList<qsizetype>>> inputRows;
  for (qsizetype c = 0; c < chats.size(); ++c) {
    const StaleSearchChat& chat = chats[c];
    Opening& open = opening[static_cast<size_t>(c)];
    QHash<QString, const OpenedSearchEntry*> known;
    if (const auto before = _openedSearch.constFind(chat.chatId); before != _openedSearch.constEnd()) {
      open.before = *before;
      known.reserve(static_cast<qsizetype>(open.before.entries.size()));
      for (const OpenedSearchEntry& entry : open.before.entries) known.insert(entry.messageId, &entry);
    }
    const size_t count = static_cast<size_t>(chat.entries.size());
    open.entries.reserve(count);
    open.kept.resize(count);
    open.texts.resize(count);
    QList<qsizetype> missing;
    for (const LocalSearchEntry& stored : chat.entries) {
      OpenedSearchEntry entry;
      entry.messageId = stored.messageId;
      entry.createdAtMillis = stored.createdAtMillis;
      entry.entryHash = qHash(stored.entry);
      const auto found = known.constFind(stored.messageId);
      if (found != known.constEnd() && (*found)->entryHash == entry.entryHash) {
        open.kept[open.entries.size()] = open.before.textOf(**found);
      } else {
        missing.append(static_cast<qsizetype>(open.entries.size()));
      }
      open.entries.push_back(std::move(entry));
    }
    if (missing.isEmpty()) continue;
    const std::optional<QByteArray> key = co_await _crypto.chatCrypto().exportChatKeyBytes(chat.chatId);
    if (alive.expired()) co_return;
    if (!key) {
      for (qsizetype r : missing) oneByOne.append({c, r});
      continue;
    }
    for (qsizetype from = 0; from < missing.size(); from += entriesPerJob) {
      LocalDecryptBatchInput input;
      input.chatId = chat.chatId;
      input.keyBytes = *key;
      const QList<qsizetype> piece = missing.mid(from, entriesPerJob);
      input.jobs.reserve(piece.size());
      for (qsizetype r : piece) {
        const LocalSearchEntry& stored = chat.entries[r];
        input.jobs.append(LocalDecryptJob{ChatReader::searchIndexMessageId(stored.messageId), stored.entry});
      }
      inputs.append(std::move(input));
      inputRows.append({c, piece});
    }
  }

  // Every piece starts before any is awaited, so they run side by side.
  std::vector<QCoro::Task<QList<LocalDecryptBatchResult>>> running;
  running.reserve(static_cast<size_t>(inputs.size()));
  for (const LocalDecryptBatchInput& input : inputs) {
    QList<LocalDecryptBatchInput> one{input};
    running.push_back(decryptLocalChatsInBackground(std::move(one)));
  }
  inputs.clear();
  for (size_t i = 0; i < running.size(); ++i) {
    QList<LocalDecryptBatchResult> results;
    try {
      results = co_await std::move(running[i]);
    } catch (...) {
      results.clear();
    }
    if (alive.expired()) co_return;
    const qsizetype c = inputRows[static_cast<qsizetype>(i)].first;
    const QList<qsizetype>& piece = inputRows[static_cast<qsizetype>(i)].second;
    for (qsizetype j = 0; j < piece.size(); ++j) {
      std::optional<QString> text;
      if (!results.isEmpty() && j < results.first().size()) text = std::move(results.first()[j]);
      if (text) {
        opening[static_cast<size_t>(c)].texts[static_cast<size_t>(piece[j])] = std::move(*text);
      } else {
        // Left for the one-by-one path, which also reads older entry forms.
        oneByOne.append({c, piece[j]});
      }
    }
  }

  for (const std::pair<qsizetype, qsizetype>& position : oneByOne) {
    const LocalSearchEntry& stored = chats[position.first].entries[position.second];
    const std::optional<QString> text =
        co_await _decryptSearchIndex(chats[position.first].chatId, stored.messageId, stored.entry);
    if (alive.expired()) co_return;
    // An entry that cannot be opened is remembered as no text.
    opening[static_cast<size_t>(position.first)].texts[static_cast<size_t>(position.second)] =
        text.value_or(QString());
  }
  // What was opened for the previous account stays unknown to the next.
  if (generation != _s.accountGeneration) co_return;
  for (qsizetype c = 0; c < chats.size(); ++c) {
    Opening& open = opening[static_cast<size_t>(c)];
    auto textOf = [&open](size_t r) {
      return open.kept[r].isEmpty() ? QStringView(open.texts[r]) : open.kept[r];
    };
    qsizetype length = 0;
    for (size_t r = 0; r < open.entries.size(); ++r) length += textOf(r).size() + 1;
    OpenedSearchChat chat;
    chat.revision = chats[c].revision;
    chat.texts.reserve(length);
    for (size_t r = 0; r < open.entries.size(); ++r) {
      const QStringView text = textOf(r);
      open.entries[r].textAt = chat.texts.size();
      open.entries[r].textLength = text.size();
      chat.texts.append(text).append(entrySeparator);
    }
    chat.entries = std::move(open.entries);
    open.texts.clear();
    _openedSearch.insert(chats[c].chatId, std::move(chat));
  }
}

QCoro::Task<std::optional<QString>> ChatContentSearch::_decryptSearchIndex(QString chatId, QString messageId,
                                                                           QString entry) {
  if (entry.isEmpty()) co_return std::nullopt;
  try {
    const QString text =
        co_await _crypto.decryptLocalStoredCopy(chatId, ChatReader::searchIndexMessageId(messageId), entry);
    // The store hands an entry it cannot open back unchanged: its ciphertext
    // is no search text.
    if (text == entry) co_return std::nullopt;
    co_return text;
  } catch (...) {
    co_return std::nullopt;
  }
}

std::optional<ChatSearchHit> ChatContentSearch::_searchHitFromDecrypted(const LocalChatRecord& chat,
                                                                        const QString& plaintext,
                                                                        const QString& query,
                                                                        const LocalMessageRecord& row) const {
  if (plaintext.startsWith(QLatin1String("[system]"))) return std::nullopt;
  ParsedEnvelope envelope;
  try {
    envelope = MessageEnvelopeCodec::parse(plaintext);
  } catch (...) {
    envelope.body = plaintext;
  }
  const std::optional<QString> fileName = ChatReader::extractFileName(envelope.body);
  const bool fileMatch = fileName && fileName->toLower().contains(query);
  const bool bodyMatch = envelope.body.toLower().contains(query);
  bool pollMatch = false;
  if (envelope.poll) {
    pollMatch = envelope.poll->question.toLower().contains(query) ||
                std::any_of(envelope.poll->options.cbegin(), envelope.poll->options.cend(),
                            [&query](const QString& option) { return option.toLower().contains(query); });
  }
  if (!fileMatch && !bodyMatch && !pollMatch) return std::nullopt;

  ChatSearchHit hit;
  hit.chatId = chat.id;
  hit.chatTitle = chat.title;
  if (pollMatch && !fileMatch && !bodyMatch) {
    hit.snippet = QStringLiteral("Опрос: ") + envelope.poll->question;
  } else if (fileMatch) {
    hit.snippet = QStringLiteral("Файл: ") + *fileName;
  } else {
    hit.snippet = envelope.body;
  }
  hit.createdAt = hitTime(row.createdAtMillis);
  hit.isFileHit = fileMatch;
  return hit;
}

}  // namespace lumex
