#include "features/chats/data/scheduled_messages_service.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>
#include <algorithm>
#include <stdexcept>

#include "core/crypto/background_worker.h"
#include "core/errors/state_error.h"
#include "features/chats/data/chat_media_sender.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/media/chat_media_limits.h"
#include "platform/log.h"

namespace lumex {

namespace {

// Refused by the chat itself: trying again by the clock cannot help.
class PostingRefused : public StateError {
 public:
  using StateError::StateError;
};

// What a failed try leaves on its item: the failure's text, and whether the
// passes try again (a chat that refused the post refuses it again).
ScheduledItemFailure failureFrom(const std::exception& error) {
  ScheduledItemFailure failure;
  if (const auto* state = dynamic_cast<const StateError*>(&error)) {
    failure.error = state->message();
  } else {
    failure.error = QString::fromUtf8(error.what());
  }
  failure.retriedAutomatically = dynamic_cast<const PostingRefused*>(&error) == nullptr;
  return failure;
}

// Counts a pass or send for as long as its frame runs; the count outlives
// the service, so a frame resuming after it went touches nothing freed.
struct RunningMark {
  explicit RunningMark(std::shared_ptr<int> counter) : counter(std::move(counter)) { ++*this->counter; }
  ~RunningMark() { --*counter; }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  std::shared_ptr<int> counter;
};

}  // namespace

ScheduledMessagesService::ScheduledMessagesService(ScheduledMessagesStore& store, ChatsRepository* repository,
                                                   Clock& clock, QObject* parent)
    : QObject(parent), _store(store), _repository(repository), _clock(clock) {}

ScheduledMessagesService::~ScheduledMessagesService() = default;

// ---- Binding and the tick ----

QCoro::Task<> ScheduledMessagesService::bindToUser(QString userId, bool startTick) {
  pause();
  _store.bindToUser(userId);
  bumpRevision();
  if (startTick) startSending();
  co_return;
}

void ScheduledMessagesService::startSending() {
  const QString scope = _store.scope();
  if (_tick || scope.isEmpty() || scope == QStringLiteral("local")) return;
  armTick();
  startPass();
}

void ScheduledMessagesService::pause() {
  _tick.reset();
  ++_generation;
}

void ScheduledMessagesService::armTick() {
  // Clock timers fire once; each tick arms the next before its pass starts.
  _tick = _clock.startTimer(tickInterval, this, [this]() {
    armTick();
    startPass();
  });
}

void ScheduledMessagesService::startPass() {
  fireAndForget(lumexChatsLog(), "send due scheduled messages", flushDue());
}

// ---- Passes ----

QCoro::Task<> ScheduledMessagesService::flushDue() {
  if (_flushing) co_return;
  _flushing = true;
  const RunningMark running(_runningCount);
  QPointer<ScheduledMessagesService> self(this);
  const quint64 generation = _generation;
  std::exception_ptr failure;
  try {
    co_await runPass();
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    _flushing = false;
    // The account changed while this pass ran, so the new account's first
    // pass returned at once: run it now rather than a tick later.
    if (_generation != generation && _tick) startPass();
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> ScheduledMessagesService::runPass() {
  QPointer<ScheduledMessagesService> self(this);
  // Items belong to the account that was bound when the pass began; after a
  // switch the rest of the snapshot would go out from the other account.
  const quint64 generation = _generation;
  const qint64 now = _clock.nowMillis();
  QList<ScheduledChatMessage> due;
  for (const ScheduledChatMessage& item : _store.items()) {
    if (item.sendAt.toMSecsSinceEpoch() <= now) due.append(item);
  }
  for (const ScheduledChatMessage& item : due) {
    if (!self || _generation != generation) co_return;
    if (_dispatching.contains(item.id) || waitsAfterFailure(item.id, _clock.nowMillis())) continue;
    co_await dispatch(item);
  }
}

bool ScheduledMessagesService::waitsAfterFailure(const QString& itemId, qint64 nowMillis) const {
  const auto it = _failures.constFind(itemId);
  if (it == _failures.constEnd()) return false;
  if (!it->retriedAutomatically) return true;
  return nowMillis - it->atMillis < retryAfterMillis;
}

// ---- Sending one item ----

QCoro::Task<> ScheduledMessagesService::dispatch(ScheduledChatMessage item) {
  const RunningMark running(_runningCount);
  QPointer<ScheduledMessagesService> self(this);
  const QString id = item.id;
  const QString chatId = item.chatId;
  const QString scope = _store.scope();
  _dispatching.insert(id);
  emit itemStateChanged(id);
  std::optional<ScheduledItemFailure> failure;
  try {
    co_await send(item);
  } catch (const std::exception& error) {
    logCaught(lumexChatsLog(), "send a scheduled message", std::current_exception());
    failure = failureFrom(error);
  }
  if (!self) co_return;
  _dispatching.remove(id);
  if (!failure) {
    try {
      _failures.remove(id);
      _messageIds.remove(id);
      _store.removeInScope(scope, id);
      _sentIds.insert(id);
      bumpRevision();
      emit sent(chatId);
    } catch (const std::exception& error) {
      logCaught(lumexChatsLog(), "drop a sent scheduled message", std::current_exception());
      failure = failureFrom(error);
    }
  }
  if (failure) recordFailure(id, std::move(*failure));
  emit itemStateChanged(id);
}

QCoro::Task<> ScheduledMessagesService::send(ScheduledChatMessage item) {
  if (!_repository) throw StateError(QStringLiteral("no chats repository to send with"));
  ChatsRepository& repository = *_repository;
  // Refused before any upload: the files of a channel post the user may not
  // make would otherwise go to the server first.
  const bool mayPost = co_await repository.mayPostInChat(item.chatId);
  if (!mayPost) throw PostingRefused(ChatsRepository::channelPostDeniedText);
  if (item.kind != ScheduledPayloadKind::text) {
    // The repository skips a missing or unusable file without an error; the
    // item would then count as sent though nothing went out.
    if (item.localPaths.isEmpty()) throw StateError(ChatMediaLimits::notFoundText);
    for (const QString& path : item.localPaths) {
      const std::optional<QString> problem = co_await ChatMediaLimits::validateFile(path);
      if (problem) throw StateError(*problem);
    }
  }
  const QString first = item.localPaths.value(0);
  // The item counts as sent only once the server has its message, and every
  // try posts under the same id: one whose answer was lost is not sent twice.
  const QString messageId = messageIdFor(item.id);
  const std::optional<QString> posted = messageId;
  switch (item.kind) {
    case ScheduledPayloadKind::text: {
      auto sending = repository.mediaSender().postTextMessage(item.chatId, item.text, messageId,
                                                              item.replyToMessageId, item.replySnippet);
      co_await std::move(sending);
      break;
    }
    case ScheduledPayloadKind::photoAlbum:
      co_await repository.mediaSender().sendPhotoAlbum(item.chatId, item.localPaths, false, posted);
      break;
    case ScheduledPayloadKind::video:
      co_await repository.mediaSender().sendSingleFile(item.chatId, ChatMessageKind::video, first,
                                                       item.displayFileName, false, posted);
      break;
    case ScheduledPayloadKind::document:
      co_await repository.mediaSender().sendSingleFile(item.chatId, ChatMessageKind::document, first,
                                                       item.displayFileName, false, posted);
      break;
    case ScheduledPayloadKind::audio:
      co_await repository.mediaSender().sendSingleFile(item.chatId, ChatMessageKind::audio, first,
                                                       item.displayFileName, false, posted);
      break;
    case ScheduledPayloadKind::voice: {
      const int seconds = item.voiceDurationSeconds ? static_cast<int>(*item.voiceDurationSeconds) : 1;
      co_await repository.mediaSender().sendVoiceMessage(item.chatId, seconds, first, false, posted);
      break;
    }
    case ScheduledPayloadKind::videoNote:
      co_await repository.mediaSender().sendVideoNote(item.chatId, first, posted);
      break;
  }
}

QString ScheduledMessagesService::messageIdFor(const QString& itemId) {
  const auto it = _messageIds.constFind(itemId);
  if (it != _messageIds.constEnd()) return *it;
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  _messageIds.insert(itemId, id);
  return id;
}

void ScheduledMessagesService::recordFailure(const QString& itemId, ScheduledItemFailure failure) {
  failure.atMillis = _clock.nowMillis();
  _failures.insert(itemId, std::move(failure));
}

QCoro::Task<> ScheduledMessagesService::sendNow(QString itemId) {
  std::optional<ScheduledChatMessage> found;
  for (const ScheduledChatMessage& item : _store.items()) {
    if (item.id == itemId) {
      found = item;
      break;
    }
  }
  // An item already on its way is not sent twice.
  if (!found || _dispatching.contains(itemId)) co_return;
  const ScheduledChatMessage item = *found;
  co_await dispatch(item);
}

QCoro::Task<> ScheduledMessagesService::cancel(QString itemId) {
  _store.remove(itemId);
  _failures.remove(itemId);
  _messageIds.remove(itemId);
  bumpRevision();
  co_return;
}

// ---- State for the scheduled list ----

ScheduledItemState ScheduledMessagesService::stateOf(const QString& itemId) const {
  if (_dispatching.contains(itemId)) return ScheduledItemState::sending;
  const bool listed = std::any_of(_store.items().begin(), _store.items().end(),
                                  [&itemId](const ScheduledChatMessage& item) { return item.id == itemId; });
  if (listed) return _failures.contains(itemId) ? ScheduledItemState::failed : ScheduledItemState::pending;
  return _sentIds.contains(itemId) ? ScheduledItemState::sent : ScheduledItemState::unknown;
}

std::optional<ScheduledItemFailure> ScheduledMessagesService::failureOf(const QString& itemId) const {
  const auto it = _failures.constFind(itemId);
  if (it == _failures.constEnd()) return std::nullopt;
  return *it;
}

// ---- Scheduling ----

int ScheduledMessagesService::countForChat(const QString& chatId) const {
  return static_cast<int>(_store.forChat(chatId).size());
}

void ScheduledMessagesService::bumpRevision() {
  ++_revision;
  emit revisionChanged(_revision);
}

QCoro::Task<> ScheduledMessagesService::schedule(ScheduledChatMessage draft) {
  QPointer<ScheduledMessagesService> self(this);
  // The account may switch while the files are copied; the item belongs to
  // the one that scheduled it (its copies are in that one's folder too).
  const QString scope = _store.scope();
  const QStringList copies = co_await copyFiles(draft.localPaths);
  if (!self) co_return;
  if (draft.kind != ScheduledPayloadKind::text && copies.isEmpty() && draft.text.trimmed().isEmpty())
    throw StateError(QStringLiteral("Нечего откладывать: файл не найден"));
  ScheduledChatMessage item = std::move(draft);
  item.id = QStringLiteral("sch_") + QString::number(_clock.nowMicros());
  item.localPaths = copies;
  _store.upsertInScope(scope, item);
  bumpRevision();
}

QCoro::Task<QStringList> ScheduledMessagesService::copyFiles(QStringList paths) {
  if (paths.isEmpty()) co_return QStringList();
  const QString folder = _store.filesDirectory();
  // Names are fixed here, on the UI thread, so the worker needs no clock.
  QList<std::pair<QString, QString>> jobs;
  for (qsizetype i = 0; i < paths.size(); ++i) {
    const QString& source = paths.at(i);
    if (!QFileInfo(source).isFile()) continue;
    const QString name = QString::number(_clock.nowMicros()) + QLatin1Char('_') + QString::number(i) +
                         QLatin1Char('_') + QFileInfo(source).fileName();
    jobs.append({source, folder + QLatin1Char('/') + name});
  }
  // Files may be large; copying runs off the UI thread. The job is named
  // before it is awaited: GCC mishandles lambda temporaries inside co_await.
  auto copy = [jobs]() -> QString {
    for (const auto& [source, target] : jobs) {
      QFile file(source);
      if (!file.copy(target)) return QStringLiteral("cannot copy %1: %2").arg(source, file.errorString());
    }
    return QString();
  };
  auto copying = runInBackground(std::move(copy));
  const QString failure = co_await std::move(copying);
  if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
  QStringList copies;
  for (const auto& job : jobs) copies.append(job.second);
  co_return copies;
}

}  // namespace lumex
