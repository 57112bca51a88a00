#include "features/chats/data/desktop_local_chat_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/crypto/background_worker.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/thread_crypto_release.h"
#include "core/errors/state_error.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/local_chat_reader.h"
#include "platform/log.h"
#include "platform/turn_budget.h"
#include "platform/worker_threads.h"

namespace lumex {

namespace {

const QString kChainKey = QStringLiteral("store");
const QString kWriteKey = QStringLiteral("write");
constexpr qint64 kDebounceMillis = 40;
constexpr qint64 kMaxPostponeMillis = 2000;
constexpr qint64 kFirstRetryMillis = 500;
constexpr qint64 kMaxRetryMillis = 30000;

struct LoadOutcome {
  std::optional<LocalChatDocument> document;
  std::optional<QString> asidePath;
  QString error;
  // The marks' companion: whether it exists, and what it says when it reads.
  bool syncMarksExist = false;
  std::optional<ChatSyncMarks::Map> syncMarks;
};

QString syncMarksPath(const QString& path) {
  return DesktopLocalChatStore::companionPath(path,
                                              QString::fromLatin1(DesktopLocalChatStore::syncMarksCompanion));
}

// Marks written beside another file would claim its messages.
void removeSyncMarks(const QString& path) { QFile::remove(syncMarksPath(path)); }

// Reads and decodes the file; an unreadable one is moved aside so the next
// write cannot overwrite it. Runs on a worker thread.
LoadOutcome loadFile(const QString& path, const QByteArray& key, qint64 nowMillis) {
  const ThreadCryptoRelease release;
  LoadOutcome outcome;
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    outcome.error =
        QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return outcome;
  }
  // Read, decrypted and parsed in pieces: the whole file is never in
  // memory, and the rows go on reading their texts from this descriptor.
  auto result = LocalChatReader::readDescriptor(fd, key);
  if (result.document) {
    outcome.document = std::move(result.document);
    QFile marks(syncMarksPath(path));
    outcome.syncMarksExist = marks.exists();
    if (outcome.syncMarksExist && marks.size() <= DesktopLocalChatStore::maxCompanionBytes &&
        marks.open(QIODevice::ReadOnly)) {
      if (const auto plaintext = LocalChatFile::decrypt(marks.readAll(), key)) {
        outcome.syncMarks = ChatSyncMarks::decode(*plaintext);
      }
    }
    return outcome;
  }
  removeSyncMarks(path);
  outcome.asidePath = LocalChatFile::moveAside(path, nowMillis);
  if (!outcome.asidePath)
    outcome.error = QStringLiteral("cannot move the unreadable file %1 aside").arg(path);
  return outcome;
}

std::optional<QList<LocalChatRecord>> loadChatsAhead(const QString& path, QByteArray key) {
  const ThreadCryptoRelease release;
  QFile file(path);
  std::optional<QList<LocalChatRecord>> chats;
  if (file.open(QIODevice::ReadOnly)) chats = LocalChatReader::readChats(file, file.size(), key);
  wipeBytes(key);
  return chats;
}

}  // namespace

std::shared_ptr<DesktopLocalChatStore> DesktopLocalChatStore::create(const QString& passphrase,
                                                                     Clock& clock) {
  return std::shared_ptr<DesktopLocalChatStore>(new DesktopLocalChatStore(passphrase, clock));
}

DesktopLocalChatStore::DesktopLocalChatStore(const QString& passphrase, Clock& clock)
    : _clock(clock), _key(LocalChatFile::keyFromPassphrase(passphrase)) {
  if (auto* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &DesktopLocalChatStore::flushBlocking);
}

DesktopLocalChatStore::~DesktopLocalChatStore() {
  flushBlocking();
  wipeBytes(_key);
}

template <typename F>
auto DesktopLocalChatStore::_locked(F work) -> QCoro::Task<decltype(work())> {
  using R = decltype(work());
  // Named before it is handed on: GCC mishandles lambda temporaries that
  // meet co_await.
  std::function<QCoro::Task<R>()> task = [this, work = std::move(work)]() mutable -> QCoro::Task<R> {
    // A closed store would answer from nothing and drop changes silently.
    if (!_open) throw StateError(QStringLiteral("local_store_closed"));
    if constexpr (std::is_void_v<R>) {
      work();
      co_return;
    } else {
      co_return work();
    }
  };
  return _chain.run<R>(kChainKey, std::move(task));
}

