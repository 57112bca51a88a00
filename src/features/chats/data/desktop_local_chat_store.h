#pragma once
// One user's chats and messages, held in memory and written back as one
// encrypted file. Operations run one at a time in the order asked. A change
// schedules a whole-file write 40 ms later (a burst makes one write, and a
// steady stream waits at most 2 s); the write runs on a worker thread from a
// snapshot of the rows and replaces the file atomically. A failed write keeps
// the changes unsaved and is tried again; what is unsaved is written when
// the application quits. A file that cannot be decrypted or parsed is moved
// aside, never deleted.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QSet>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "core/e2ee/fifo_lock_table.h"
#include "features/chats/data/chat_sync_marks.h"
#include "features/chats/data/local_chat_file.h"
#include "features/chats/data/local_chat_records.h"
#include "features/chats/data/local_message_table.h"
#include "platform/clock.h"

namespace lumex {

struct LocalMessageUpdate {
  std::optional<QString> ciphertext;
  std::optional<bool> deletedForAll;
  std::optional<bool> deletedForMe;
  std::optional<QString> searchIndex;
  // Whether `searchIndex` (also none) replaces the stored one.
  bool setSearchIndex = false;
  // The server's time of a message first stamped by this computer's clock.
  std::optional<qint64> createdAtMillis;
};

// A search entry for a row that has none, written only while the row still
// holds the form it was built from.
struct LocalSearchEntryWrite {
  QString messageId;
  QString builtFrom;
  QString entry;
};

class DesktopLocalChatStore : public QObject, public std::enable_shared_from_this<DesktopLocalChatStore> {
  Q_OBJECT

 public:
  static constexpr int pageSize = 50;
  static constexpr int missingSearchIndexChats = 5;

  // Always owned by a shared pointer: queued work keeps the store alive.
  static std::shared_ptr<DesktopLocalChatStore> create(const QString& passphrase,
                                                       Clock& clock = Clock::system());
  ~DesktopLocalChatStore() override;

  static QString filePathForUser(const QString& supportDirectory, const QString& userId) {
    return LocalChatFile::pathForUser(supportDirectory, userId);
  }

  // Binds the file and loads it (off the UI thread) when it exists. A store
  // whose final write failed at close keeps its rows; opened again on the
  // same file it serves them and writes them at once.
  QCoro::Task<> open(QString path);
  // Writes what is unsaved, then forgets the file and the rows. A final
  // write that fails is reported by throwing after the store has closed; the
  // unsaved rows stay held for the next open (or the flush at quit).
  QCoro::Task<> close();
  // Forgets unsaved rows and the file without writing (the file is wiped).
  void discard();

  QCoro::Task<QList<LocalChatRecord>> listChats();
  QCoro::Task<QList<LocalMessageRecord>> listChatMessages(QString chatId);
  QCoro::Task<> upsertChat(LocalChatRecord chat);
  QCoro::Task<> insertMessage(LocalMessageRecord message);
  QCoro::Task<> updateMessage(QString chatId, QString messageId, LocalMessageUpdate update);
  // Replaces the stored form only while the row still holds `expected`;
  // whether it did.
  QCoro::Task<bool> replaceMessageCiphertext(QString chatId, QString messageId, QString expected,
                                             QString ciphertext);
  // Writes each entry whose row still holds `builtFrom` and has no entry yet.
  QCoro::Task<> addMissingSearchEntries(QString chatId, QList<LocalSearchEntryWrite> entries);
  QCoro::Task<std::optional<LocalMessageRecord>> getChatMessage(QString chatId, QString messageId);
  QCoro::Task<QList<LocalMessageRecord>> listChatMessagesByIds(QString chatId, QStringList messageIds);
  QCoro::Task<QList<LocalMessageRecord>> listRecentChatMessages(QString chatId);
  QCoro::Task<QList<LocalMessageRecord>> listChatMessagesBefore(QString chatId, qint64 beforeMillis);
  QCoro::Task<QList<LocalMessageRecord>> listChatMessagesAfter(QString chatId, qint64 afterMillis);
  QCoro::Task<std::optional<LocalMessageRecord>> newestChatMessage(QString chatId, LocalRowFilter filter);
  QCoro::Task<qsizetype> countChatMessagesAfter(QString chatId, qint64 afterMillis, LocalRowFilter filter);
  QCoro::Task<qsizetype> countChatMessages(QString chatId);
  QCoro::Task<QList<LocalMessageRecord>> listChatMessagesWithoutSearchIndex(QString chatId, qsizetype limit);
  QCoro::Task<LocalSearchEntries> listChatSearchEntries(QString chatId);
  QCoro::Task<quint64> chatRevision(QString chatId);
  // See LocalMessageTable::searchSources.
  QCoro::Task<std::vector<LocalSearchSource>> listSearchSources(QStringList chatIds,
                                                                QHash<QString, quint64> known);
  QCoro::Task<QStringList> listChatIdsMissingSearchIndex();
  QCoro::Task<> deleteChat(QString chatId);
  // Removes every chat (its row, messages and catch-up mark) not in
  // `keepChatIds`; answers the ids of the rows removed. With `listedFrom`,
  // only the rows among those ids go: a chat whose row was stored after
  // that list was read (while the server's list was on its way) stays.
  // Messages and marks without a row go in either case.
  QCoro::Task<QStringList> purgeChatsExcept(QSet<QString> keepChatIds,
                                            std::optional<QSet<QString>> listedFrom = std::nullopt);
  QCoro::Task<> clearChatMessages(QString chatId);

