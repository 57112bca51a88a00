// Message content search: the encrypted per-message search entries first,
// then a bounded decrypting pass over recent rows that have none yet.

#include "features/chats/data/chat_content_search.h"

#include <QSet>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/text/case_folded_matcher.h"
#include "core/crypto/background_worker.h"
#include "core/crypto/local_decrypt_batch.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "features/chats/data/chat_reader.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/detached_run.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"
#include "platform/log.h"
#include "platform/memory_pages.h"
#include "platform/worker_threads.h"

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

// Fewer entries than this are scanned on the calling thread: below it, the
// scan takes less than a millisecond.
constexpr size_t minEntriesScannedAside = 4096;

// What tells a stored entry from every other: its message id and its bytes.
size_t entryKey(QByteArrayView messageId, QByteArrayView entry) { return qHash(entry, qHash(messageId)); }

// Where an entry's text is while its chat is opened, when not in one of the
// pieces the workers opened (whose numbers are not negative).
constexpr qint32 keptText = -1;
constexpr qint32 textOpenedAlone = -2;

bool newerFirst(const ChatSearchHit& left, const ChatSearchHit& right) {
  return left.createdAt > right.createdAt;
}

}  // namespace

ChatContentSearch::ChatContentSearch(ChatsSharedState& state, ChatReader& reader, E2eeMessageCrypto& crypto,
                                     LocalChatsDatabase& localDb)
    : _s(state), _reader(reader), _crypto(crypto), _localDb(localDb) {}

QCoro::Task<QList<ChatSearchHit>> ChatContentSearch::searchChatContent(QString query) {
  QList<ChatSearchHit> hits = co_await _searchChatContent(query, true);
  co_return hits;
}