QCoro::Task<> DesktopLocalChatStore::open(QString filePath) {
  // The lambdas below capture locals of the body, never the parameter.
  const QString path = filePath;
  auto self = shared_from_this();
  std::function<QCoro::Task<>()> task = [self, path]() -> QCoro::Task<> {
    if (self->_open) throw StateError(QStringLiteral("local_store_open"));
    if (self->_path == path && self->hasUnsavedChanges()) {
      // The rows a failed close kept are newer than the file: write them now.
      self->_open = true;
      self->_persistUnlocked();
      co_return;
    }
    self->discard();
    self->_path = path;
    self->_chats.clear();
    self->_messages = LocalMessageTable();
    self->_syncMarks.clear();
    self->_writesSyncMarks = false;
    // A write killed before its rename leaves its temporary behind; nothing
    // else would ever remove it. (One copy of the app runs at a time, so no
    // other writer owns one.)
    LocalChatFile::removeStaleTemporaries(path);
    if (!QFileInfo::exists(path)) {
      removeSyncMarks(path);
      self->_open = true;
      co_return;
    }
    auto load = [path, key = self->_key, now = self->_clock.nowMillis()] { return loadFile(path, key, now); };
    QElapsedTimer clock;
    clock.start();
    // At the UI thread's priority: until the file is in, opening a chat,
    // sending and searching all wait for it. Lowered, a busy machine's other
    // programs took nearly all of the cores from it (seconds became tens).
    auto loading = runInForeground(std::move(load));
    LoadOutcome outcome = co_await std::move(loading);
    if (outcome.asidePath) emit self->fileMovedAside(*outcome.asidePath);
    if (!outcome.error.isEmpty()) {
      // Opening empty over a file that could not be read or moved would
      // overwrite it at the next write.
      self->_path.clear();
      throw std::runtime_error(outcome.error.toStdString());
    }
    if (outcome.document) {
      self->_chats = std::move(outcome.document->chats);
      self->_messages = std::move(*outcome.document->messages);
      self->_writesSyncMarks = outcome.syncMarksExist;
      if (outcome.syncMarks) {
        self->_syncMarks = std::move(*outcome.syncMarks);
      } else if (outcome.syncMarksExist) {
        // Damaged: no chat is known to be complete, every stored one is
        // caught up in full.
        QSet<QString> stored = self->_messages.chatIds();
        for (const LocalChatRecord& chat : std::as_const(self->_chats)) stored.insert(chat.id);
        for (const QString& chatId : std::as_const(stored)) {
          if (self->_syncMarks.size() >= ChatSyncMarks::maxChats) break;
          self->_syncMarks.insert(chatId, ChatSyncMark{0, true});
        }
      }
    }
    self->_open = true;
    // The one line that says the whole file is in: tools that measure the
    // settled app (its memory) wait for it.
    qCInfo(lumexChatsLog, "local message file loaded: %lld messages, %lld chats in %lld ms",
           static_cast<long long>(self->_messages.size()), static_cast<long long>(self->_chats.size()),
           static_cast<long long>(clock.elapsed()));
    // The heap is not trimmed here: a trim holds the allocator's lock while
    // it walks the heap, and every allocation of the UI thread would wait
    // for a lowered worker that a busy machine keeps off its core.
  };
  co_await _chain.run<void>(kChainKey, std::move(task));
}

QCoro::Task<> DesktopLocalChatStore::close() {
  auto self = shared_from_this();
  std::function<QCoro::Task<>()> task = [self]() -> QCoro::Task<> {
    if (!self->_open) co_return;
    self->_open = false;
    self->_timer.reset();
    self->_persistUnlocked();
    std::function<QCoro::Task<>()> drained = []() -> QCoro::Task<> { co_return; };
    co_await self->_writes.run<void>(kWriteKey, std::move(drained));
    self->_timer.reset();
    if (self->hasUnsavedChanges()) {
      // Kept, not dropped: the next open of this file writes them again.
      throw std::runtime_error("the local message file could not be written: " +
                               self->_lastWriteError.toStdString());
    }
    self->discard();
  };
  co_await _chain.run<void>(kChainKey, std::move(task));
}

