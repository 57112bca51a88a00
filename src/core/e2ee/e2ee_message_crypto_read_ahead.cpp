// Reading a page of received pairwise messages ahead on a worker: the UI
// thread loads the states and keys and saves the successors, under the
// sessions' locks; the signature checks, the opening and the sealing of the
// local copies run off it, in workers at the UI thread's priority: a person
// waits for these messages (a catch-up, a chat opened), and on a busy machine
// the lowered pool would get a small share of a core.
#include <QHash>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <utility>

#include "core/crypto/background_worker.h"
#include "core/crypto/crypto_log.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/e2ee/page_read_ahead_switch.h"
#include "core/e2ee/pairwise_receive_batch.h"
#include "platform/log.h"

namespace lumex {

namespace {
std::atomic<bool> readAheadEnabled{true};
}  // namespace

void setPageReadAheadEnabled(bool enabled) { readAheadEnabled = enabled; }
bool pageReadAheadEnabled() { return readAheadEnabled; }

E2eeMessageCrypto::ReadAhead::ReadAhead(E2eeMessageCrypto& crypto, quint64 batch)
    : _crypto(crypto), _lifetime(crypto._lifetime), _batch(batch) {}

E2eeMessageCrypto::ReadAhead::~ReadAhead() {
  if (_lifetime.expired()) return;
  // Copies the page did not take go with it: the next fetch reads them anew.
  for (const QPair<QString, QString>& key : _keys) {
    const auto found = _crypto._readAhead.constFind(key);
    if (found != _crypto._readAhead.cend() && found->batch == _batch) _crypto._readAhead.erase(found);
  }
}

QCoro::Task<> E2eeMessageCrypto::_underLocks(QStringList keys, std::function<QCoro::Task<>()> task) {
  // Not a coroutine itself: the lambda captures these parameters, not frame
  // copies of them.
  if (keys.isEmpty()) return task();
  const QString first = keys.takeFirst();
  std::function<QCoro::Task<>()> rest = [this, keys, task]() { return _underLocks(keys, task); };
  return _locks.run<void>(first, std::move(rest));
}

std::optional<QString> E2eeMessageCrypto::_takeReadAhead(const QString& chatId, const QString& messageId,
                                                         const QString& writer, const QString& stored,
                                                         const QString& localUserId) {
  const auto found = _readAhead.find(qMakePair(chatId, messageId));
  if (found == _readAhead.end()) return std::nullopt;
  // Read for this text by this writer under this account only.
  if (found->writer != writer || found->stored != stored || found->localUserId != localUserId)
    return std::nullopt;
  if (found->unopenable) {
    const QString device = found->senderDevice;
    _readAhead.erase(found);
    // As the usual path would find it now: a task under the lock may be
    // making the session, or one made it since.
    if (_locks.isBusy(sessionLockKey(localUserId, writer, device))) return std::nullopt;
    try {
      if (_sessions.load(device, writer, localUserId)) return std::nullopt;
    } catch (const std::exception&) {
      logCaughtDebug(lumexCryptoLog(), "look for a session read ahead", std::current_exception());
      return std::nullopt;
    }
    return stored;
  }
  QString copy = found->copy;
  // The steps after the merge read the copy back soon.
  _chatCrypto.rememberSealed(chatId, messageId, copy, found->plaintext);
  _readAhead.erase(found);
  return copy;
}

QCoro::Task<std::shared_ptr<E2eeMessageCrypto::ReadAhead>> E2eeMessageCrypto::readPageAhead(
    QString chatId, QList<Json> messages) {
  const std::weak_ptr<char> alive = _lifetime;
  // Locals, not the parameters, go into the jobs' lambdas. The page goes
  // whole into the job that reads it: nothing here keeps a share of it, so
  // the caller takes its messages out of its own list without copying them.
  const QString chat = chatId;
  QList<Json> page = std::move(messages);
  const quint64 batch = ++_readAheadBatches;
  auto handle = std::make_shared<ReadAhead>(*this, batch);
  if (chat.isEmpty() || page.size() < minReadAheadMessages || !_sessions.openPageRun() ||
      !pageReadAheadEnabled())
    co_return handle;
  const std::pair<QString, QString> account = co_await _localAccount();
  if (alive.expired()) co_return handle;
  const QString localUserId = account.first;
  const QString localDeviceId = account.second;
  if (localUserId.isEmpty() || localDeviceId.isEmpty()) co_return handle;

  QList<PairwiseInbound> inbound;
  try {
    auto readJob = [page = std::move(page), localUserId, localDeviceId]() {
      return PairwiseReceiveBatch::readInbound(page, localUserId, localDeviceId);
    };
    inbound = co_await runInForeground(std::move(readJob));
  } catch (const std::exception&) {
    logCaughtDebug(lumexCryptoLog(), "read inbound boxes ahead", std::current_exception());
    co_return handle;
  }
  if (alive.expired()) co_return handle;

  // One run per session, in the order the usual path reads them. A message
  // the usual path would read differently (another writer's sessions, a box
  // that makes an agreement, a message id seen before) ends its session's
  // run: the rest of that session is read by the usual path after it.
  struct Pending {
    PairwiseReceiveBatch::Run run;
    bool ended = false;
  };
  QList<Pending> runs;
  QHash<QString, qsizetype> byKey;
  QSet<QString> writersEnded;
  QSet<QString> ids;
  for (const PairwiseInbound& message : inbound) {
    if (message.kind == PairwiseInbound::Kind::writerSessions) writersEnded.insert(message.writer);
    if (message.kind != PairwiseInbound::Kind::box || writersEnded.contains(message.writer)) continue;
    const QString key = sessionLockKey(localUserId, message.writer, message.senderDevice);
    auto found = byKey.constFind(key);
    if (found == byKey.cend()) {
      Pending pending;
      pending.run.chatId = chat;
      pending.run.localUserId = localUserId;
      pending.run.senderDevice = message.senderDevice;
      runs.append(std::move(pending));
      found = byKey.insert(key, runs.size() - 1);
    }
    Pending& pending = runs[*found];
    if (pending.ended) continue;
    const E2eeCipherBox& box = *message.box;
    // A box that carries an agreement opens on the session's chain too once
    // the session has one; whether it does is known under the lock below.
    if (ids.contains(message.messageId) || !box.hasSenderSignature()) {
      pending.ended = true;
      continue;
    }
    ids.insert(message.messageId);
    pending.run.messages.append(message);
  }
  QStringList keys;
  for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
    if (!runs[it.value()].run.messages.isEmpty()) keys.append(it.key());
  }
  if (keys.isEmpty()) co_return handle;
  std::sort(keys.begin(), keys.end());