QCoro::Task<QList<ChatSearchHit>> ChatContentSearch::_searchChatContent(QString query, bool mayRepeat) {
  const QString needle = query.trimmed().toLower();
  QList<ChatSearchHit> hits;
  if (needle.isEmpty()) co_return hits;
  const Lifetime::Guard alive = _s.lifetime.guard();
  const quint64 generation = _s.accountGeneration;
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  if (!alive || generation != _s.accountGeneration) co_return hits;

  // Texts of chats that are gone leave memory with them.
  QSet<QString> chatIds;
  for (const LocalChatRecord& chat : chats) chatIds.insert(chat.id);
  _openedSearch.removeIf([&chatIds](const auto& opened) { return !chatIds.contains(opened.key()); });

  // Every chat's revision comes with the rows of those that changed since
  // their entries were opened, as of that same revision.
  QStringList chatIdList;
  QHash<QString, quint64> known;
  for (const LocalChatRecord& chat : chats) {
    chatIdList.append(chat.id);
    if (const auto opened = _openedSearch.constFind(chat.id); opened != _openedSearch.constEnd())
      known.insert(chat.id, (*opened)->revision);
  }
  std::vector<LocalSearchSource> sources = co_await _localDb.listSearchSources(chatIdList, known);
  if (!alive || generation != _s.accountGeneration) co_return hits;
  // The changed chats' entries are listed off this thread, side by side.
  QList<StaleSearchChat> stale;
  std::vector<QCoro::Task<std::shared_ptr<const LocalSearchEntries>>> listing;
  for (size_t c = 0; c < sources.size() && c < static_cast<size_t>(chats.size()); ++c) {
    const QString& chatId = chats[static_cast<qsizetype>(c)].id;
    const quint64 revision = sources[c].revision();
    const auto opened = _openedSearch.constFind(chatId);
    if (opened != _openedSearch.constEnd() && (*opened)->revision == revision) continue;
    StaleSearchChat entry;
    entry.chatId = chatId;
    entry.revision = revision;
    stale.append(std::move(entry));
    auto job = [source = std::move(sources[c])]() {
      return std::make_shared<const LocalSearchEntries>(source.entries());
    };
    listing.push_back(runInForeground(std::move(job)));
  }
  // While entries are opened, the matcher is made on a worker: the first
  // one of the process builds its case tables, 6 ms.
  std::vector<QCoro::Task<std::shared_ptr<const CaseFoldedMatcher>>> matching;
  if (!stale.isEmpty()) {
    QString folded = needle;
    auto job = [folded = std::move(folded)]() { return std::make_shared<const CaseFoldedMatcher>(folded); };
    matching.push_back(runInForeground(std::move(job)));
  }
  for (size_t c = 0; c < listing.size(); ++c) {
    std::shared_ptr<const LocalSearchEntries> entries = co_await std::move(listing[c]);
    stale[static_cast<qsizetype>(c)].entries = std::move(entries);
  }
  if (!alive || generation != _s.accountGeneration) co_return hits;
  if (!stale.isEmpty()) {
    // Entries kept in the store's file are read for all chats at once, in
    // file order, off this thread: in runs of the file side by side on the
    // workers.
    std::vector<std::shared_ptr<const LocalSearchEntries>> held;
    for (const StaleSearchChat& chat : std::as_const(stale)) {
      if (!chat.entries->isLoaded()) held.push_back(chat.entries);
    }
    if (!held.empty()) {
      // Runs enough for the workers to share them out evenly whatever share
      // of a core each gets.
      const auto parts = static_cast<size_t>(std::max(1, foregroundPool()->maxThreadCount()) * 4);
      auto prepare = [held = std::move(held), parts]() {
        std::vector<const LocalSearchEntries*> all;
        for (const auto& entries : held) all.push_back(entries.get());
        return std::make_shared<LocalSearchEntries::Read>(all, parts);
      };
      const std::shared_ptr<LocalSearchEntries::Read> read = co_await runInForeground(std::move(prepare));
      if (!alive || generation != _s.accountGeneration) co_return hits;
      std::vector<QCoro::Task<bool>> reading;
      for (size_t part = 0; part < read->parts(); ++part) {
        auto job = [read, part]() {
          read->readPart(part);
          return true;
        };
        reading.push_back(runInForeground(std::move(job)));
      }
      // Each part holds the read; the entries get their texts once every
      // part is read.
      for (QCoro::Task<bool>& part : reading) co_await std::move(part);
      if (!alive || generation != _s.accountGeneration) co_return hits;
      read->finish();
    }
    co_await _openSearchEntries(std::move(stale));
    if (!alive || generation != _s.accountGeneration) co_return hits;
  }

  // The entries keep the message's own letters, which a hit's snippet
  // shows; the match ignores letter case. Many entries are scanned on the
  // workers side by side, in runs of whole chats of about the same number
  // of entries; the hits keep the chats' order.
  std::vector<ScannedChat> scanned;
  size_t entries = 0;
  for (const LocalChatRecord& chat : chats) {
    const auto opened = _openedSearch.constFind(chat.id);
    if (opened == _openedSearch.constEnd()) continue;
    entries += (*opened)->entries.size();
    scanned.push_back({*opened, chat.id, chat.title});
  }
  // One matcher serves every run: it only reads its tables.
  std::shared_ptr<const CaseFoldedMatcher> matcher;
  for (QCoro::Task<std::shared_ptr<const CaseFoldedMatcher>>& made : matching) {
    matcher = co_await std::move(made);
    if (!alive || generation != _s.accountGeneration) co_return hits;
  }
  if (!matcher) matcher = std::make_shared<const CaseFoldedMatcher>(needle);
  const size_t runs =
      entries < minEntriesScannedAside
          ? 1
          : std::min(scanned.size(), static_cast<size_t>(std::max(1, foregroundPool()->maxThreadCount())));
  if (runs <= 1) {
    hits = scanChats(scanned, *matcher);
  } else {
    std::vector<QCoro::Task<QList<ChatSearchHit>>> scanning;
    size_t from = 0;
    size_t counted = 0;
    for (size_t run = 1; run <= runs; ++run) {
      size_t to = from;
      while (to < scanned.size() && (run == runs || counted * runs < entries * run)) {
        counted += scanned[to].opened->entries.size();
        ++to;
      }
      std::vector<ScannedChat> part(scanned.begin() + static_cast<std::ptrdiff_t>(from),
                                    scanned.begin() + static_cast<std::ptrdiff_t>(to));
      from = to;
      auto job = [part = std::move(part), matcher]() { return scanChats(part, *matcher); };
      scanning.push_back(runInForeground(std::move(job)));
    }
    for (QCoro::Task<QList<ChatSearchHit>>& run : scanning) {
      QList<ChatSearchHit> found = co_await std::move(run);
      hits.append(std::move(found));
    }
    if (!alive || generation != _s.accountGeneration) co_return hits;
  }

  if (hits.isEmpty() && needle.size() >= fallbackMinQueryLength) {
    QList<QList<LocalMessageRecord>> rowsByChat = co_await _listUnindexedRows(chats);
    if (!alive || generation != _s.accountGeneration) co_return hits;
    // A row the background fill gave its entry after the entries above were
    // read and before the rows without one were listed is in neither pass:
    // when any chat changed in between, the search runs once more.
    if (mayRepeat) {
      const bool changed = co_await _anyChatChangedSinceOpened(chats);
      if (!alive || generation != _s.accountGeneration) co_return hits;
      if (changed) {
        QList<ChatSearchHit> again = co_await _searchChatContent(query, false);
        co_return again;
      }
    }
    hits = co_await _searchUnindexedRows(chats, std::move(rowsByChat), needle);
    if (!alive) co_return hits;
  }
  std::stable_sort(hits.begin(), hits.end(), newerFirst);
  co_return hits;
}