void DesktopLocalChatStore::discard() {
  _open = false;
  _timer.reset();
  _path.clear();
  _chats.clear();
  _messages = LocalMessageTable();
  _syncMarks.clear();
  _writesSyncMarks = false;
  _savedSeq = _queuedSeq = _changeSeq;
  _firstUnqueuedChangeMillis.reset();
}

void DesktopLocalChatStore::_markDirty() {
  ++_changeSeq;
  if (!_firstUnqueuedChangeMillis) _firstUnqueuedChangeMillis = _clock.nowMillis();
  _scheduleWrite();
}

void DesktopLocalChatStore::_scheduleWrite() {
  qint64 delay = kDebounceMillis;
  if (_firstUnqueuedChangeMillis)
    delay =
        std::clamp(*_firstUnqueuedChangeMillis + kMaxPostponeMillis - _clock.nowMillis(), qint64(0), delay);
  // After a failure, wait out the back-off rather than retrying at every change.
  delay = std::max(delay, _retryDelayMillis);
  // A write still waiting is set later rather than replaced: a new timer per
  // stored change cost more than the change itself in a long catch-up.
  if (_timer && _timer->restart(std::chrono::milliseconds(delay))) return;
  _timer = _clock.startTimer(std::chrono::milliseconds(delay), this, [this]() { _queuePersist(); });
}

void DesktopLocalChatStore::_queuePersist() {
  auto self = shared_from_this();
  auto persist = [self]() { self->_persistUnlocked(); };
  // Not awaited: the write link takes its turn in the chain.
  fireAndForget(lumexChatsLog(), "save local chat store", _locked(std::move(persist)));
}

void DesktopLocalChatStore::_persistUnlocked(bool awaited) {
  if (_queuedSeq >= _changeSeq) return;
  const quint64 seq = _changeSeq;
  _queuedSeq = seq;
  _firstUnqueuedChangeMillis.reset();
  if (_path.isEmpty()) {
    _savedSeq = seq;
    return;
  }
  WriteJob job = _writeJob(seq);
  auto self = shared_from_this();
  std::function<QCoro::Task<>()> write = [self, job = std::move(job), awaited]() -> QCoro::Task<> {
    // A blocking flush waits for the write under way: the job tells it when
    // the file is written, before its outcome travels back.
    auto written = std::make_shared<std::promise<void>>();
    self->_running = written->get_future().share();
    auto run = [job, written] {
      struct Told {
        std::promise<void>& written;
        ~Told() { written.set_value(); }
      } told{*written};
      return DesktopLocalChatStore::runWriteJob(job);
    };
    WriteOutcome outcome;
    if (awaited) {
      auto writing = runInForeground(std::move(run));
      outcome = co_await std::move(writing);
    } else {
      auto writing = runInBackground(std::move(run));
      outcome = co_await std::move(writing);
    }
    self->_running = std::shared_future<void>();
    self->_onWriteFinished(job.seq, outcome);
    // The rows written from memory let go of their texts once they read
    // from the new file; the snapshot's references are the last, and
    // thousands of them are freed a slice at a time (nothing reads the
    // outcome after this, whichever thread drops its last share).
    if (outcome.written && !outcome.written->fromMemory.empty()) {
      auto texts = std::move(outcome.written->fromMemory);
      outcome.written->fromMemory.clear();
      fireAndForget(lumexChatsLog(), "free the written rows' texts", TurnBudget::release(std::move(texts)));
    }
  };
  // Not awaited: writes queue among themselves, and close waits for them.
  fireAndForget(lumexChatsLog(), "write local chat store", _writes.run<void>(kWriteKey, std::move(write)));
}

DesktopLocalChatStore::WriteJob DesktopLocalChatStore::_writeJob(quint64 seq) const {
  WriteJob job{
      _chats,      std::make_shared<LocalMessageRows>(_messages.rows()), _key, _path, seq, _latestWritten,
      std::nullopt};
  if (_writesSyncMarks) job.syncMarks = _syncMarks;
  return job;
}

