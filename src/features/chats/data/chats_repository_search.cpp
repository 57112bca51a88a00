// Message content search: the encrypted per-message search entries first,
// then a bounded decrypting pass over recent rows that have none yet.

#include <algorithm>
#include <vector>

#include "core/crypto/local_decrypt_batch.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/detached_run.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"

namespace lumex {

namespace {

// Finds a query in message contents and returns hits sorted newest first. searchChatContent lists
// the indexed rows of the chats, has _openSearchEntries decrypt entries not opened yet into
// _openedSearchEntries, and matches against that cache. If this finds nothing and the query is
// long enough, _searchUnindexedRows decrypts a limited number of rows without entries and starts a
// background fill. Entries must be opened before matching, because _openedSearchText only looks in
// the cache. Checks of _lifetime after suspensions stop the work once the repository is gone.
constexpr qsizetype snippetMaxLength = 120;
// Characters of context kept before a match that lies beyond the snippet.
constexpr qsizetype snippetLeadBeforeMatch = 30;
// Bounds the cost of the decrypting pass: 5 chats mean at most 400 rows.
constexpr qsizetype fallbackRowsPerChat = 80;
// Counted on the trimmed query, so "ab" never triggers the decrypting pass while "abc" can.
constexpr qsizetype fallbackMinQueryLength = 3;
const QString ellipsis = QStringLiteral("…");

// A long entry is cut to show its first match, ending with "…"; a cut never
// splits a surrogate pair.
QString indexedSnippet(const QString& text, qsizetype matchAt, qsizetype matchLength) {
  // Text of exactly 120 characters is returned whole; cutting starts at 121.
  if (text.size() <= snippetMaxLength) return text;
  qsizetype start = 0;
  QString lead;
  // One character is reserved for the closing ellipsis, so a match must end within the first 119
  // to be shown from the start. In a text of 500, a match of 5 at 200 ends at 205, so the cut
  // starts at 170 and takes 118 characters, which with both ellipses makes 120.
  if (matchAt + matchLength > snippetMaxLength - 1) {
    start = matchAt - snippetLeadBeforeMatch;
    if (start < text.size() && text.at(start).isLowSurrogate()) ++start;
    lead = ellipsis;
  }
  QString cut = text.mid(start, snippetMaxLength - 1 - lead.size());
  if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
  return lead + cut + ellipsis;
}

// Strictly greater, as sorting requires: two hits with equal times must not each claim to come
// before the other.
bool newerFirst(const ChatSearchHit& left, const ChatSearchHit& right) { return left.createdAt > right.createdAt; }

}  // namespace

QCoro::Task<QList<ChatSearchHit>> ChatsRepository::searchChatContent(QString query) {
  // The query is lowered once here. The helpers below compare against it as it is and rely on it
  // being lower case.
  const QString needle = query.trimmed().toLower();
  QList<ChatSearchHit> hits;
  if (needle.isEmpty()) co_return hits;
  std::weak_ptr<char> alive = _lifetime;
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  if (alive.expired()) co_return hits;

  // Kept parallel to chats: a chat without rows still adds an empty list, so the same index
  // reaches the chat and its rows.
  QList<QList<LocalMessageRecord>> rowsByChat;
  rowsByChat.reserve(chats.size());
  for (const LocalChatRecord& chat : chats) {
    QList<LocalMessageRecord> rows = co_await _localDb.listChatMessagesWithSearchIndex(chat.id);
    if (alive.expired()) co_return hits;
    rowsByChat.append(std::move(rows));
  }
  co_await _openSearchEntries(rowsByChat);
  if (alive.expired()) co_return hits;

  for (qsizetype c = 0; c < chats.size(); ++c) {
    const LocalChatRecord& chat = chats[c];
    for (const LocalMessageRecord& row : rowsByChat[c]) {
      if (!row.isIndexable()) continue;
      const QString* text = _openedSearchText(row);
      // Empty text also stands for an entry that could not be opened, so such rows drop out here
      // without another attempt.
      if (!text || text->isEmpty()) continue;
      // The entry text is searched as stored, with no lowering at this point, unlike in
      // _searchHitFromDecrypted.
      const qsizetype matchAt = text->indexOf(needle);
      if (matchAt < 0) continue;
      ChatSearchHit hit;
      hit.chatId = chat.id;
      hit.chatTitle = chat.title;
      hit.snippet = indexedSnippet(*text, matchAt, needle.size());
      hit.createdAt = localTimeFromMillis(row.createdAtMillis);
      hit.isFileHit = text->contains(QLatin1Char('.'));
      hits.append(std::move(hit));
    }
  }

  // A single indexed hit is enough to skip the decrypting pass, so the slower search runs only
  // when the entries gave nothing.
  if (hits.isEmpty() && needle.size() >= fallbackMinQueryLength) {
    hits = co_await _searchUnindexedRows(chats, needle);
    if (alive.expired()) co_return hits;
  }
  // The stable sort keeps hits with equal times in the order they were found, so repeating a
  // search does not shuffle them.
  std::stable_sort(hits.begin(), hits.end(), newerFirst);
  co_return hits;
}

// Searches rows without an entry by decrypting them, at most fallbackRowsPerChat in each chat. The
// query must already be lower case.
QCoro::Task<QList<ChatSearchHit>> ChatsRepository::_searchUnindexedRows(QList<LocalChatRecord> chats,
                                                                         QString query) {
  std::weak_ptr<char> alive = _lifetime;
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
      // Warms the cache for the chat's rows together, so that the loop below mostly finds
      // plaintext ready and seldom has to yield.
      co_await _prefillDecryptCacheForRows(rows);
    } catch (...) {
      // Each row is decrypted on its own below.
    }
    if (alive.expired()) co_return hits;
    for (const LocalMessageRecord& row : rows) {
      if (!_hasCachedPlaintext(row)) {
        // Keeps input and drawing going while rows are opened one by one.
        co_await _yield();
        if (alive.expired()) co_return hits;
      }
      try {
        const QString plaintext = co_await _decryptRowCached(row);
        if (alive.expired()) co_return hits;
        // Not awaited, so the match below does not wait for the row's entry to be written.
        auto index = _ensureSearchIndex(row, plaintext);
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

void ChatsRepository::_startSearchIndexBackfill() {
  // The lambda captures nothing and takes the repository as a parameter. A coroutine's parameters
  // are copied into its frame, whereas captures live in the closure object, which is destroyed
  // when this method returns.
  auto fill = [](ChatsRepository* self) -> QCoro::Task<> {
    DetachedRun run(self->_detachedRuns);
    try {
      co_await self->backfillSearchIndexDeferred();
    } catch (...) {
      // Entries still missing are filled by a later backfill.
    }
  };
  // The QCoro task starts at the call and keeps running after its handle is dropped, so the search
  // does not wait for the fill.
  auto task = fill(this);
  Q_UNUSED(task);
}

// Returns the opened text, or null when the row has no entry or its entry has not been opened in
// its present form. The pointer leads into _openedSearchEntries, so it must not be kept across an
// insertion or a suspension.
const QString* ChatsRepository::_openedSearchText(const LocalMessageRecord& row) const {
  if (!row.hasSearchIndex()) return nullptr;
  const auto it = _openedSearchEntries.constFind(row.chatId + QChar(0) + row.id);
  if (it == _openedSearchEntries.constEnd()) return nullptr;
  // Comparing buffer address and size first spares a full comparison when both strings share the
  // same data; otherwise the contents decide.
  const QString& entry = *row.searchIndex;
  // A rewritten entry (an edit) must be opened again.
  const bool same = (it->entry.constData() == entry.constData() && it->entry.size() == entry.size()) ||
                    it->entry == entry;
  return same ? &it->text : nullptr;
}

// Fills _openedSearchEntries for rows whose entry is new or was rewritten. Chats with an
// exportable key are decrypted in background pieces; the rest, and whatever those pieces fail to
// open, goes through _decryptSearchIndex row by row. After a full run each wanted row has a cache
// entry, so a repeated search skips decryption.
QCoro::Task<> ChatsRepository::_openSearchEntries(QList<QList<LocalMessageRecord>> rowsByChat) {
  std::weak_ptr<char> alive = _lifetime;
  // Pieces small enough to spread one large chat over the pool's threads.
  constexpr qsizetype entriesPerJob = 2000;
  QList<LocalDecryptBatchInput> inputs;
  QList<QList<LocalMessageRecord>> inputRows;
  QList<LocalMessageRecord> oneByOne;
  for (const QList<LocalMessageRecord>& rows : rowsByChat) {
    QList<LocalMessageRecord> missing;
    for (const LocalMessageRecord& row : rows) {
      if (row.isIndexable() && row.hasSearchIndex() && !_openedSearchText(row)) missing.append(row);
    }
    if (missing.isEmpty()) continue;
    const QString chatId = missing.first().chatId;
    const std::optional<QByteArray> key = co_await _crypto.chatCrypto().exportChatKeyBytes(chatId);
    if (alive.expired()) co_return;
    // Without key bytes no background job can be built, so the chat's rows take the slower path
    // instead of being lost.
    if (!key) {
      oneByOne.append(missing);
      continue;
    }
    // With 4500 missing entries the pieces hold 2000, 2000 and 500 rows.
    for (qsizetype from = 0; from < missing.size(); from += entriesPerJob) {
      LocalDecryptBatchInput input;
      input.chatId = chatId;
      input.keyBytes = *key;
      const QList<LocalMessageRecord> piece = missing.mid(from, entriesPerJob);
      for (const LocalMessageRecord& row : piece) {
        // The id passed through _searchIndexMessageId must be the same one _decryptSearchIndex
        // uses, as both paths open the same stored entries.
        input.jobs.append(LocalDecryptJob{_searchIndexMessageId(row.id), *row.searchIndex});
      }
      inputs.append(std::move(input));
      // Appended in step with inputs and in job order, so result j of piece i belongs to
      // inputRows[i][j].
      inputRows.append(piece);
    }
  }

  // Every piece starts before any is awaited, so they run side by side.
  std::vector<QCoro::Task<QList<LocalDecryptBatchResult>>> running;
  running.reserve(static_cast<size_t>(inputs.size()));
  for (const LocalDecryptBatchInput& input : inputs) {
    QList<LocalDecryptBatchInput> one{input};
    running.push_back(decryptLocalChatsInBackground(std::move(one)));
  }
  for (size_t i = 0; i < running.size(); ++i) {
    QList<LocalDecryptBatchResult> results;
    try {
      results = co_await std::move(running[i]);
    } catch (...) {
      // A failed piece is treated as one without results, which sends all its rows to the
      // one-by-one path below.
      results.clear();
    }
    if (alive.expired()) co_return;
    const QList<LocalMessageRecord>& rows = inputRows[static_cast<qsizetype>(i)];
    for (qsizetype j = 0; j < rows.size(); ++j) {
      std::optional<QString> text;
      // The bounds check covers a result list shorter than the piece; rows beyond its end count as
      // not opened.
      if (!results.isEmpty() && j < results.first().size()) text = results.first()[j];
      if (!text) {
        // Left for the one-by-one path, which also reads older entry forms.
        oneByOne.append(rows[j]);
        continue;
      }
      _openedSearchEntries.insert(rows[j].chatId + QChar(0) + rows[j].id, OpenedSearchEntry{*rows[j].searchIndex, *text});
    }
  }

  for (const LocalMessageRecord& row : oneByOne) {
    const std::optional<QString> text = co_await _decryptSearchIndex(row);
    if (alive.expired()) co_return;
    // An entry that cannot be opened is remembered as no text.
    _openedSearchEntries.insert(row.chatId + QChar(0) + row.id, OpenedSearchEntry{*row.searchIndex, text.value_or(QString())});
  }
}

// Opens one entry and reports every failure, including an exception, as no value, so the caller's
// loop needs no handling of its own.
QCoro::Task<std::optional<QString>> ChatsRepository::_decryptSearchIndex(LocalMessageRecord row) {
  if (!row.hasSearchIndex()) co_return std::nullopt;
  const QString stored = *row.searchIndex;
  try {
    const QString text = co_await _crypto.decryptLocalStoredCopy(row.chatId, _searchIndexMessageId(row.id), stored);
    // The store hands an entry it cannot open back unchanged: its ciphertext
    // is no search text.
    if (text == stored) co_return std::nullopt;
    co_return text;
  } catch (...) {
    co_return std::nullopt;
  }
}

// Matches one decrypted message against file name, body and poll, and builds the hit. System
// messages are never hits.
std::optional<ChatSearchHit> ChatsRepository::_searchHitFromDecrypted(const LocalChatRecord& chat,
                                                                      const QString& plaintext,
                                                                      const QString& query,
                                                                      const LocalMessageRecord& row) const {
  if (plaintext.startsWith(QLatin1String("[system]"))) return std::nullopt;
  ParsedEnvelope envelope;
  try {
    envelope = MessageEnvelopeCodec::parse(plaintext);
  } catch (...) {
    // Text that cannot be parsed as an envelope is searched as it stands rather than skipped.
    envelope.body = plaintext;
  }
  const std::optional<QString> fileName = _extractFileName(envelope.body);
  const bool fileMatch = fileName && fileName->toLower().contains(query);
  const bool bodyMatch = envelope.body.toLower().contains(query);
  bool pollMatch = false;
  if (envelope.poll) {
    // Options count as matches too, but the snippet shows the question: searching "pizza" in a
    // poll "Lunch?" with the option "Pizza" gives "Опрос: Lunch?", provided the body itself does
    // not match.
    pollMatch = envelope.poll->question.toLower().contains(query) ||
                std::any_of(envelope.poll->options.cbegin(), envelope.poll->options.cend(),
                            [&query](const QString& option) { return option.toLower().contains(query); });
  }
  if (!fileMatch && !bodyMatch && !pollMatch) return std::nullopt;

  ChatSearchHit hit;
  hit.chatId = chat.id;
  hit.chatTitle = chat.title;
  // A file match wins over a body match, and the poll form is used only when neither applies. A
  // body snippet is passed on at full length, unlike one from indexedSnippet.
  if (pollMatch && !fileMatch && !bodyMatch) {
    hit.snippet = QStringLiteral("Опрос: ") + envelope.poll->question;
  } else if (fileMatch) {
    hit.snippet = QStringLiteral("Файл: ") + *fileName;
  } else {
    hit.snippet = envelope.body;
  }
  hit.createdAt = localTimeFromMillis(row.createdAtMillis);
  hit.isFileHit = fileMatch;
  return hit;
}

}  // namespace lumex