QList<ChatSearchHit> ChatContentSearch::scanChats(const std::vector<ScannedChat>& chats,
                                                  const CaseFoldedMatcher& matcher) {
  QList<ChatSearchHit> hits;
  const QString& needle = matcher.needle();
  const bool wholeChatScan = !needle.contains(entrySeparator);
  for (const ScannedChat& chat : chats) {
    const OpenedSearchChat& opened = *chat.opened;
    const std::vector<OpenedSearchEntry>& entries = opened.entries;
    auto addHit = [&](const OpenedSearchEntry& row, qsizetype matchAt) {
      const QStringView text = opened.textOf(row);
      ChatSearchHit hit;
      hit.chatId = chat.chatId;
      hit.chatTitle = chat.chatTitle;
      hit.messageId = opened.messageIdOf(row);
      hit.snippet = indexedSnippet(text, matchAt, needle.size());
      hit.createdAt = hitTime(row.createdAtMillis);
      hit.isFileHit = text.contains(QLatin1Char('.'));
      hits.append(std::move(hit));
    };
    if (!wholeChatScan) {
      for (const OpenedSearchEntry& row : entries) {
        const qsizetype matchAt = matcher.indexIn(opened.textOf(row));
        if (matchAt >= 0) addHit(row, matchAt);
      }
      continue;
    }
    // One pass over each block of the chat's texts; each match names its
    // entry, and the scan goes on after that entry's text, as only its first
    // match counts.
    auto next = entries.cbegin();
    for (size_t b = 0; b < opened.blocks.size(); ++b) {
      const QStringView texts(opened.blocks[b]);
      const auto end = entries.cbegin() + opened.blockEnds[b];
      qsizetype from = 0;
      for (;;) {
        const qsizetype at = matcher.indexIn(texts, from);
        if (at < 0) break;
        next = std::upper_bound(next, end, at, [](qsizetype position, const OpenedSearchEntry& row) {
          return position < row.textAt;
        });
        // The separator is never part of a match, so the match lies in the
        // entry before `next`.
        const OpenedSearchEntry& row = *std::prev(next);
        addHit(row, at - row.textAt);
        from = row.textAt + row.textLength + 1;
      }
      next = end;
    }
  }
  return hits;
}