DesktopLocalChatStore::WriteOutcome DesktopLocalChatStore::runWriteJob(const WriteJob& job) {
  const ThreadCryptoRelease release;
  // A newer state already reached the disk (a flush at quit).
  if (job.latestWritten->load() >= job.seq) return {true, QString()};
  try {
    auto written = std::make_shared<LocalWrittenFile>(
        LocalChatFile::writeDocument(job.path, job.chats, *job.messages, job.key));
    // The snapshot goes now, so the rows it shared change without a copy.
    *job.messages = LocalMessageRows();
    // After the file: marks never get ahead of the messages they describe.
    if (job.syncMarks) {
      LocalChatFile::writeAtomically(syncMarksPath(job.path),
                                     LocalChatFile::encrypt(ChatSyncMarks::encode(*job.syncMarks), job.key));
    }
    quint64 seen = job.latestWritten->load();
    while (seen < job.seq && !job.latestWritten->compare_exchange_weak(seen, job.seq)) {
    }
    return {false, QString(), std::move(written)};
  } catch (const std::exception& error) {
    return {false, QString::fromUtf8(error.what())};
  }
}

void DesktopLocalChatStore::_onWriteFinished(quint64 seq, const WriteOutcome& outcome) {
  if (outcome.error.isEmpty()) {
    _savedSeq = std::max(_savedSeq, seq);
    _retryDelayMillis = 0;
    _lastWriteError.clear();
    // Rows written from memory now read from the new file.
    if (outcome.written) _messages.adoptWrittenFile(*outcome.written);
    if (!outcome.skipped) emit fileWritten();
    return;
  }
  _lastWriteError = outcome.error;
  emit writeFailed(outcome.error);
  if (_savedSeq >= seq) return;
  // Unless a newer snapshot is already on its way, this state is unsaved again.
  if (_queuedSeq == seq) _queuedSeq = _savedSeq;
  _retryDelayMillis =
      std::min(kMaxRetryMillis, _retryDelayMillis == 0 ? kFirstRetryMillis : _retryDelayMillis * 2);
  if (_open) _scheduleWrite();
}

QString DesktopLocalChatStore::companionPath(const QString& path, const QString& name) {
  for (const QChar c : name) {
    if (c < QLatin1Char('a') || c > QLatin1Char('z')) throw std::invalid_argument("companion name");
  }
  if (name.isEmpty()) throw std::invalid_argument("companion name");
  return path + QLatin1Char('.') + name;
}

QCoro::Task<std::optional<QByteArray>> DesktopLocalChatStore::readCompanion(QString name) {
  if (!_open || _path.isEmpty()) throw StateError(QStringLiteral("local_store_closed"));
  const QString path = companionPath(_path, name);
  const QByteArray key = _key;
  auto read = [path, key]() -> std::optional<QByteArray> {
    const ThreadCryptoRelease release;
    QFile file(path);
    if (!file.exists() || file.size() > maxCompanionBytes || !file.open(QIODevice::ReadOnly))
      return std::nullopt;
    return LocalChatFile::decrypt(file.readAll(), key);
  };
  auto reading = runInBackground(std::move(read));
  std::optional<QByteArray> plaintext = co_await std::move(reading);
  co_return plaintext;
}

QCoro::Task<> DesktopLocalChatStore::writeCompanion(QString name, QByteArray plaintext) {
  if (!_open || _path.isEmpty()) throw StateError(QStringLiteral("local_store_closed"));
  const QString path = companionPath(_path, name);
  const QByteArray key = _key;
  const QByteArray bytes = plaintext;
  auto write = [path, key, bytes]() -> QString {
    const ThreadCryptoRelease release;
    try {
      LocalChatFile::writeAtomically(path, LocalChatFile::encrypt(bytes, key));
      return QString();
    } catch (const std::exception& error) {
      return QString::fromUtf8(error.what());
    }
  };
  auto writing = runInBackground(std::move(write));
  const QString error = co_await std::move(writing);
  if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
}