  std::optional<QByteArray> chatKey = co_await _chatCrypto.exportChatKeyBytes(chat);
  if (alive.expired() || !chatKey) co_return handle;

  QList<PairwiseReceiveBatch::Run> ordered;
  for (const QString& key : keys) ordered.append(runs[byKey.value(key)].run);
  const QByteArray keyBytes = *chatKey;
  std::function<QCoro::Task<>()> work = [this, handle, ordered, keyBytes, localUserId, localDeviceId,
                                         batch]() {
    return _readAheadLocked(handle, ordered, keyBytes, localUserId, localDeviceId, batch);
  };
  try {
    co_await _underLocks(keys, std::move(work));
  } catch (const std::exception&) {
    // What was not read ahead is read by the usual path.
    logCaughtDebug(lumexCryptoLog(), "read messages ahead", std::current_exception());
  }
  co_return handle;
}

void E2eeMessageCrypto::_noteUnopenable(ReadAhead& handle, const PairwiseReceiveBatch::Run& run,
                                        quint64 batch) {
  // Without a session, a box opens only by the agreement it carries; those
  // before the first such box are refused by the usual path (older than the
  // session's opening, on a device that never read it). Noted here, they are
  // left as they came without that attempt, each unless its session has
  // appeared by the time it is merged.
  for (const PairwiseInbound& message : run.messages) {
    if (message.box->ek && message.box->ik) break;
    const QPair<QString, QString> id = qMakePair(run.chatId, message.messageId);
    ReadAheadCopy entry{message.writer, message.stored, run.localUserId, QString(), QString(), batch};
    entry.unopenable = true;
    entry.senderDevice = run.senderDevice;
    _readAhead.insert(id, std::move(entry));
    handle._keys.append(id);
  }
}