QCoro::Task<QList<QList<LocalMessageRecord>>> ChatContentSearch::_listUnindexedRows(
    QList<LocalChatRecord> chats) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  QList<QList<LocalMessageRecord>> rowsByChat;
  for (const LocalChatRecord& chat : chats) {
    QList<LocalMessageRecord> rows =
        co_await _localDb.listChatMessagesWithoutSearchIndex(chat.id, fallbackRowsPerChat);
    if (!alive) co_return rowsByChat;
    rows.removeIf([](const LocalMessageRecord& row) { return !row.isIndexable(); });
    rowsByChat.append(std::move(rows));
  }
  co_return rowsByChat;
}

QCoro::Task<bool> ChatContentSearch::_anyChatChangedSinceOpened(QList<LocalChatRecord> chats) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  for (const LocalChatRecord& chat : chats) {
    const quint64 revision = co_await _localDb.chatRevision(chat.id);
    if (!alive) co_return false;
    const auto opened = _openedSearch.constFind(chat.id);
    if (opened == _openedSearch.constEnd() || (*opened)->revision != revision) co_return true;
  }
  co_return false;
}

QCoro::Task<QList<ChatSearchHit>> ChatContentSearch::_searchUnindexedRows(
    QList<LocalChatRecord> chats, QList<QList<LocalMessageRecord>> rowsByChat, QString query) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  QList<ChatSearchHit> hits;
  // Every chat's rows were listed before the background fill starts: rows it
  // indexes first would otherwise drop out of both passes and be missed.
  _startSearchIndexBackfill();

  for (qsizetype c = 0; c < chats.size(); ++c) {
    const LocalChatRecord& chat = chats[c];
    const QList<LocalMessageRecord>& rows = rowsByChat[c];
    if (rows.isEmpty()) continue;
    try {
      co_await _reader.prefillDecryptCacheForRows(rows);
    } catch (const std::exception&) {
      // Each row is decrypted on its own below.
      logCaughtDebug(lumexChatsLog(), "prefill the search rows' decrypt cache", std::current_exception());
    }
    if (!alive) co_return hits;
    for (const LocalMessageRecord& row : rows) {
      if (!_reader.hasCachedPlaintext(row)) {
        // Keeps input and drawing going while rows are opened one by one.
        co_await ChatsSharedState::yield();
        if (!alive) co_return hits;
      }
      try {
        const QString plaintext = co_await _reader.decryptRowCached(row);
        if (!alive) co_return hits;
        fireAndForget(lumexChatsLog(), "index message for search", _reader.ensureSearchIndex(row, plaintext));
        if (std::optional<ChatSearchHit> hit = _searchHitFromDecrypted(chat, plaintext, query, row)) {
          hits.append(std::move(*hit));
        }
      } catch (const std::exception&) {
        // An unreadable row is no hit; the search goes on.
        logCaughtDebug(lumexChatsLog(), "decrypt a search row", std::current_exception());
      }
    }
  }
  co_return hits;
}

void ChatContentSearch::_startSearchIndexBackfill() {
  auto fill = [](ChatContentSearch* self) -> QCoro::Task<> {
    DetachedRun run(self->_s.detachedRuns);
    // Entries still missing after a failure are filled by a later backfill.
    co_await self->_reader.backfillSearchIndexDeferred();
  };
  fireAndForget(lumexChatsLog(), "backfill search index", fill(this));
}

