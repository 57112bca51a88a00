#pragma once
// The per-user local store of chats and messages: knows which user is bound,
// opens that user's file on first use and forwards each operation to it.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/e2ee/fifo_lock_table.h"
#include "core/errors/state_error.h"
#include "features/chats/data/desktop_local_chat_store.h"
#include "platform/clock.h"

namespace lumex {

// Work of an account that is no longer the bound one (a switch began, the
// store was rebound or wiped) reached a store, cursor or metadata write: the
// work ends here, quietly, and writes nothing into the next account's data.
class AccountSwitchedError : public StateError {
 public:
  AccountSwitchedError() : StateError(QStringLiteral("account_switched")) {}
};

class LocalChatsDatabase : public QObject {
  Q_OBJECT

 public:
  // The database passphrase of a user (the base64 database key).
  using PassphraseProvider = std::function<QCoro::Task<QString>(QString userId)>;

  LocalChatsDatabase(PassphraseProvider passphraseProvider, QString supportDirectory,
                     Clock& clock = Clock::system(), QObject* parent = nullptr);
  ~LocalChatsDatabase() override;

  std::optional<QString> boundUserId() const { return _boundUserId; }

  // The generation of per-account work: noted when such work starts and
  // checked before each write it makes after a wait. It moves when an
  // account switch begins (`endAccountWork`), when another user is bound and
  // when the store is wiped.
  quint64 generation() const { return _workGeneration; }
  bool isCurrent(quint64 generation) const { return generation == _workGeneration; }
  // Throws AccountSwitchedError for work of an earlier generation.
  void checkGeneration(quint64 generation) const;
  // Ends the bound account's work: everything it still runs fails its next
  // generation check. Called before the active account changes.
  void endAccountWork();
  // Ends the bound account's work as the active account changes, and marks
  // the store as between accounts until a user is bound (`switchUser`): it
  // may still hold the account left while the next one's sign-in is already
  // active, so no work for an account starts meanwhile.
  void leaveAccount();
  bool isBetweenAccounts() const { return _betweenAccounts; }
  // The open store, if any (tests, and the flush at quit).
  std::shared_ptr<DesktopLocalChatStore> openStore() const { return _store; }
  // Whether the bound user's file is being read now: every operation waits
  // for that read (seconds for a large file on a busy machine).
  bool isOpening() const { return _opening; }

  // Binds another user: the open store is closed (its unsaved changes
  // written) and the next operation opens that user's file.
  QCoro::Task<> switchUser(QString userId);
  // Closes the store and deletes the bound user's file (and any unreadable
  // copies moved aside); unbinds the user.
  QCoro::Task<> wipeAndClose();