QCoro::Task<std::optional<QList<LocalChatRecord>>> DesktopLocalChatStore::readChatsAhead(QString path,
                                                                                         QString passphrase) {
  const QString file = path;
  const QByteArray key = LocalChatFile::keyFromPassphrase(passphrase);
  // A person is looking at an empty list meanwhile: this read keeps the UI
  // thread's priority, as the whole file's load does.
  auto read = [file, key] { return loadChatsAhead(file, key); };
  auto reading = runInForeground(std::move(read));
  std::optional<QList<LocalChatRecord>> chats = co_await std::move(reading);
  co_return chats;
}

void DesktopLocalChatStore::flushBlocking() {
  _timer.reset();
  if (_running.valid()) _running.wait();
  if (_path.isEmpty() || !hasUnsavedChanges()) return;
  const quint64 seq = _changeSeq;
  const WriteOutcome outcome = runWriteJob(_writeJob(seq));
  if (outcome.error.isEmpty()) {
    _queuedSeq = std::max(_queuedSeq, seq);
    _savedSeq = std::max(_savedSeq, seq);
    if (outcome.written) _messages.adoptWrittenFile(*outcome.written);
  } else {
    _lastWriteError = outcome.error;
  }
}

QCoro::Task<QList<LocalChatRecord>> DesktopLocalChatStore::listChats() {
  return _locked([this]() {
    QList<LocalChatRecord> chats = _chats;
    std::stable_sort(chats.begin(), chats.end(),
                     [](const auto& a, const auto& b) { return a.updatedAtMillis > b.updatedAtMillis; });
    return chats;
  });
}

QCoro::Task<QList<LocalMessageRecord>> DesktopLocalChatStore::listChatMessages(QString chatId) {
  return _locked([this, chatId]() { return _messages.listChat(chatId); });
}

QCoro::Task<> DesktopLocalChatStore::upsertChat(LocalChatRecord chat) {
  return _locked([this, chat]() {
    _chats.removeIf([&chat](const LocalChatRecord& existing) { return existing.id == chat.id; });
    _chats.append(chat);
    _markDirty();
  });
}

QCoro::Task<> DesktopLocalChatStore::insertMessage(LocalMessageRecord message) {
  return _locked([this, message]() {
    _messages.removeById(message.id);
    _messages.append(message);
    _markDirty();
  });
}

QCoro::Task<> DesktopLocalChatStore::updateMessage(QString chatId, QString messageId,
                                                   LocalMessageUpdate update) {
  return _locked([this, chatId, messageId, update]() {
    const auto old = _messages.find(chatId, messageId);
    if (!old) return;
    LocalMessageRecord next = *old;
    if (update.ciphertext) next.ciphertext = *update.ciphertext;
    if (update.deletedForAll) next.isDeletedForAll = *update.deletedForAll;
    if (update.deletedForMe) next.isDeletedForMe = *update.deletedForMe;
    if (update.setSearchIndex) next.searchIndex = update.searchIndex;
    if (update.createdAtMillis && *update.createdAtMillis != next.createdAtMillis) {
      // The row moves in the chat's time order: it is put back anew.
      next.createdAtMillis = *update.createdAtMillis;
      _messages.removeById(messageId);
      _messages.append(next);
    } else {
      _messages.replace(chatId, messageId, next);
    }
    _markDirty();
  });
}

QCoro::Task<bool> DesktopLocalChatStore::replaceMessageCiphertext(QString chatId, QString messageId,
                                                                  QString expected, QString ciphertext) {
  return _locked([this, chatId, messageId, expected, ciphertext]() {
    const auto old = _messages.find(chatId, messageId);
    if (!old || old->ciphertext != expected) return false;
    LocalMessageRecord next = *old;
    next.ciphertext = ciphertext;
    _messages.replace(chatId, messageId, next);
    _markDirty();
    return true;
  });
}

