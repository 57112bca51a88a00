/*
 * Keeps at most one chat store open for the bound user and sends the row operations to it through
 * `_with`, which gets the store from `_desktopStore`, where callers arriving during an open share
 * it. Opens and closes run one after another under a single key of `_lifecycle`. Two counters
 * guard against a change of user: `_openGeneration` drops a store whose open was overtaken, and
 * `_workGeneration` fails account work begun earlier. Coroutines here can resume after the object
 * is gone or the binding has moved, so after a wait they check a `QPointer` or a generation before
 * they rely on members.
 */
#include "features/chats/data/local_chats_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <coroutine>
#include <exception>
#include <vector>

#include "core/errors/state_error.h"
#include "features/chats/data/chats_log.h"
#include "platform/log.h"

namespace lumex {

namespace {

// One key for all files, so opening one user's file also waits its turn behind the close of
// another's.
const QString kLifecycleKey = QStringLiteral("lifecycle");

}  // namespace

// One open of the store that every caller arriving meanwhile waits for.
struct LocalChatsDatabase::PendingOpen {
  // The `_openGeneration` this open started under. If the two differ later, a switch or wipe came
  // in between and the store must not be handed out.
  quint64 generation = 0;
  bool done = false;
  std::shared_ptr<DesktopLocalChatStore> store;
  // Set instead of `store` when the open failed; each waiter rethrows it.
  std::exception_ptr error;
  std::vector<std::coroutine_handle<>> waiters;