  // A small companion of the file, "<file>.<name>" (name of letters only),
  // sealed under the same key and replaced atomically, off the UI thread.
  // Reading gives none when it does not exist, is larger than
  // maxCompanionBytes or does not authenticate (the next write replaces it).
  static constexpr qint64 maxCompanionBytes = 64 * 1024 * 1024;
  QCoro::Task<std::optional<QByteArray>> readCompanion(QString name);
  QCoro::Task<> writeCompanion(QString name, QByteArray plaintext);
  static QString companionPath(const QString& path, const QString& name);

  // The sync engine's marks of how complete each chat's messages are
  // (ChatSyncMarks), kept in the companion "sync" that every write of the
  // file writes next, from the same state. A companion that does not read
  // beside a file that does marks every stored chat for a full catch-up;
  // one beside no file, or beside a file set aside, is not believed.
  static constexpr const char* syncMarksCompanion = "sync";
  QCoro::Task<ChatSyncMark> chatSyncMark(QString chatId);
  // An empty mark removes the chat's.
  QCoro::Task<> setChatSyncMark(QString chatId, ChatSyncMark mark);
  // Marks the chats for a catch-up; whether any was not marked already.
  QCoro::Task<bool> markChatsNeedingCatchUp(QStringList chatIds);
  QCoro::Task<QStringList> listChatsNeedingCatchUp();
  // Writes what is unsaved now, and the marks with it, and waits for the
  // write; throws when it fails (the changes stay unsaved and are retried).
  QCoro::Task<> flush();

  // The chat records at the head of the file at `path`, read on a worker
  // thread without a store (LocalChatReader::readChats): rows to show while
  // a store still loads the whole file. None when the file is missing or its
  // head does not read.
  static QCoro::Task<std::optional<QList<LocalChatRecord>>> readChatsAhead(QString path, QString passphrase);

  // Writes what is unsaved now, on this thread (application quit).
  void flushBlocking();
  bool hasUnsavedChanges() const { return _savedSeq < _changeSeq; }
  // Between a finished open and close; every operation fails otherwise.
  bool isOpen() const { return _open; }
  const QString& path() const { return _path; }

 signals:
  void fileWritten();
  void writeFailed(const QString& error);
  void fileMovedAside(const QString& asidePath);

 private:
  DesktopLocalChatStore(const QString& passphrase, Clock& clock);

  struct WriteJob {
    QList<LocalChatRecord> chats;
    // Let go by the write once the file is written.
    std::shared_ptr<LocalMessageRows> messages;
    QByteArray key;
    QString path;
    quint64 seq = 0;
    std::shared_ptr<std::atomic<quint64>> latestWritten;
    // Written after the file when set.
    std::optional<ChatSyncMarks::Map> syncMarks;
  };
  WriteJob _writeJob(quint64 seq) const;
  struct WriteOutcome {
    bool skipped = false;
    QString error;
    std::shared_ptr<LocalWrittenFile> written;
  };
  static WriteOutcome runWriteJob(const WriteJob& job);

  template <typename F>
  auto _locked(F work) -> QCoro::Task<decltype(work())>;
  void _markDirty();
  void _scheduleWrite();
  void _queuePersist();
  // `awaited`: a caller waits for this write (a flush), so it runs at the
  // UI thread's priority rather than in the lowered pool.
  void _persistUnlocked(bool awaited = false);
  void _onWriteFinished(quint64 seq, const WriteOutcome& outcome);

  Clock& _clock;
  QByteArray _key;
  QString _path;
  bool _open = false;
  QList<LocalChatRecord> _chats;
  LocalMessageTable _messages;
  ChatSyncMarks::Map _syncMarks;
  // Whether the marks' companion may exist: it is then written with the file.
  bool _writesSyncMarks = false;
  FifoLockTable _chain;
  FifoLockTable _writes;
  std::unique_ptr<TimerHandle> _timer;
  // Changes are numbered; a write saves everything up to its number.
  quint64 _changeSeq = 0;
  quint64 _queuedSeq = 0;
  quint64 _savedSeq = 0;
  std::optional<qint64> _firstUnqueuedChangeMillis;
  qint64 _retryDelayMillis = 0;
  QString _lastWriteError;
  std::shared_future<void> _running;
  std::shared_ptr<std::atomic<quint64>> _latestWritten = std::make_shared<std::atomic<quint64>>(0);
};

}  // namespace lumex
