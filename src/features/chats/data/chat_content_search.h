#pragma once
// Message content search: the encrypted per-message search entries first,
// then a bounded decrypting pass over recent rows that have none yet.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

#include "features/chats/data/local_chat_records.h"
#include "features/chats/domain/chat_search_hit.h"

namespace lumex {

class ChatReader;
class ChatsSharedState;
class E2eeMessageCrypto;
class LocalChatsDatabase;

class ChatContentSearch {
 public:
  ChatContentSearch(ChatsSharedState& state, ChatReader& reader, E2eeMessageCrypto& crypto,
                    LocalChatsDatabase& localDb);

  // Messages of all local chats whose text contains the query (trimmed,
  // any letter case), newest first; bad rows are skipped, never raised.
  QCoro::Task<QList<ChatSearchHit>> searchChatContent(QString query);
  // What this session opened goes: at an account switch or a wipe.
  void forgetOpened() { _openedSearch.clear(); }

 private:
  // Opened search entries of this session, by chat, as of the store's
  // revision of that chat's rows: a search reads a chat's rows again only
  // when that revision moved, and opens only entries it has not opened.
  struct OpenedSearchEntry {
    QString messageId;
    qint64 createdAtMillis = 0;
    // Hash of the stored entry it was opened from: a rewritten entry (an
    // edit) hashes differently and is opened again.
    size_t entryHash = 0;
    // Where its text lies in the chat's texts; empty when unreadable.
    qsizetype textAt = 0;
    qsizetype textLength = 0;
  };
  struct OpenedSearchChat {
    quint64 revision = 0;
    // Newest first, as a search lists its hits; their texts lie in this
    // order in `texts`.
    std::vector<OpenedSearchEntry> entries;
    // Every entry's text followed by a separator, in one piece: a search
    // scans the chat in one pass over contiguous memory.
    QString texts;
    QStringView textOf(const OpenedSearchEntry& entry) const {
      return QStringView(texts).sliced(entry.textAt, entry.textLength);
    }
  };
  // A chat whose opened entries are out of date, with its entries read at
  // `revision`.
  struct StaleSearchChat {
    QString chatId;
    quint64 revision = 0;
    QList<LocalSearchEntry> entries;
  };

  QCoro::Task<std::optional<QString>> _decryptSearchIndex(QString chatId, QString messageId, QString entry);
  std::optional<ChatSearchHit> _searchHitFromDecrypted(const LocalChatRecord& chat, const QString& plaintext,
                                                       const QString& query,
                                                       const LocalMessageRecord& row) const;
  QCoro::Task<QList<ChatSearchHit>> _searchUnindexedRows(QList<LocalChatRecord> chats, QString query);
  // Opens, in background workers, the search entries of these chats' rows
  // that the session has not opened yet, and keeps each chat's texts in
  // memory as of the revision its rows were read at.
  QCoro::Task<> _openSearchEntries(QList<StaleSearchChat> chats);
  void _startSearchIndexBackfill();

  ChatsSharedState& _s;
  ChatReader& _reader;
  E2eeMessageCrypto& _crypto;
  LocalChatsDatabase& _localDb;
  // Memory only; gone at an account switch or a wipe.
  QHash<QString, OpenedSearchChat> _openedSearch;
};

}  // namespace lumex
