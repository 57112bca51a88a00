#pragma once
// Message content search: the encrypted per-message search entries first,
// then a bounded decrypting pass over recent rows that have none yet.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>
#include <vector>

#include "features/chats/data/local_message_table.h"
#include "features/chats/domain/chat_search_hit.h"

namespace lumex {

class CaseFoldedMatcher;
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
    qint64 createdAtMillis = 0;
    // Hash of its message id and the stored entry it was opened from: a
    // rewritten entry (an edit) hashes differently and is opened again.
    size_t key = 0;
    // Where its text lies in the chat's texts: the place in its block; empty
    // when unreadable.
    qsizetype textAt = 0;
    qint32 textLength = 0;
    qint32 block = 0;
    // Where its message id lies in the chat's ids.
    qint32 idAt = 0;
    qint32 idLength = 0;
  };
  struct OpenedSearchChat {
    quint64 revision = 0;
    // Newest first, as a search lists its hits.
    std::vector<OpenedSearchEntry> entries;
    // The entries' texts in this order, each followed by a separator, in a
    // few large blocks: a search scans a chat in one pass over contiguous
    // memory per block. Block b holds the entries up to blockEnds[b].
    std::vector<QString> blocks;
    std::vector<qsizetype> blockEnds;
    // The entries' message ids (UTF-8), one after another.
    QByteArray ids;
    QString messageIdOf(const OpenedSearchEntry& entry) const {
      return QString::fromUtf8(QByteArrayView(ids).sliced(entry.idAt, entry.idLength));
    }
    QStringView textOf(const OpenedSearchEntry& entry) const {
      return QStringView(blocks[static_cast<size_t>(entry.block)]).sliced(entry.textAt, entry.textLength);
    }
  };
  // A chat's entries as the session will keep them, in the order of its
  // stored entries, before any is opened: texts taken over from what the
  // session opened before where the stored entry is unchanged, and the
  // positions of the rest, to open.
  struct PlannedSearchChat {
    std::vector<OpenedSearchEntry> entries;
    // The kept texts (views into `before`'s), by entry; empty when nothing
    // is kept.
    std::vector<QStringView> kept;
    std::vector<qsizetype> missing;
  };
  // Any thread: both are read-only; `before` may be null.
  static PlannedSearchChat planSearchChat(const LocalSearchEntries& stored, const OpenedSearchChat* before);

  // A chat whose opened entries are out of date, with its entries read at
  // `revision`.
  struct StaleSearchChat {
    QString chatId;
    quint64 revision = 0;
    // Shared with the workers that open them.
    std::shared_ptr<const LocalSearchEntries> entries;
  };

  // A chat to scan, with what its hits show.
  struct ScannedChat {
    std::shared_ptr<const OpenedSearchChat> opened;
    QString chatId;
    QString chatTitle;
  };
  // The hits of the matcher's needle (trimmed, lower case) in these chats,
  // in their order, each chat's newest first; any thread.
  static QList<ChatSearchHit> scanChats(const std::vector<ScannedChat>& chats,
                                        const CaseFoldedMatcher& matcher);

  QCoro::Task<std::optional<QString>> _decryptSearchIndex(QString chatId, QString messageId, QString entry);
  std::optional<ChatSearchHit> _searchHitFromDecrypted(const LocalChatRecord& chat, const QString& plaintext,
                                                       const QString& query,
                                                       const LocalMessageRecord& row) const;
  // `mayRepeat`: whether a search whose two passes may have missed a row
  // between them searches once more.
  QCoro::Task<QList<ChatSearchHit>> _searchChatContent(QString query, bool mayRepeat);
  // Indexable rows without a search entry, per chat (at most a page each).
  QCoro::Task<QList<QList<LocalMessageRecord>>> _listUnindexedRows(QList<LocalChatRecord> chats);
  // Whether any chat's rows changed since its entries were opened.
  QCoro::Task<bool> _anyChatChangedSinceOpened(QList<LocalChatRecord> chats);
  QCoro::Task<QList<ChatSearchHit>> _searchUnindexedRows(QList<LocalChatRecord> chats,
                                                         QList<QList<LocalMessageRecord>> rowsByChat,
                                                         QString query);
  // Opens, in background workers, the search entries of these chats' rows
  // that the session has not opened yet, and keeps each chat's texts in
  // memory as of the revision its rows were read at.
  QCoro::Task<> _openSearchEntries(QList<StaleSearchChat> chats);
  void _startSearchIndexBackfill();

  ChatsSharedState& _s;
  ChatReader& _reader;
  E2eeMessageCrypto& _crypto;
  LocalChatsDatabase& _localDb;
  // Memory only; gone at an account switch or a wipe. Read-only once
  // made: a scan on the workers holds what it scans.
  QHash<QString, std::shared_ptr<const OpenedSearchChat>> _openedSearch;
};

}  // namespace lumex