QCoro::Task<> DesktopLocalChatStore::addMissingSearchEntries(QString chatId,
                                                             QList<LocalSearchEntryWrite> entries) {
  return _locked([this, chatId, entries]() {
    bool changed = false;
    for (const LocalSearchEntryWrite& write : entries) {
      const auto old = _messages.find(chatId, write.messageId);
      // Rewritten meanwhile (an edit), or indexed by another step.
      if (!old || old->ciphertext != write.builtFrom || old->searchIndex) continue;
      LocalMessageRecord next = *old;
      next.searchIndex = write.entry;
      _messages.replace(chatId, write.messageId, next);
      changed = true;
    }
    if (changed) _markDirty();
  });
}

QCoro::Task<std::optional<LocalMessageRecord>> DesktopLocalChatStore::getChatMessage(QString chatId,
                                                                                     QString messageId) {
  return _locked([this, chatId, messageId]() -> std::optional<LocalMessageRecord> {
    return _messages.find(chatId, messageId);
  });
}

QCoro::Task<QList<LocalMessageRecord>> DesktopLocalChatStore::listChatMessagesByIds(QString chatId,
                                                                                    QStringList messageIds) {
  return _locked([this, chatId, messageIds]() { return _messages.listByIds(chatId, messageIds); });
}

QCoro::Task<QList<LocalMessageRecord>> DesktopLocalChatStore::listRecentChatMessages(QString chatId) {
  return _locked([this, chatId]() { return _messages.listNewest(chatId, pageSize); });
}

QCoro::Task<QList<LocalMessageRecord>> DesktopLocalChatStore::listChatMessagesBefore(QString chatId,
                                                                                     qint64 beforeMillis) {
  return _locked(
      [this, chatId, beforeMillis]() { return _messages.listNewest(chatId, pageSize, beforeMillis); });
}

QCoro::Task<QList<LocalMessageRecord>> DesktopLocalChatStore::listChatMessagesAfter(QString chatId,
                                                                                    qint64 afterMillis) {
  return _locked([this, chatId, afterMillis]() { return _messages.listAfter(chatId, afterMillis); });
}

QCoro::Task<std::optional<LocalMessageRecord>> DesktopLocalChatStore::newestChatMessage(
    QString chatId, LocalRowFilter filter) {
  return _locked([this, chatId, filter]() { return _messages.newest(chatId, filter); });
}

QCoro::Task<qsizetype> DesktopLocalChatStore::countChatMessagesAfter(QString chatId, qint64 afterMillis,
                                                                     LocalRowFilter filter) {
  return _locked(
      [this, chatId, afterMillis, filter]() { return _messages.countAfter(chatId, afterMillis, filter); });
}

QCoro::Task<qsizetype> DesktopLocalChatStore::countChatMessages(QString chatId) {
  return _locked([this, chatId]() { return _messages.countChat(chatId); });
}

QCoro::Task<QList<LocalMessageRecord>> DesktopLocalChatStore::listChatMessagesWithoutSearchIndex(
    QString chatId, qsizetype limit) {
  return _locked([this, chatId, limit]() { return _messages.listWithoutSearchIndex(chatId, limit); });
}

QCoro::Task<LocalSearchEntries> DesktopLocalChatStore::listChatSearchEntries(QString chatId) {
  return _locked([this, chatId]() { return _messages.listSearchEntries(chatId); });
}

QCoro::Task<quint64> DesktopLocalChatStore::chatRevision(QString chatId) {
  return _locked([this, chatId]() { return _messages.chatRevision(chatId); });
}

QCoro::Task<std::vector<LocalSearchSource>> DesktopLocalChatStore::listSearchSources(
    QStringList chatIds, QHash<QString, quint64> known) {
  return _locked([this, chatIds, known]() { return _messages.searchSources(chatIds, known); });
}

QCoro::Task<QStringList> DesktopLocalChatStore::listChatIdsMissingSearchIndex() {
  return _locked([this]() { return _messages.chatIdsMissingSearchIndex(missingSearchIndexChats); });
}

QCoro::Task<> DesktopLocalChatStore::deleteChat(QString chatId) {
  return _locked([this, chatId]() {
    _messages.removeChat(chatId);
    _chats.removeIf([&chatId](const LocalChatRecord& chat) { return chat.id == chatId; });
    _syncMarks.remove(chatId);
    _markDirty();
  });
}