QCoro::Task<> ChatContentSearch::_openSearchEntries(QList<StaleSearchChat> chats) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const quint64 generation = _s.accountGeneration;
  // Pieces small enough to spread one large chat over the pool's threads.
  constexpr size_t entriesPerJob = 2000;
  const QByteArray idSuffix = ChatReader::searchIndexMessageId(QString()).toUtf8();
  // The workers end each text with a zero, so the texts of a piece are
  // already in the form a search keeps.
  static_assert(entrySeparator == QChar(u'\0'));
  // Per chat, its entries as the session will keep them, in the order of
  // the chat's stored entries: texts taken over from what the session opened
  // before when the entry is unchanged, the rest opened below.
  struct Opening {
    // What the session had opened of the chat, held so the views into its
    // texts stay valid.
    std::shared_ptr<const OpenedSearchChat> before;
    std::vector<OpenedSearchEntry> entries;
    // The kept texts, by entry; empty when nothing is kept.
    std::vector<QStringView> kept;
    // Texts opened one by one, by entry.
    QHash<qsizetype, QString> alone;
    // The chat's pieces, in order.
    std::vector<size_t> pieces;
  };
  std::vector<Opening> opening(static_cast<size_t>(chats.size()));
  // Entries left to open one by one, as (chat, entry) positions.
  QList<std::pair<qsizetype, qsizetype>> oneByOne;
  // The pieces opening in the workers: each one's chat and entries.
  std::vector<std::pair<qsizetype, std::vector<qsizetype>>> pieces;
  // What a piece's worker answers: the texts, and each entry's key.
  struct OpenedPiece {
    OpenedLocalCopies opened;
    std::vector<size_t> keys;
  };
  // Every chat's entries are laid out off this thread, the chats side by
  // side: at 100 000 entries the layout alone held this thread for 15 ms.
  std::vector<QCoro::Task<PlannedSearchChat>> planning;
  planning.reserve(static_cast<size_t>(chats.size()));
  for (qsizetype c = 0; c < chats.size(); ++c) {
    std::shared_ptr<const LocalSearchEntries> entries = chats[c].entries;
    std::shared_ptr<const OpenedSearchChat> before;
    if (const auto found = _openedSearch.constFind(chats[c].chatId); found != _openedSearch.constEnd())
      before = *found;
    opening[static_cast<size_t>(c)].before = before;
    auto job = [entries = std::move(entries), before = std::move(before)]() {
      return planSearchChat(*entries, before.get());
    };
    planning.push_back(runInForeground(std::move(job)));
  }
  std::vector<QCoro::Task<OpenedPiece>> running;
  for (qsizetype c = 0; c < chats.size(); ++c) {
    const StaleSearchChat& chat = chats[c];
    const LocalSearchEntries& stored = *chat.entries;
    Opening& open = opening[static_cast<size_t>(c)];
    PlannedSearchChat plan = co_await std::move(planning[static_cast<size_t>(c)]);
    if (!alive) co_return;
    open.entries = std::move(plan.entries);
    open.kept = std::move(plan.kept);
    const std::vector<qsizetype> missing = std::move(plan.missing);
    if (missing.empty()) continue;
    const std::optional<QByteArray> key = co_await _crypto.chatCrypto().exportChatKeyBytes(chat.chatId);
    if (!alive) co_return;
    if (!key) {
      for (qsizetype r : missing) {
        open.entries[static_cast<size_t>(r)].key = entryKey(stored.messageId(r), stored.entry(r));
        oneByOne.append({c, r});
      }
      continue;
    }
    // Each piece starts at once, so the pieces run side by side while the
    // next chat's entries are prepared.
    for (size_t from = 0; from < missing.size(); from += entriesPerJob) {
      std::vector<qsizetype> rows(
          missing.begin() + static_cast<std::ptrdiff_t>(from),
          missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), from + entriesPerJob)));
      // Captures locals only: a capture of the coroutine's parameter may see
      // the caller's stale original.
      std::shared_ptr<const LocalSearchEntries> entries = chat.entries;
      QString chatId = chat.chatId;
      QByteArray keyBytes = *key;
      auto job = [entries = std::move(entries), keyBytes = std::move(keyBytes), chatId = std::move(chatId),
                  idSuffix, rows]() {
        OpenedPiece piece;
        std::vector<StoredLocalCopy> copies;
        copies.reserve(rows.size());
        piece.keys.reserve(rows.size());
        for (qsizetype r : rows) copies.push_back({entries->messageId(r), entries->entry(r)});
        piece.opened = openStoredLocalCopies(keyBytes, chatId, idSuffix, copies);
        // Hashed once the opening has read them: the piece's entries are
        // then still in the cache.
        for (const StoredLocalCopy& copy : copies)
          piece.keys.push_back(entryKey(copy.messageId, copy.stored));
        return piece;
      };
      open.pieces.push_back(pieces.size());
      running.push_back(runInForeground(std::move(job)));
      pieces.emplace_back(c, std::move(rows));
    }
  }

  // The pieces' texts, by piece.
  std::vector<QString> pieceTexts(running.size());
  for (size_t i = 0; i < running.size(); ++i) {
    OpenedPiece piece;
    try {
      piece = co_await std::move(running[i]);
    } catch (const std::exception&) {
      logCaughtDebug(lumexChatsLog(), "open a piece of the search index", std::current_exception());
      piece = {};
    }
    if (!alive) co_return;
    const qsizetype c = pieces[i].first;
    const std::vector<qsizetype>& rows = pieces[i].second;
    Opening& open = opening[static_cast<size_t>(c)];
    const LocalSearchEntries& stored = *chats[c].entries;
    qsizetype at = 0;
    for (size_t j = 0; j < rows.size(); ++j) {
      OpenedSearchEntry& entry = open.entries[static_cast<size_t>(rows[j])];
      entry.key =
          j < piece.keys.size() ? piece.keys[j] : entryKey(stored.messageId(rows[j]), stored.entry(rows[j]));
      const qsizetype length = j < piece.opened.lengths.size() ? piece.opened.lengths[j] : -1;
      if (length < 0) {
        // Left for the one-by-one path, which also reads older entry forms.
        oneByOne.append({c, rows[j]});
        continue;
      }
      entry.block = static_cast<qint32>(i);
      entry.textAt = at;
      entry.textLength = static_cast<qint32>(length);
      at += length + 1;
    }
    pieceTexts[i] = std::move(piece.opened.texts);
  }

  for (const std::pair<qsizetype, qsizetype>& position : oneByOne) {
    const qsizetype c = position.first;
    const qsizetype r = position.second;
    const LocalSearchEntries& stored = *chats[c].entries;
    QString messageId = QString::fromUtf8(stored.messageId(r));
    QString entry = QString::fromUtf8(stored.entry(r));
    const std::optional<QString> text =
        co_await _decryptSearchIndex(chats[c].chatId, std::move(messageId), std::move(entry));
    if (!alive) co_return;
    // An entry that cannot be opened is remembered as no text.
    Opening& open = opening[static_cast<size_t>(c)];
    open.entries[static_cast<size_t>(r)].block = textOpenedAlone;
    open.alone.insert(r, text.value_or(QString()));
  }
  // What was opened for the previous account stays unknown to the next.
  if (generation != _s.accountGeneration) co_return;
  for (qsizetype c = 0; c < chats.size(); ++c) {
    Opening& open = opening[static_cast<size_t>(c)];
    const LocalSearchEntries& stored = *chats[c].entries;
    OpenedSearchChat chat;
    chat.revision = chats[c].revision;
    // Every entry opened in the chat's own pieces, in order: their texts
    // are kept as the workers wrote them.
    const bool allInPieces = std::all_of(open.entries.cbegin(), open.entries.cend(),
                                         [](const OpenedSearchEntry& entry) { return entry.block >= 0; });
    if (allInPieces) {
      qsizetype end = 0;
      for (const size_t i : open.pieces) {
        end += static_cast<qsizetype>(pieces[i].second.size());
        chat.blockEnds.push_back(end);
        chat.blocks.push_back(std::move(pieceTexts[i]));
      }
      // A chat's pieces were numbered one after another.
      if (!open.pieces.empty()) {
        const auto first = static_cast<qint32>(open.pieces.front());
        for (OpenedSearchEntry& entry : open.entries) entry.block -= first;
      }
    } else {
      // Otherwise in one block, in order.
      auto textOf = [&](qsizetype r) {
        const OpenedSearchEntry& entry = open.entries[static_cast<size_t>(r)];
        if (entry.block == keptText) return open.kept[static_cast<size_t>(r)];
        if (entry.block == textOpenedAlone) return QStringView(*open.alone.constFind(r));
        return QStringView(pieceTexts[static_cast<size_t>(entry.block)])
            .sliced(entry.textAt, entry.textLength);
      };
      qsizetype length = 0;
      for (qsizetype r = 0; r < stored.size(); ++r) length += textOf(r).size() + 1;
      QString texts;
      texts.reserve(length);
      for (qsizetype r = 0; r < stored.size(); ++r) {
        const QStringView text = textOf(r);
        OpenedSearchEntry& entry = open.entries[static_cast<size_t>(r)];
        entry.block = 0;
        entry.textAt = texts.size();
        entry.textLength = static_cast<qint32>(text.size());
        texts.append(text).append(entrySeparator);
      }
      if (!open.entries.empty()) {
        chat.blocks.push_back(std::move(texts));
        chat.blockEnds.push_back(stored.size());
      }
    }
    // The ids lie one after another in order as listed: that text is kept.
    chat.ids = stored.messageIds();
    for (qsizetype r = 0; r < stored.size(); ++r) {
      OpenedSearchEntry& entry = open.entries[static_cast<size_t>(r)];
      entry.idAt = static_cast<qint32>(stored.messageIdAt(r));
      entry.idLength = static_cast<qint32>(stored.messageId(r).size());
    }
    chat.entries = std::move(open.entries);
    _openedSearch.insert(chats[c].chatId, std::make_shared<const OpenedSearchChat>(std::move(chat)));
  }
}

