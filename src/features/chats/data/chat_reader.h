#pragma once
// Reading: stored rows to messages with placeholders for rows still to be
// decrypted, the decrypt cache, background decryption in batches, the move
// of wire ciphertext to local copies, the encrypted search entries, and the
// rewriting of a stored message's form.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>

#include "features/chats/data/local_chat_records.h"
#include "features/chats/domain/chat_message.h"
#include "features/chats/domain/chat_sync_event.h"

namespace lumex {

class ChatDirectory;
class ChatOutbox;
class ChatsSharedState;
class E2eeMessageCrypto;
class LocalChatsDatabase;

class ChatReader : public QObject {
  Q_OBJECT

 public:
  static inline const QString undecryptableText = QStringLiteral("Не удалось расшифровать сообщение");
  static constexpr qsizetype decryptCacheCapacity = 800;
  static constexpr qsizetype decryptBatchEmitSize = 6;

  ChatReader(ChatsSharedState& state, ChatDirectory& directory, ChatOutbox& outbox, E2eeMessageCrypto& crypto,
             LocalChatsDatabase& localDb, QObject* parent = nullptr);

  // The chat's 50 newest stored messages and its messages still being sent,
  // oldest first; rows not yet decrypted come back as placeholders.
  QCoro::Task<QList<ChatMessage>> listMessages(QString chatId);
  QCoro::Task<QList<ChatMessage>> listMessagesByIds(QString chatId, QStringList messageIds);
  QCoro::Task<QStringList> listLocalMessageIdsBefore(QString chatId, QDateTime before);
  // Fills the missing search entries of up to 5 chats.
  QCoro::Task<> backfillSearchIndexDeferred();
  QCoro::Task<> backfillSearchIndexForChat(QString chatId);
  // Fills the missing search entries of a chat whose page was just merged,
  // from the rows already held as local copies (opened on a worker). Rows
  // still in the server's form are left to the merge that reads them again,
  // or to the next full backfill: reading one here would check and open it
  // on this thread, and move its session, before the merge reads it. One run
  // per chat at a time; a call while one runs makes it look again.
  QCoro::Task<> backfillSearchIndexAfterMerge(QString chatId);
  static constexpr qsizetype mergedBackfillRows = 400;

  QCoro::Task<std::optional<ChatMessage>> rowToChatMessage(LocalMessageRecord row, bool chatBlocked);
  QCoro::Task<> prefillDecryptCacheForRows(QList<LocalMessageRecord> rows);
  QCoro::Task<QString> decryptRowCached(LocalMessageRecord row);
  QCoro::Task<QString> decryptRow(LocalMessageRecord row);
  bool hasCachedPlaintext(const LocalMessageRecord& row) const {
    return _decryptCache.contains(decryptCacheKey(row));
  }
  // The plaintexts decrypted in this run, by cache key (chat, id, stored form).
  QHash<QString, QString> decryptedSnapshot() const { return _decryptCache; }
  void invalidateDecryptCacheForMessage(const QString& chatId, const QString& messageId);
  void invalidateDecryptCacheForChat(const QString& chatId);
  QCoro::Task<> ensureSearchIndex(LocalMessageRecord row, QString plaintext);

  // The stored form it wrote.
  QCoro::Task<QString> persistLocalPlainEnvelope(QString chatId, QString envelopeText, QString messageId);
  // Stores a rewritten message form, dropping its cached plaintext and search entry.
  QCoro::Task<> storeRewrittenForm(QString chatId, QString messageId, QString stored);

  static QString searchIndexMessageId(const QString& messageId) {
    return messageId + QStringLiteral(":search");
  }
  static std::optional<QString> extractFileName(const QString& body);

  bool hasBackgroundWork() const { return _decryptRuns > 0; }
  // The account was left: its runs stopped and never release what they took.
  void endAccountWork();
  void clearCache();

 signals:
  void messagesDecrypted(const lumex::DecryptedChatMessages& batch);

 private:
  friend class ChatsRepositoryTestAccess;

  QCoro::Task<QList<ChatMessage>> _buildChatMessagesFromRows(QString chatId, QList<LocalMessageRecord> rows,
                                                             bool includeOutboundPending);
  void _scheduleBackgroundDecrypt(const QList<LocalMessageRecord>& rows);
  QCoro::Task<> _decryptPendingRows(QList<LocalMessageRecord> rows);
  static QString decryptCacheKey(const LocalMessageRecord& row);
  void _putDecryptCache(const QString& key, const QString& plaintext);
  void _removeDecryptCacheKeys(const std::function<bool(const QString&)>& test);
  QCoro::Task<> _migrateInboundWireToLocal(QString chatId, QString messageId, QString plaintext);
  std::optional<QString> _peerUserIdForDecrypt(const LocalMessageRecord& row) const;
  static QString _buildSearchableText(const QString& plaintext);
  std::optional<ChatMessage> _messageFromPlaintext(const LocalMessageRecord& row, const QString& plaintext);
  ChatMessage _pendingPlaceholder(const LocalMessageRecord& row) const;
  ChatMessage _undecryptableForm(const LocalMessageRecord& row) const;
  static bool _isBrokenEnvelope(const QString& plaintext);

  ChatsSharedState& _s;
  ChatDirectory& _directory;
  ChatOutbox& _outbox;
  E2eeMessageCrypto& _crypto;
  LocalChatsDatabase& _localDb;

  // Marks `key` as used last.
  void _touchDecryptCacheKey(const QString& key);

  QHash<QString, QString> _decryptCache;
  // Each cached key's last use, and the keys by it (least recently used
  // first): a use costs a lookup, not a walk of the whole cache.
  QHash<QString, quint64> _decryptCacheUse;
  std::map<quint64, QString> _decryptCacheOrder;
  quint64 _decryptCacheUses = 0;
  // The cached keys of each message (chat and message id): dropping a
  // message's entries costs a lookup, not a walk of the whole cache.
  QHash<QString, QStringList> _decryptCacheByMessage;
  // Forgets `key` in the use order and the message index (not the cache).
  void _forgetDecryptCacheKey(const QString& key);
  QSet<QString> _decryptInFlight;
  int _decryptRuns = 0;
  // Chats whose after-merge backfill runs, each with whether another page
  // was merged meanwhile.
  QHash<QString, bool> _mergedBackfills;
  // Writes the search entries of a chat's `rows` (local copies): the entries
  // are built and sealed on a worker, which also opens the copies whose
  // plaintext is not known here; rows that do not open are left out.
  QCoro::Task<> _indexLocalRows(QString chatId, QList<LocalMessageRecord> rows);
};

}  // namespace lumex