QCoro::Task<QStringList> DesktopLocalChatStore::purgeChatsExcept(QSet<QString> keepChatIds,
                                                                 std::optional<QSet<QString>> listedFrom) {
  return _locked([this, keepChatIds, listedFrom]() {
    QSet<QString> rows;
    rows.reserve(_chats.size());
    for (const auto& chat : std::as_const(_chats)) rows.insert(chat.id);
    // A row stored after the caller's list was read stays, with its
    // messages and mark.
    auto goes = [&](const QString& chatId) {
      if (keepChatIds.contains(chatId)) return false;
      return !listedFrom || listedFrom->contains(chatId) || !rows.contains(chatId);
    };
    QStringList removed;
    for (const auto& chat : std::as_const(_chats)) {
      if (goes(chat.id)) removed.append(chat.id);
    }
    for (const QString& chatId : _messages.chatIds()) {
      if (goes(chatId)) _messages.removeChat(chatId);
    }
    _chats.removeIf([&goes](const LocalChatRecord& chat) { return goes(chat.id); });
    _syncMarks.removeIf([&goes](ChatSyncMarks::Map::iterator mark) { return goes(mark.key()); });
    _markDirty();
    return removed;
  });
}

QCoro::Task<> DesktopLocalChatStore::clearChatMessages(QString chatId) {
  return _locked([this, chatId]() {
    _messages.removeChat(chatId);
    _markDirty();
  });
}

// ---- Catch-up marks ----

QCoro::Task<ChatSyncMark> DesktopLocalChatStore::chatSyncMark(QString chatId) {
  return _locked([this, chatId]() { return _syncMarks.value(chatId); });
}

QCoro::Task<> DesktopLocalChatStore::setChatSyncMark(QString chatId, ChatSyncMark mark) {
  return _locked([this, chatId, mark]() {
    if (_syncMarks.value(chatId) == mark) return;
    if (mark.isEmpty()) {
      _syncMarks.remove(chatId);
    } else {
      if (!_syncMarks.contains(chatId) && _syncMarks.size() >= ChatSyncMarks::maxChats) return;
      _syncMarks.insert(chatId, mark);
      _writesSyncMarks = true;
    }
    _markDirty();
  });
}

QCoro::Task<bool> DesktopLocalChatStore::markChatsNeedingCatchUp(QStringList chatIds) {
  return _locked([this, chatIds]() {
    bool added = false;
    for (const QString& chatId : chatIds) {
      if (chatId.isEmpty()) continue;
      auto it = _syncMarks.find(chatId);
      if (it == _syncMarks.end()) {
        if (_syncMarks.size() >= ChatSyncMarks::maxChats) continue;
        it = _syncMarks.insert(chatId, ChatSyncMark{});
      }
      if (it->needsCatchUp) continue;
      it->needsCatchUp = true;
      added = true;
    }
    if (added) {
      _writesSyncMarks = true;
      _markDirty();
    }
    return added;
  });
}

QCoro::Task<QStringList> DesktopLocalChatStore::listChatsNeedingCatchUp() {
  return _locked([this]() {
    QStringList chatIds;
    for (auto it = _syncMarks.cbegin(); it != _syncMarks.cend(); ++it) {
      if (it->needsCatchUp) chatIds.append(it.key());
    }
    chatIds.sort();
    return chatIds;
  });
}

QCoro::Task<> DesktopLocalChatStore::flush() {
  auto self = shared_from_this();
  std::function<QCoro::Task<>()> task = [self]() -> QCoro::Task<> {
    if (!self->_open) throw StateError(QStringLiteral("local_store_closed"));
    const quint64 seq = self->_changeSeq;
    self->_timer.reset();
    self->_persistUnlocked(true);
    std::function<QCoro::Task<>()> drained = []() -> QCoro::Task<> { co_return; };
    co_await self->_writes.run<void>(kWriteKey, std::move(drained));
    if (self->_savedSeq < seq) {
      throw std::runtime_error("the local message file could not be written: " +
                               self->_lastWriteError.toStdString());
    }
  };
  co_await _chain.run<void>(kChainKey, std::move(task));
}

}  // namespace lumex