ChatContentSearch::PlannedSearchChat ChatContentSearch::planSearchChat(const LocalSearchEntries& stored,
                                                                       const OpenedSearchChat* before) {
  PlannedSearchChat plan;
  const qsizetype count = stored.size();
  plan.entries.reserve(static_cast<size_t>(count));
  prepareRoomForWriting(plan.entries);
  plan.entries.resize(static_cast<size_t>(count));
  QHash<size_t, const OpenedSearchEntry*> known;
  if (before) {
    known.reserve(static_cast<qsizetype>(before->entries.size()));
    for (const OpenedSearchEntry& entry : before->entries) known.insert(entry.key, &entry);
    plan.kept.resize(static_cast<size_t>(count));
  }
  plan.missing.reserve(static_cast<size_t>(count));
  for (qsizetype r = 0; r < count; ++r) {
    OpenedSearchEntry& entry = plan.entries[static_cast<size_t>(r)];
    entry.createdAtMillis = stored.createdAtMillis(r);
    // The key of an entry to open comes with its text from the worker.
    if (!known.isEmpty()) {
      entry.key = entryKey(stored.messageId(r), stored.entry(r));
      const auto found = known.constFind(entry.key);
      if (found != known.constEnd()) {
        entry.block = keptText;
        plan.kept[static_cast<size_t>(r)] = before->textOf(**found);
        continue;
      }
    }
    plan.missing.push_back(r);
  }
  return plan;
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
  } catch (const std::exception&) {
    logCaughtDebug(lumexChatsLog(), "decrypt a search index entry", std::current_exception());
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
  } catch (const std::exception&) {
    logCaughtDebug(lumexChatsLog(), "read a search row's envelope", std::current_exception());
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
  hit.messageId = row.id;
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