  QCoro::Task<QList<LocalChatRecord>> listChats();
  // The chat records of `userId`'s file read ahead of the store's open
  // (DesktopLocalChatStore::readChatsAhead), for a list to show while the
  // messages load; the store's own listing replaces them. None unless that
  // user is bound, once the store is open (its listing answers at once),
  // while rows newer than the file wait to be written, or when the binding
  // changes meanwhile.
  QCoro::Task<std::optional<QList<LocalChatRecord>>> readChatsAhead(QString userId);
  QCoro::Task<QList<LocalMessageRecord>> listChatMessages(QString chatId);
  QCoro::Task<> upsertChat(LocalChatRecord chat);
  QCoro::Task<> insertMessage(LocalMessageRecord message);
  QCoro::Task<> updateMessageCiphertext(QString chatId, QString messageId, QString ciphertext);
  // Only while the row still holds `expected`: whether it was written.
  QCoro::Task<bool> replaceMessageCiphertext(QString chatId, QString messageId, QString expected,
                                             QString ciphertext);
  // The message's place in time; the server's time replaces the one this
  // computer's clock gave a message sent here.
  QCoro::Task<> updateMessageCreatedAt(QString chatId, QString messageId, qint64 createdAtMillis);
  QCoro::Task<> updateMessageSearchIndex(QString chatId, QString messageId,
                                         std::optional<QString> searchIndex);
  // Writes each entry whose row still holds the form it was built from and
  // has no entry yet (DesktopLocalChatStore::addMissingSearchEntries).
  QCoro::Task<> addMissingSearchEntries(QString chatId, QList<LocalSearchEntryWrite> entries);
  QCoro::Task<std::optional<LocalMessageRecord>> getChatMessage(QString chatId, QString messageId);
  QCoro::Task<QList<LocalMessageRecord>> listChatMessagesByIds(QString chatId, QStringList messageIds);
  QCoro::Task<QList<LocalMessageRecord>> listRecentChatMessages(QString chatId);
  QCoro::Task<QList<LocalMessageRecord>> listChatMessagesBefore(QString chatId, qint64 beforeMillis);
  // The rows created strictly after the time, oldest first (a read as long
  // as its answer, not as the chat).
  QCoro::Task<QList<LocalMessageRecord>> listChatMessagesAfter(QString chatId, qint64 afterMillis);
  // The chat's newest row the filter takes, read from the newest back.
  QCoro::Task<std::optional<LocalMessageRecord>> newestChatMessage(QString chatId, LocalRowFilter filter);
  // How many rows created strictly after the time the filter takes; no row
  // is copied.
  QCoro::Task<qsizetype> countChatMessagesAfter(QString chatId, qint64 afterMillis, LocalRowFilter filter);
  QCoro::Task<qsizetype> countChatMessages(QString chatId);
  QCoro::Task<QList<LocalMessageRecord>> listChatMessagesWithoutSearchIndex(QString chatId, qsizetype limit);
  QCoro::Task<LocalSearchEntries> listChatSearchEntries(QString chatId);
  // Changes whenever the chat's rows change (see LocalMessageTable::chatRevision).
  QCoro::Task<quint64> chatRevision(QString chatId);
  // Per chat, its revision, and unless it is the one `known` holds for the
  // chat, its rows as of that revision, to list its search entries from on
  // any thread (LocalMessageTable::searchSources).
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
  QCoro::Task<> deleteMessageForAll(QString chatId, QString messageId);
  QCoro::Task<> deleteMessageForMe(QString chatId, QString messageId);
  // A small sealed companion file of the bound user's store (see
  // DesktopLocalChatStore::readCompanion); the wipe removes it too.
  QCoro::Task<std::optional<QByteArray>> readCompanion(QString name);
  QCoro::Task<> writeCompanion(QString name, QByteArray plaintext);
  // The sync engine's catch-up marks (see DesktopLocalChatStore).
  QCoro::Task<ChatSyncMark> chatSyncMark(QString chatId);
  QCoro::Task<> setChatSyncMark(QString chatId, ChatSyncMark mark);
  QCoro::Task<bool> markChatsNeedingCatchUp(QStringList chatIds);
  QCoro::Task<QStringList> listChatsNeedingCatchUp();
  // Writes the bound user's unsaved changes now and waits for the write.
  QCoro::Task<> flush();

 signals:
  // The generation moved: holders of per-account state drop it.
  void accountWorkEnded();
  // isOpening() changed.
  void openingChanged();

 private:
  struct PendingOpen;

  // The open store, opening it on first use; concurrent callers share one
  // open. An open that a later switch superseded fails "local_store_switched".
  QCoro::Task<std::shared_ptr<DesktopLocalChatStore>> _desktopStore();
  QCoro::Task<> _openDesktopStore(std::shared_ptr<PendingOpen> pending);
  QCoro::Task<> _closeStore(std::shared_ptr<DesktopLocalChatStore> store, std::optional<QString> deletePath);
  // The store for a file: the one a failed close left holding unsaved rows,
  // else a new one.
  std::shared_ptr<DesktopLocalChatStore> _storeFor(const QString& path, const QString& passphrase);
  void _setPending(std::shared_ptr<PendingOpen> pending);

  template <typename R, typename... P>
  QCoro::Task<R> _with(QCoro::Task<R> (DesktopLocalChatStore::*operation)(P...), P... args);

  PassphraseProvider _passphraseProvider;
  QString _supportDirectory;
  Clock& _clock;
  std::optional<QString> _boundUserId;
  bool _betweenAccounts = false;
  std::shared_ptr<DesktopLocalChatStore> _store;
  std::shared_ptr<PendingOpen> _pending;
  // Stores whose final write failed, by file: their rows are written at the
  // next open of that file, or at quit.
  QHash<QString, std::shared_ptr<DesktopLocalChatStore>> _unsaved;
  bool _opening = false;
  quint64 _openGeneration = 0;
  quint64 _workGeneration = 0;
  // Opening and closing files take turns, so a user's file is never read
  // while its previous store is still writing it.
  FifoLockTable _lifecycle;
};

}  // namespace lumex