QCoro::Task<> E2eeMessageCrypto::_readAheadLocked(std::shared_ptr<ReadAhead> handle,
                                                  QList<PairwiseReceiveBatch::Run> runs, QByteArray chatKey,
                                                  QString localUserId, QString localDeviceId, quint64 batch) {
  const std::weak_ptr<char> alive = _lifetime;
  // Read once, for the first box that carries an agreement: the usual path
  // reads this device's keys for such a box, and fails without them.
  std::optional<bool> ownKeys;
  auto haveOwnKeys = [&]() {
    if (!ownKeys) {
      try {
        ownKeys = _identity.readIdentityDhKeyPair(localDeviceId, localUserId).has_value() &&
                  _identity.readSignedPreKeyDhKeyPair(localDeviceId, localUserId).has_value();
      } catch (const std::exception&) {
        logCaughtDebug(lumexCryptoLog(), "read own keys to read ahead", std::current_exception());
        ownKeys = false;
      }
    }
    return *ownKeys;
  };
  // Each session as it stands now that its lock is held; one that has no
  // chain yet, or whose sender's key is not trusted here yet, is read by the
  // usual path (which makes the agreement or fetches the key).
  QList<PairwiseReceiveBatch::Run> ready;
  for (PairwiseReceiveBatch::Run& run : runs) {
    const QString writer = run.messages.first().writer;
    try {
      const std::optional<E2eeSessionState> session = _sessions.load(run.senderDevice, writer, localUserId);
      if (!session) {
        _noteUnopenable(*handle, run, batch);
        continue;
      }
      if (session->chainKey.isEmpty()) continue;
      const std::optional<QString> trusted =
          _trustedSignKey(std::nullopt, run.senderDevice, writer, localUserId);
      if (!trusted) continue;
      run.session = *session;
      run.signKey = *trusted;
    } catch (const std::exception&) {
      logCaughtDebug(lumexCryptoLog(), "load a session to read ahead", std::current_exception());
      continue;
    }
    // A box that offers another signing key is checked the usual way. So is
    // one that carries an agreement unless the usual path would open it on
    // the chain and change nothing else: the session has received on its
    // chain (no crossed openings), knows the peer's identity key (the usual
    // path would note the box's), and this device's keys are there.
    const bool receivedOnChain =
        run.session.receiveCounter > 0 || !run.session.chainKeysBeforeReceive.isEmpty();
    const bool knowsPeer = !run.session.peerIdentityKeyPublic.value_or(QString()).trimmed().isEmpty();
    for (qsizetype i = 0; i < run.messages.size(); ++i) {
      const E2eeCipherBox& box = *run.messages[i].box;
      const QString offered = box.isk.value_or(QString()).trimmed();
      const bool agreement = box.ek && box.ik;
      if ((!offered.isEmpty() && offered != run.signKey) ||
          (agreement && (!receivedOnChain || !knowsPeer || !haveOwnKeys()))) {
        run.messages.resize(i);
        break;
      }
    }
    if (!run.messages.isEmpty()) ready.append(std::move(run));
  }
  if (ready.isEmpty()) co_return;
  const QByteArray key = chatKey;
  auto openJob = [ready, key]() {
    QList<PairwiseReceiveBatch::Opened> opened;
    for (const PairwiseReceiveBatch::Run& run : ready) opened.append(PairwiseReceiveBatch::open(run, key));
    return opened;
  };
  const QList<PairwiseReceiveBatch::Opened> opened = co_await runInForeground(std::move(openJob));
  if (alive.expired()) co_return;
  for (qsizetype i = 0; i < ready.size() && i < opened.size(); ++i) {
    const PairwiseReceiveBatch::Run& run = ready[i];
    const QString writer = run.messages.first().writer;
    // Changed meanwhile by a step that does not take the lock (a peer's new
    // identity): what was read ahead is dropped.
    const std::optional<E2eeSessionState> now = _sessions.load(run.senderDevice, writer, localUserId);
    if (!now || !(*now == run.session)) continue;
    _saveSessionIfChanged(opened[i].session, run.session, localUserId);
    qsizetype at = 0;
    for (const auto& [messageId, copy] : opened[i].copies) {
      const QString plaintext = opened[i].plaintexts.value(at);
      const PairwiseInbound& message = run.messages[at++];
      const QPair<QString, QString> id = qMakePair(run.chatId, messageId);
      _readAhead.insert(id,
                        ReadAheadCopy{message.writer, message.stored, localUserId, copy, plaintext, batch});
      handle->_keys.append(id);
    }
  }
}

}  // namespace lumex