  // Called once the outcome is stored. `done` is set first, so a later `wait()` does not suspend,
  // and the list is emptied by the exchange, so no handle is resumed twice.
  void complete() {
    done = true;
    for (auto handle : std::exchange(waiters, {})) {
      // Resumed on a later turn so one waiter never runs inside another.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
  }
  // The awaiter holds a plain pointer to this object, so a caller must keep its own `shared_ptr`
  // for as long as it waits.
  auto wait() {
    struct Awaiter {
      PendingOpen* pending;
      // True when the open finished before the caller began to wait; the caller then goes on
      // without a turn of the event loop.
      bool await_ready() const noexcept { return pending->done; }
      void await_suspend(std::coroutine_handle<> handle) { pending->waiters.push_back(handle); }
      void await_resume() const noexcept {}
    };
    return Awaiter{this};
  }
};

// `clock` is kept by reference and must outlive this object.
LocalChatsDatabase::LocalChatsDatabase(PassphraseProvider passphraseProvider, QString supportDirectory,
                                       Clock& clock, QObject* parent)
    : QObject(parent),
      _passphraseProvider(std::move(passphraseProvider)),
      _supportDirectory(std::move(supportDirectory)),
      _clock(clock) {}

LocalChatsDatabase::~LocalChatsDatabase() {
  // A destructor cannot await a coroutine, so the open store's changes are written with the
  // blocking call.
  if (_store) _store->flushBlocking();
}

QCoro::Task<std::shared_ptr<DesktopLocalChatStore>> LocalChatsDatabase::_desktopStore() {
  // Returned through a local copy: QCoro's return_value moves from any
  // non-const lvalue named in co_return, members included.
  if (_store) {
    std::shared_ptr<DesktopLocalChatStore> open = _store;
    co_return open;
  }
  // A local share: `_pending` may be cleared or replaced while this caller waits, and the outcome
  // is read from the open it joined.
  auto pending = _pending;
  if (!pending) {
    pending = std::make_shared<PendingOpen>();
    pending->generation = _openGeneration;
    // Installed before the open starts, because an open that finishes at once clears `_pending`
    // itself; installed afterwards, a finished open would stay there and be joined by later
    // callers.
    _setPending(pending);
    // May finish before it returns; `pending` keeps the outcome either way.
    fireAndForget(lumexChatsLog(), "open local chat store", _openDesktopStore(pending));
  }
  co_await pending->wait();
  if (pending->error) std::rethrow_exception(pending->error);
  // Waiters resume on a later turn: a switch or wipe may have come between
  // the open finishing and this caller running.
  if (pending->generation != _openGeneration) throw StateError(QStringLiteral("local_store_switched"));
  // A local copy, for the same reason: the next waiter reads it too.
  std::shared_ptr<DesktopLocalChatStore> store = pending->store;
  co_return store;
}

QCoro::Task<> LocalChatsDatabase::_openDesktopStore(std::shared_ptr<PendingOpen> pending) {
  QPointer<LocalChatsDatabase> self(this);
  try {
    // Read before the first wait, so passphrase, path and store belong to one user even if the
    // binding changes meanwhile. With no user bound, the file is that of "default".
    const QString userId = _boundUserId.value_or(QStringLiteral("default"));
    const QString passphrase = co_await _passphraseProvider(userId);
    if (!self) co_return;
    const QString path = DesktopLocalChatStore::filePathForUser(_supportDirectory, userId);
    auto store = _storeFor(path, passphrase);
    // Store and path are captured by value, since the lock may run this only after earlier closes
    // are done.
    std::function<QCoro::Task<>()> opening = [store, path]() -> QCoro::Task<> { co_await store->open(path); };
    // Waits behind closes already queued. When the user goes from A to B and back to A, A's file
    // is read only after A's previous store has finished its close.
    co_await _lifecycle.run<void>(kLifecycleKey, std::move(opening));
    if (!self) co_return;
    // For example, an open begun at generation 3 finds 4 after a `switchUser`: its store is closed
    // instead of published, and its waiters get "local_store_switched".
    if (pending->generation != _openGeneration) {
      // The binding changed while this open ran: its store must never serve.
      try {
        co_await _closeStore(store, std::nullopt);
      } catch (const std::exception&) {
        // Its unsaved rows are kept for the next open of its file.
      }
      throw StateError(QStringLiteral("local_store_switched"));
    }
    _store = store;
    pending->store = store;
  } catch (...) {
    // Nothing escapes this task: the exception is kept for the waiters, who are the ones that need
    // it.
    pending->error = std::current_exception();
  }
  // After a switch, `_pending` may already be a newer open, which this one must not clear.
  // Clearing it after a failure too means the next operation tries a fresh open rather than
  // meeting the old error.
  if (self && _pending == pending) self->_setPending(nullptr);
  pending->complete();
}

std::shared_ptr<DesktopLocalChatStore> LocalChatsDatabase::_storeFor(const QString& path,
                                                                     const QString& passphrase) {
  // A kept store holds rows its file lacks, so a new store on the same path would miss them.
  // `take` removes the entry, and the passphrase is not used in this case.
  if (auto kept = _unsaved.take(path)) return kept;
  return DesktopLocalChatStore::create(passphrase, _clock);
}

// Closes a store in its turn and, given `wipePath`, deletes that file afterwards. `closedStore`
// may be null: a plain close then does nothing, while a wipe still removes the files.
QCoro::Task<> LocalChatsDatabase::_closeStore(std::shared_ptr<DesktopLocalChatStore> closedStore,
                                              std::optional<QString> wipePath) {
  // The lambda below captures locals of the body, never the parameters.
  const std::shared_ptr<DesktopLocalChatStore> store = std::move(closedStore);
  const std::optional<QString> deletePath = wipePath;
  QPointer<LocalChatsDatabase> self(this);
  std::function<QCoro::Task<>()> closing = [self, store, deletePath]() -> QCoro::Task<> {
    std::exception_ptr failure;
    if (store) {
      const QString path = store->path();
      try {
        co_await store->close();
      } catch (...) {
        // Held rather than thrown at once, so that a failed final write does not stop the wipe
        // below.
        failure = std::current_exception();
      }
      // Only a plain close keeps the store for a later try; in a wipe its rows are to be lost.
      if (failure && !deletePath && self && store->hasUnsavedChanges()) self->_unsaved.insert(path, store);
    }
    if (deletePath) {
      // Nothing of a wiped user's rows may be written again, not even at quit.
      if (store) store->discard();
      if (self) {
        // An earlier close of the same file may have failed and left a store here, whose rows must
        // go as well.
        if (auto kept = self->_unsaved.take(*deletePath)) kept->discard();
      }
      // The wipe takes the unreadable copies moved aside and the companions
      // with it.
      const QFileInfo file(*deletePath);
      QDir folder = file.dir();
      // The pattern needs a dot after the full name, so the file itself does not match and is
      // removed separately.
      const QStringList aside = folder.entryList({file.fileName() + QStringLiteral(".*")}, QDir::Files);
      for (const QString& name : aside) folder.remove(name);
      if (file.exists()) QFile::remove(*deletePath);
    } else if (failure) {
      // Reached only without a wipe: the caller learns that the last write failed. A wipe drops
      // the failure, as the unsaved rows no longer matter.
      std::rethrow_exception(failure);
    }
  };
  co_await _lifecycle.run<void>(kLifecycleKey, std::move(closing));
}

// Emits only when the state flips: none to an open and an open to none do, one open replacing
// another does not. Both members are set before the signal, so listeners read the new state.
void LocalChatsDatabase::_setPending(std::shared_ptr<PendingOpen> pending) {
  _pending = std::move(pending);
  if (_opening == bool(_pending)) return;
  _opening = bool(_pending);
  emit openingChanged();
}

void LocalChatsDatabase::checkGeneration(quint64 generation) const {
  if (generation != _workGeneration) throw AccountSwitchedError();
}

void LocalChatsDatabase::endAccountWork() {
  // Moved before the signal, so work a listener starts already belongs to the new generation.
  ++_workGeneration;
  emit accountWorkEnded();
}

void LocalChatsDatabase::leaveAccount() {
  // Set before the notice: its listeners may start work of their own.
  _betweenAccounts = true;
  endAccountWork();
}

QCoro::Task<> LocalChatsDatabase::switchUser(QString userId) {
  // Needs an open store as well: for the same user without one, the code below runs and abandons
  // an open still under way.
  if (_boundUserId == userId && _store) {
    _betweenAccounts = false;
    co_return;
  }
  // The next user is bound from here: work the notice below starts is theirs.
  _betweenAccounts = false;
  // Binding the same user again leaves that user's running work valid.
  if (_boundUserId != userId) endAccountWork();
  ++_openGeneration;
  // Detached, not cancelled: the old open runs on, sees the new generation and closes its own
  // store.
  _setPending(nullptr);
  auto previous = std::exchange(_store, nullptr);
  // Bound before the close is awaited, so operations arriving meanwhile open
  // the new user's file.
  _boundUserId = userId;
  // A failing final write throws from here, when the new user is already bound.
  co_await _closeStore(std::move(previous), std::nullopt);
}

QCoro::Task<> LocalChatsDatabase::wipeAndClose() {
  // Unbound before anything that can fail, so a failing wipe never leaves
  // the wiped user's store in service.
  endAccountWork();
  ++_openGeneration;
  _setPending(nullptr);
  auto previous = std::exchange(_store, nullptr);
  const std::optional<QString> userId = std::exchange(_boundUserId, std::nullopt);
  std::optional<QString> path;
  // With no user bound there is no path, so the store is closed as usual and nothing is deleted.
  if (userId) path = LocalChatFile::existingPathForUser(_supportDirectory, *userId);
  co_await _closeStore(std::move(previous), path);
}

// Arguments are held by value in this coroutine while the file opens, and the local `store` keeps
// the store alive if a switch comes during the operation. `P` is deduced from both the operation
// and the arguments, so their types must agree exactly: a store method taking a `const QString&`
// would not compile here.
template <typename R, typename... P>
QCoro::Task<R> LocalChatsDatabase::_with(QCoro::Task<R> (DesktopLocalChatStore::*operation)(P...),
                                         P... args) {
  auto store = co_await _desktopStore();
  co_return co_await ((*store).*operation)(std::move(args)...);
}

QCoro::Task<QList<LocalChatRecord>> LocalChatsDatabase::listChats() {
  return _with(&DesktopLocalChatStore::listChats);
}

// Reads without taking a turn in `_lifecycle`, so it need not wait for the full open. The
// generation is compared after each of the two waits, and a result for a former binding is
// dropped.
QCoro::Task<std::optional<QList<LocalChatRecord>>> LocalChatsDatabase::readChatsAhead(QString userId) {
  if (_store || _boundUserId != userId) co_return std::nullopt;
  QPointer<LocalChatsDatabase> self(this);
  const quint64 generation = _openGeneration;
  const QString path = LocalChatFile::existingPathForUser(_supportDirectory, userId);
  // The kept store has newer rows than the file, so reading the file would show an outdated list.
  if (_unsaved.contains(path)) co_return std::nullopt;
  const QString passphrase = co_await _passphraseProvider(userId);
  if (!self || generation != _openGeneration) co_return std::nullopt;
  std::optional<QList<LocalChatRecord>> chats =
      co_await DesktopLocalChatStore::readChatsAhead(path, passphrase);
  if (!self || generation != _openGeneration) co_return std::nullopt;
  co_return chats;
}

QCoro::Task<QList<LocalMessageRecord>> LocalChatsDatabase::listChatMessages(QString chatId) {
  return _with(&DesktopLocalChatStore::listChatMessages, std::move(chatId));
}

QCoro::Task<> LocalChatsDatabase::upsertChat(LocalChatRecord chat) {
  return _with(&DesktopLocalChatStore::upsertChat, std::move(chat));
}

QCoro::Task<> LocalChatsDatabase::insertMessage(LocalMessageRecord message) {
  return _with(&DesktopLocalChatStore::insertMessage, std::move(message));
}

QCoro::Task<> LocalChatsDatabase::updateMessageCiphertext(QString chatId, QString messageId,
                                                          QString ciphertext) {
  return _with(&DesktopLocalChatStore::updateMessage, std::move(chatId), std::move(messageId),
               LocalMessageUpdate{.ciphertext = std::move(ciphertext)});
}

// The comparison with `expected` is left to the store, since the row could change while this call
// waits for the open.
QCoro::Task<bool> LocalChatsDatabase::replaceMessageCiphertext(QString chatId, QString messageId,
                                                               QString expected, QString ciphertext) {
  return _with(&DesktopLocalChatStore::replaceMessageCiphertext, std::move(chatId), std::move(messageId),
               std::move(expected), std::move(ciphertext));
}

QCoro::Task<> LocalChatsDatabase::updateMessageCreatedAt(QString chatId, QString messageId,
                                                         qint64 createdAtMillis) {
  return _with(&DesktopLocalChatStore::updateMessage, std::move(chatId), std::move(messageId),
               LocalMessageUpdate{.createdAtMillis = createdAtMillis});
}

QCoro::Task<> LocalChatsDatabase::updateMessageSearchIndex(QString chatId, QString messageId,
                                                           std::optional<QString> searchIndex) {
  // `searchIndex` may itself be empty, so the flag tells writing no index apart from an update
  // that does not concern it.
  return _with(&DesktopLocalChatStore::updateMessage, std::move(chatId), std::move(messageId),
               LocalMessageUpdate{.searchIndex = std::move(searchIndex), .setSearchIndex = true});
}

QCoro::Task<> LocalChatsDatabase::addMissingSearchEntries(QString chatId,
                                                          QList<LocalSearchEntryWrite> entries) {
  return _with(&DesktopLocalChatStore::addMissingSearchEntries, std::move(chatId), std::move(entries));
}

QCoro::Task<std::optional<LocalMessageRecord>> LocalChatsDatabase::getChatMessage(QString chatId,
                                                                                  QString messageId) {
  return _with(&DesktopLocalChatStore::getChatMessage, std::move(chatId), std::move(messageId));
}

QCoro::Task<QList<LocalMessageRecord>> LocalChatsDatabase::listChatMessagesByIds(QString chatId,
                                                                                 QStringList messageIds) {
  return _with(&DesktopLocalChatStore::listChatMessagesByIds, std::move(chatId), std::move(messageIds));
}

QCoro::Task<QList<LocalMessageRecord>> LocalChatsDatabase::listRecentChatMessages(QString chatId) {
  return _with(&DesktopLocalChatStore::listRecentChatMessages, std::move(chatId));
}

QCoro::Task<QList<LocalMessageRecord>> LocalChatsDatabase::listChatMessagesBefore(QString chatId,
                                                                                  qint64 beforeMillis) {
  return _with(&DesktopLocalChatStore::listChatMessagesBefore, std::move(chatId), beforeMillis);
}

QCoro::Task<QList<LocalMessageRecord>> LocalChatsDatabase::listChatMessagesAfter(QString chatId,
                                                                                 qint64 afterMillis) {
  return _with(&DesktopLocalChatStore::listChatMessagesAfter, std::move(chatId), afterMillis);
}

QCoro::Task<std::optional<LocalMessageRecord>> LocalChatsDatabase::newestChatMessage(QString chatId,
                                                                                     LocalRowFilter filter) {
  return _with(&DesktopLocalChatStore::newestChatMessage, std::move(chatId), std::move(filter));
}

QCoro::Task<qsizetype> LocalChatsDatabase::countChatMessagesAfter(QString chatId, qint64 afterMillis,
                                                                  LocalRowFilter filter) {
  return _with(&DesktopLocalChatStore::countChatMessagesAfter, std::move(chatId), afterMillis,
               std::move(filter));
}

QCoro::Task<qsizetype> LocalChatsDatabase::countChatMessages(QString chatId) {
  return _with(&DesktopLocalChatStore::countChatMessages, std::move(chatId));
}

QCoro::Task<QList<LocalMessageRecord>> LocalChatsDatabase::listChatMessagesWithoutSearchIndex(
    QString chatId, qsizetype limit) {
  return _with(&DesktopLocalChatStore::listChatMessagesWithoutSearchIndex, std::move(chatId), limit);
}

QCoro::Task<LocalSearchEntries> LocalChatsDatabase::listChatSearchEntries(QString chatId) {
  return _with(&DesktopLocalChatStore::listChatSearchEntries, std::move(chatId));
}

QCoro::Task<quint64> LocalChatsDatabase::chatRevision(QString chatId) {
  return _with(&DesktopLocalChatStore::chatRevision, std::move(chatId));
}

QCoro::Task<std::vector<LocalSearchSource>> LocalChatsDatabase::listSearchSources(
    QStringList chatIds, QHash<QString, quint64> known) {
  return _with(&DesktopLocalChatStore::listSearchSources, std::move(chatIds), std::move(known));
}

QCoro::Task<QStringList> LocalChatsDatabase::listChatIdsMissingSearchIndex() {
  return _with(&DesktopLocalChatStore::listChatIdsMissingSearchIndex);
}

QCoro::Task<> LocalChatsDatabase::deleteChat(QString chatId) {
  return _with(&DesktopLocalChatStore::deleteChat, std::move(chatId));
}

QCoro::Task<QStringList> LocalChatsDatabase::purgeChatsExcept(QSet<QString> keepChatIds,
                                                              std::optional<QSet<QString>> listedFrom) {
  // `listedFrom` is passed on as an optional, so no list and an empty list stay different.
  return _with(&DesktopLocalChatStore::purgeChatsExcept, std::move(keepChatIds), std::move(listedFrom));
}

QCoro::Task<> LocalChatsDatabase::clearChatMessages(QString chatId) {
  return _with(&DesktopLocalChatStore::clearChatMessages, std::move(chatId));
}

QCoro::Task<> LocalChatsDatabase::deleteMessageForAll(QString chatId, QString messageId) {
  // An update, not a removal: the text is blanked in the same write that sets the flag.
  return _with(&DesktopLocalChatStore::updateMessage, std::move(chatId), std::move(messageId),
               LocalMessageUpdate{.ciphertext = QString(), .deletedForAll = true});
}

QCoro::Task<> LocalChatsDatabase::deleteMessageForMe(QString chatId, QString messageId) {
  // Only the flag is passed; the ciphertext is not part of this update.
  return _with(&DesktopLocalChatStore::updateMessage, std::move(chatId), std::move(messageId),
               LocalMessageUpdate{.deletedForMe = true});
}

QCoro::Task<std::optional<QByteArray>> LocalChatsDatabase::readCompanion(QString name) {
  return _with(&DesktopLocalChatStore::readCompanion, std::move(name));
}

QCoro::Task<> LocalChatsDatabase::writeCompanion(QString name, QByteArray plaintext) {
  return _with(&DesktopLocalChatStore::writeCompanion, std::move(name), std::move(plaintext));
}

QCoro::Task<ChatSyncMark> LocalChatsDatabase::chatSyncMark(QString chatId) {
  return _with(&DesktopLocalChatStore::chatSyncMark, std::move(chatId));
}

QCoro::Task<> LocalChatsDatabase::setChatSyncMark(QString chatId, ChatSyncMark mark) {
  return _with(&DesktopLocalChatStore::setChatSyncMark, std::move(chatId), std::move(mark));
}

QCoro::Task<bool> LocalChatsDatabase::markChatsNeedingCatchUp(QStringList chatIds) {
  return _with(&DesktopLocalChatStore::markChatsNeedingCatchUp, std::move(chatIds));
}

QCoro::Task<QStringList> LocalChatsDatabase::listChatsNeedingCatchUp() {
  return _with(&DesktopLocalChatStore::listChatsNeedingCatchUp);
}

// Goes through `_with` like the rest, so it opens the bound user's file if no store is open yet.
QCoro::Task<> LocalChatsDatabase::flush() { return _with(&DesktopLocalChatStore::flush); }

}  // namespace lumex
