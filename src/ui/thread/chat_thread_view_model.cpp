#include "ui/thread/chat_thread_view_model.h"

#include <QSet>
#include <algorithm>
#include <exception>
#include <limits>

#include "core/time/date_texts.h"
#include "platform/log.h"
#include "ui/kit/screen_context.h"
#include "ui/thread/chat_thread_source.h"
#include "ui/thread/chat_thread_texts.h"
#include "ui/thread/list_view_viewport.h"
#include "ui/thread/standalone_chat_thread_source.h"
#include "ui/thread/thread_log.h"

namespace lumex {

namespace {

// The thread that set the foreground chat last. A view replaced by a newer
// one is destroyed after the newer one opened (QML deletes it later), and
// must not take the foreground chat away from it.
const ChatThreadViewModel* gForegroundThread = nullptr;

ChatThreadSource& standInSource() {
  static auto* standIn = new StandaloneChatThreadSource();  // lives for the process
  return *standIn;
}

const QString undecryptableText = QStringLiteral("Не удалось расшифровать сообщение");
constexpr qint64 editWindowMillis = 48LL * 60 * 60 * 1000;

// A placeholder that stands for a message not (yet) readable here.
bool isUnreadable(const ChatMessage& message) {
  return message.isPendingDecrypt || (message.isSystem && message.text == undecryptableText);
}

// The held readable copy of a message standing for an unreadable form of
// it just read: what it says is held, its time is the store's (a message
// sent here takes the server's time in place of this computer's).
ChatMessage readableAt(const ChatMessage& held, const ChatMessage& read) {
  ChatMessage kept = held;
  kept.createdAt = read.createdAt;
  return kept;
}

}  // namespace

ChatThreadViewModel::ChatThreadViewModel(QObject* parent)
    : ChatThreadViewModel(standInSource(), Clock::system(), parent) {}

void ChatThreadViewModel::classBegin() {
  if (ChatThreadSource* installed = ScreenContext::port(this, &ScreenContext::chatThread))
    _source = installed;
}

ChatThreadViewModel::ChatThreadViewModel(ChatThreadSource& source, Clock& clock, QObject* parent)
    : QObject(parent), _source(&source), _clock(clock) {
  connect(&_search, &ChatThreadSearch::queryChanged, this, &ChatThreadViewModel::_rebuildRows);
}

ChatThreadViewModel::~ChatThreadViewModel() {
  close();
  _lifetime.end();
}

// ---- Properties ----

void ChatThreadViewModel::setChatId(const QString& chatId) {
  // Fixed once the thread is open: a new thread is made for each chat.
  if (chatId == _chatId || _opened) return;
  _chatId = chatId;
  emit chatIdChanged();
  _header.refresh();
}

void ChatThreadViewModel::setFocusMessageId(const QString& messageId) {
  if (messageId == _focusMessageId) return;
  _focusMessageId = messageId;
  emit focusMessageIdChanged();
  // Another hit of the chat already open: shown where it is.
  if (isOpen() && !_initialOpenInProgress && !messageId.isEmpty())
    fireAndForget(lumexUiThreadLog(), "show search hit", _reading.showFocusMessage(messageId));
}

void ChatThreadViewModel::setTitle(const QString& title) {
  if (title == _title) return;
  _title = title;
  emit titleChanged();
  _header.refresh();
}

void ChatThreadViewModel::setEmbedded(bool embedded) {
  if (embedded == _embedded) return;
  _embedded = embedded;
  emit embeddedChanged();
}

void ChatThreadViewModel::setListView(QQuickItem* view) {
  if (view == _listView) return;
  _listView = view;
  _ownedViewport.reset();
  if (view) {
    _ownedViewport = std::make_unique<ListViewViewport>(view, [this]() { onScrolled(); });
    _viewport = _ownedViewport.get();
  } else {
    _viewport = nullptr;
  }
  emit listViewChanged();
}

void ChatThreadViewModel::setViewport(ChatThreadViewport* viewport) {
  _ownedViewport.reset();
  _listView = nullptr;
  _viewport = viewport;
}

QDateTime ChatThreadViewModel::shownTime(const ChatMessage& message) {
  return message.sentAt.value_or(message.createdAt);
}

bool ChatThreadViewModel::shouldShowDaySeparator(const ChatMessage& message, const ChatMessage* previous) {
  return !previous || !isSameCalendarDay(shownTime(message), shownTime(*previous));
}

// ---- Composer state ----

void ChatThreadViewModel::startReply(const QString& messageId) {
  _replyTo = _held(messageId);
  _editing.reset();
  emit replyEditChanged();
}

void ChatThreadViewModel::startEdit(const QString& messageId) {
  _editing = _held(messageId);
  _replyTo.reset();
  emit replyEditChanged();
}

void ChatThreadViewModel::clearReplyAndEdit() {
  if (!_replyTo && !_editing) return;
  _replyTo.reset();
  _editing.reset();
  emit replyEditChanged();
}

// ---- Opening and closing ----

void ChatThreadViewModel::open() {
  if (_opened || _closed) return;
  _opened = true;
  emit openChanged();
  gForegroundThread = this;
  _source->setForegroundChat(_chatId);
  fireAndForget(lumexUiThreadLog(), "open chat", _bootstrapOpenWithUnreadFocus());
  _header.start();
  _subscribe();
}

void ChatThreadViewModel::close() {
  if (!_opened || _closed) return;
  _closed = true;
  if (!_accountLeft) fireAndForget(lumexUiThreadLog(), "mark chat read", _source->markChatAsRead(_chatId));
  if (gForegroundThread == this) {
    gForegroundThread = nullptr;
    _source->setForegroundChat(std::nullopt);
  }
  _header.stop();
  _syncDebounce.reset();
  for (const QMetaObject::Connection& connection : std::as_const(_subscriptions)) disconnect(connection);
  _subscriptions.clear();
  _reading.end();
  _lifetime.end();
  emit openChanged();
}

QCoro::Task<> ChatThreadViewModel::_bootstrapOpenWithUnreadFocus() {
  const auto alive = _lifetime.guard();
  const DetachedRun run(_bootstrapRuns);
  const QString chatId = _chatId;
  _setInitialOpenInProgress(true);
  // The unread lookup and the first load run together.
  QCoro::Task<QStringList> unreadLookup = _source->listUnreadIncomingMessageIds(chatId);
  QCoro::Task<> firstLoad = loadMessages();
  QStringList unread;
  try {
    unread = co_await std::move(unreadLookup);
  } catch (...) {
    // Without the unread ids the chat opens at the latest message.
    logCaught(lumexUiThreadLog(), "list unread messages", std::current_exception());
  }
  if (!alive) co_return;
  if (!unread.isEmpty()) _reading.setUnreadFocus(unread.first());
  // Opened at a search hit: it takes the unread focus's place, and is marked.
  if (!_focusMessageId.isEmpty()) _reading.openAtFocus(_focusMessageId);
  try {
    co_await std::move(firstLoad);
  } catch (...) {
    // The server sync below may still bring the messages.
    logCaught(lumexUiThreadLog(), "load messages", std::current_exception());
  }
  if (!alive) co_return;
  fireAndForget(lumexUiThreadLog(), "mark chat read", _source->markChatAsRead(chatId));
  try {
    co_await syncAndLoadMessages(true, false, true);
  } catch (...) {
    // The local load of a later notice tries again.
    logCaught(lumexUiThreadLog(), "sync messages on open", std::current_exception());
  }
}

QCoro::Task<> ChatThreadViewModel::loadMessages() {
  const auto alive = _lifetime.guard();
  const QString chatId = _chatId;
  const QList<ChatMessage> page = co_await _source->listMessages(chatId);
  if (!alive) co_return;
  const QList<ChatMessage> calls = _source->callEntries(chatId);
  QSet<QString> ids;
  ids.reserve(_messages.size() + page.size() + calls.size());
  for (const ChatMessage& message : page) ids.insert(message.id);
  for (const ChatMessage& message : calls) ids.insert(message.id);
  QList<ChatMessage> merged;
  merged.reserve(_messages.size() + page.size() + calls.size());
  if (!page.isEmpty()) {
    // Older pages loaded earlier stay in front of the new latest page; a
    // held message the page holds too (its time moved) is the page's.
    const QDateTime boundary = page.first().createdAt;
    for (const ChatMessage& held : std::as_const(_messages)) {
      if (held.chatId == chatId && held.kind != ChatMessageKind::call && held.createdAt < boundary &&
          !ids.contains(held.id)) {
        merged.append(held);
        ids.insert(held.id);
      }
    }
  }
  merged.append(page);
  merged.append(calls);
  // Own messages shown at once on send, before the store returns them.
  const QString own = _source->ownId();
  for (const ChatMessage& held : std::as_const(_messages)) {
    if (!ids.contains(held.id) && held.chatId == chatId && held.senderId == own &&
        held.deliveryStatus == MessageDeliveryStatus::sending) {
      merged.append(held);
    }
  }
  _sortByCreation(merged);
  // No banner when the lookup fails.
  const std::optional<QString> pinned = co_await ChatThreadPinned::lookUp(*_source, chatId);
  if (!alive) co_return;
  _setMessages(_preferAlreadyDecrypted(std::move(merged)));
  // Items that came after the opening (a call log fetched late) go below
  // the newest one: a reader there follows them.
  _reading.keepInPlace();
  _pinned.show(pinned);
  _updateHasMoreOlder();
}

QList<ChatMessage> ChatThreadViewModel::_preferAlreadyDecrypted(QList<ChatMessage> list) const {
  if (_messages.isEmpty()) return list;
  const QHash<QString, qsizetype>& heldAt = _heldIndex();
  for (ChatMessage& message : list) {
    if (!isUnreadable(message)) continue;
    const auto found = heldAt.constFind(message.id);
    if (found == heldAt.constEnd()) continue;
    const ChatMessage& held = _messages[*found];
    // A readable copy is never traded for a placeholder.
    if (!isUnreadable(held)) message = readableAt(held, message);
  }
  return list;
}

void ChatThreadViewModel::_updateHasMoreOlder() {
  qsizetype counted = 0;
  for (const ChatMessage& message : std::as_const(_messages)) {
    if (message.kind != ChatMessageKind::call) ++counted;
  }
  if (counted >= pageSize) {
    _setHasMoreOlder(true);
    return;
  }
  _setHasMoreOlder(false);
  // Fewer shown than a page does not mean the store has no more: rows it
  // holds but does not show (removed for me, broken) still come before.
  fireAndForget(lumexUiThreadLog(), "probe older messages", _probeStoreForOlder());
}

QCoro::Task<> ChatThreadViewModel::_probeStoreForOlder() {
  const std::optional<QDateTime> boundary = _oldestPagedTime();
  if (!boundary) co_return;
  const auto alive = _lifetime.guard();
  const QString chatId = _chatId;
  const QDateTime through = boundary->addMSecs(1);
  const QStringList older = co_await _source->listLocalMessageIdsBefore(chatId, through);
  if (!alive) co_return;
  const bool anyNew = std::any_of(older.cbegin(), older.cend(), [this](const QString& id) {
    return std::none_of(_messages.cbegin(), _messages.cend(),
                        [&id](const ChatMessage& m) { return m.id == id; });
  });
  if (!anyNew) co_return;
  // Only while the list still starts where it did.
  if (_oldestPagedTime() == boundary) _setHasMoreOlder(true);
}

std::optional<QDateTime> ChatThreadViewModel::_oldestPagedTime() const {
  for (const ChatMessage& message : _messages) {
    if (message.kind != ChatMessageKind::call) return message.createdAt;
  }
  return std::nullopt;
}

QCoro::Task<> ChatThreadViewModel::syncAndLoadMessages(bool forInitialOpen, bool force, bool skipLocalLoad) {
  const auto alive = _lifetime.guard();
  const QString chatId = _chatId;
  const bool unreadFocusApplies = forInitialOpen && _reading.unreadFocusMessageId().has_value();
  if (!skipLocalLoad) {
    co_await loadMessages();
    if (!alive) co_return;
  }
  bool runSync = force && _source->hasServer();
  if (!force && _source->hasServer()) {
    try {
      runSync = co_await _source->needsRemoteMessageSync(chatId);
    } catch (...) {
      logCaught(lumexUiThreadLog(), "ask whether to sync", std::current_exception());
      runSync = false;
    }
    if (!alive) co_return;
  }
  if (runSync) {
    try {
      const QStringList ids = co_await _source->syncChatMessages(chatId);
      if (!alive) co_return;
      if (!ids.isEmpty()) co_await _applySyncedMessages(ids, forInitialOpen && !unreadFocusApplies);
    } catch (...) {
      // The stored messages stay on screen; the opening still finishes.
      logCaught(lumexUiThreadLog(), "sync messages", std::current_exception());
    }
    if (!alive) co_return;
  }
  if (forInitialOpen) co_await _finishInitialOpenFocus(unreadFocusApplies);
}

// ---- Paging ----

void ChatThreadViewModel::onScrolled() {
  if (!_viewport || !_viewport->attached() || !isOpen()) return;
  const double offset = _viewport->offset();
  const double extent = _viewport->maxExtent();
  if (_viewport->userScrolling()) _reading.userScrolled(offset, extent);
  if (_loadingOlder || !_hasMoreOlder || _search.active()) return;
  if (offset <= pagingTopPixels)
    fireAndForget(lumexUiThreadLog(), "load older messages", loadOlderMessages());
}

QCoro::Task<> ChatThreadViewModel::loadOlderMessages() {
  if (_loadingOlder || !_hasMoreOlder) co_return;
  const std::optional<QDateTime> boundary = _oldestPagedTime();
  if (!boundary) co_return;
  const auto alive = _lifetime.guard();
  const QString chatId = _chatId;
  _setLoadingOlder(true);
  try {
    // Stored times are milliseconds: rows of the boundary's own millisecond
    // not shown yet would fall between the pages, so they come along with
    // the page before it.
    const QStringList before = co_await _source->listLocalMessageIdsBefore(chatId, *boundary);
    if (!alive) co_return;
    const QDateTime nextMillisecond = boundary->addMSecs(1);
    const QStringList through = co_await _source->listLocalMessageIdsBefore(chatId, nextMillisecond);
    if (!alive) co_return;
    const QSet<QString> inBefore(before.cbegin(), before.cend());
    const QHash<QString, qsizetype>& held = _heldIndex();
    QStringList ids;
    for (const QString& id : through) {
      if (!inBefore.contains(id) && !held.contains(id)) ids.append(id);
    }
    ids += before;
    if (ids.isEmpty() && _source->hasServer()) {
      const QStringList fetched = co_await _source->loadOlderChatMessages(chatId, *boundary);
      if (!alive) co_return;
      ids = fetched;
    }
    if (ids.isEmpty()) {
      _setHasMoreOlder(false);
    } else {
      co_await _prependOlderMessages(ids);
      if (!alive) co_return;
    }
  } catch (...) {
    if (alive) _setLoadingOlder(false);
    throw;
  }
  _setLoadingOlder(false);
}

QCoro::Task<> ChatThreadViewModel::_prependOlderMessages(QStringList ids) {
  const auto alive = _lifetime.guard();
  const QString chatId = _chatId;
  const qsizetype asked = ids.size();
  const QList<ChatMessage> fetched = co_await _source->listMessagesByIds(chatId, ids);
  if (!alive || fetched.isEmpty()) co_return;
  const bool attached = _viewport && _viewport->attached();
  const double oldExtent = attached ? _viewport->maxExtent() : 0;
  const double oldOffset = attached ? _viewport->offset() : 0;
  const QHash<QString, qsizetype>& held = _heldIndex();
  QList<ChatMessage> older;
  older.reserve(fetched.size());
  for (const ChatMessage& message : _preferAlreadyDecrypted(fetched)) {
    if (!held.contains(message.id)) older.append(message);
  }
  _sortByCreation(older);
  const auto byCreation = [](const ChatMessage& a, const ChatMessage& b) {
    return a.createdAt < b.createdAt;
  };
  // The common page: all of it older than what is held, which stays as it is.
  const bool inFront = !older.isEmpty() && !_messages.isEmpty() &&
                       !(_messages.first().createdAt < older.last().createdAt) &&
                       std::is_sorted(_messages.cbegin(), _messages.cend(), byCreation);
  if (attached) _viewport->holdTopRow();
  if (!inFront || !_putInFront(older)) {
    QList<ChatMessage> next = std::move(older);
    next.append(_messages);
    _sortByCreation(next);
    _setMessages(std::move(next));
  }
  _setHasMoreOlder(asked >= pageSize);
  // The rows on screen stay where they were: put back at once, and again
  // after the next frame, when the new rows have their heights.
  if (attached) _viewport->restoreTopRow();
  _reading.afterNextFrame([this, oldOffset, oldExtent]() {
    if (!isOpen() || !_viewport || !_viewport->attached()) return;
    if (_viewport->restoreTopRow()) return;
    _viewport->jumpTo(oldOffset + (_viewport->maxExtent() - oldExtent));
  });
}

// ---- Live updates ----

void ChatThreadViewModel::_subscribe() {
  ChatThreadSource* source = _source;
  _subscriptions << connect(source, &ChatThreadSource::messagesDecrypted, this,
                            [this](const DecryptedChatMessages& batch) {
                              if (batch.chatId == _chatId) _applyDecryptedMessages(batch.messages);
                            });
  _subscriptions << connect(source, &ChatThreadSource::outboundSendFailed, this,
                            [this](std::exception_ptr error) {
                              emit snack(_source->sendErrorText(error));
                              fireAndForget(lumexUiThreadLog(), "load messages", loadMessages());
                            });
  _subscriptions << connect(source, &ChatThreadSource::chatMessageSync, this,
                            [this](const ChatMessageSyncEvent& event) {
                              if (event.chatId != _chatId) return;
                              const bool follow = _reading.follows();
                              fireAndForget(lumexUiThreadLog(), "apply synced messages",
                                            _applySyncedMessages(event.messageIds, follow));
                            });
  _subscriptions << connect(source, &ChatThreadSource::chatSynced, this,
                            [this](const std::optional<QString>& chatId) {
                              if (!chatId || *chatId == _chatId) {
                                // A block, an unblock or a new role decides
                                // again whether this chat takes posts.
                                emit _header.changed();
                                emit postingStateChanged();
                              }
                              if (!chatId) {
                                _scheduleSyncAndLoad();
                                fireAndForget(lumexUiThreadLog(), "follow chat title", _followStoredTitle());
                              } else if (*chatId == _chatId) {
                                fireAndForget(lumexUiThreadLog(), "load messages", loadMessages());
                                fireAndForget(lumexUiThreadLog(), "follow chat title", _followStoredTitle());
                              }
                            });
  _subscriptions << connect(source, &ChatThreadSource::accountLeft, this, [this]() {
    // Nothing more of this chat is asked for or marked: it would go out
    // under the next account's sign-in. The screen goes with the account.
    _accountLeft = true;
    close();
    // Also when left before it was opened: its work in flight ends here.
    _lifetime.end();
  });
  _subscriptions << connect(source, &ChatThreadSource::scheduledSent, this, [this](const QString& chatId) {
    if (chatId != _chatId) return;
    fireAndForget(lumexUiThreadLog(), "sync messages", syncAndLoadMessages());
  });
}

QCoro::Task<> ChatThreadViewModel::_followStoredTitle() {
  const auto alive = _lifetime.guard();
  const QString chatId = _chatId;
  const std::optional<QString> title = co_await _source->storedChatTitle(chatId);
  // The header names what the chat is called now: a rename by anyone, a
  // peer's new name.
  if (!alive || chatId != _chatId || !title || title->isEmpty()) co_return;
  setTitle(*title);
  _header.refresh();
}

QCoro::Task<> ChatThreadViewModel::reloadMessagesByIds(QStringList messageIds) {
  co_await _applySyncedMessages(messageIds, false);
}

QCoro::Task<> ChatThreadViewModel::_applySyncedMessages(QStringList ids, bool follow) {
  if (ids.isEmpty()) co_return;
  const auto alive = _lifetime.guard();
  const QString chatId = _chatId;
  const QList<ChatMessage> fetched = co_await _source->listMessagesByIds(chatId, ids);
  if (!alive || fetched.isEmpty()) co_return;
  const bool following = follow && _reading.follows();
  QList<ChatMessage> next = _messages;
  QHash<QString, qsizetype> at;
  at.reserve(next.size());
  for (qsizetype i = 0; i < next.size(); ++i) at.insert(next[i].id, i);
  bool added = false;
  for (const ChatMessage& message : _preferAlreadyDecrypted(fetched)) {
    const auto found = at.constFind(message.id);
    if (found != at.constEnd()) {
      next[*found] = message;
    } else {
      at.insert(message.id, next.size());
      next.append(message);
      added = true;
    }
  }
  _sortByCreation(next);
  _setMessages(std::move(next));
  // A reaction or an edit of an older message does not move the view.
  if (following && added) _reading.scrollToLatest();
  _updateHasMoreOlder();
}

void ChatThreadViewModel::_applyDecryptedMessages(const QList<ChatMessage>& batch) {
  if (batch.isEmpty()) return;
  QList<ChatMessage> next = _messages;
  QHash<QString, qsizetype> at;
  at.reserve(next.size());
  for (qsizetype i = 0; i < next.size(); ++i) at.insert(next[i].id, i);
  for (const ChatMessage& message : batch) {
    if (message.chatId != _chatId) continue;
    const auto found = at.constFind(message.id);
    if (found == at.constEnd()) {
      at.insert(message.id, next.size());
      next.append(message);
      continue;
    }
    const bool failed = message.isSystem && message.text == undecryptableText;
    if (failed && !isUnreadable(next[*found])) {
      next[*found] = readableAt(next[*found], message);
      continue;
    }
    next[*found] = message;
  }
  _sortByCreation(next);
  _setMessages(std::move(next));
  _reading.keepInPlace();
}

void ChatThreadViewModel::appendOrUpdateMessage(const ChatMessage& message) {
  QList<ChatMessage> next = _messages;
  const auto found = std::find_if(next.begin(), next.end(),
                                  [&message](const ChatMessage& held) { return held.id == message.id; });
  if (found != next.end()) {
    *found = message;
  } else {
    next.append(message);
    _sortByCreation(next);
  }
  _setMessages(std::move(next));
  _reading.scrollToLatest();
}

void ChatThreadViewModel::removeMessageFromList(const QString& messageId) {
  QList<ChatMessage> next = _messages;
  next.removeIf([&messageId](const ChatMessage& message) { return message.id == messageId; });
  if (next.size() != _messages.size()) _setMessages(std::move(next));
}

void ChatThreadViewModel::replaceHeldMessage(const ChatMessage& message) {
  QList<ChatMessage> next = _messages;
  bool found = false;
  for (ChatMessage& held : next) {
    if (held.id != message.id) continue;
    held = message;
    found = true;
  }
  if (found) _setMessages(std::move(next));
}

void ChatThreadViewModel::clearHeldMessages() {
  _setMessages({});
  _setHasMoreOlder(false);
}

void ChatThreadViewModel::_scheduleSyncAndLoad() {
  // A burst of notices gives one sync, after the last.
  _syncDebounce = _clock.startTimer(syncDebounce, this, [this]() {
    if (isOpen()) fireAndForget(lumexUiThreadLog(), "sync messages", syncAndLoadMessages(false, true, false));
  });
}

// ---- The opening's focus ----

QCoro::Task<> ChatThreadViewModel::_finishInitialOpenFocus(bool unreadFocusApplies) {
  const auto alive = _lifetime.guard();
  bool failed = false;
  if (isOpen()) {
    if (unreadFocusApplies) {
      try {
        co_await _reading.showUnreadFocus();
      } catch (...) {
        logCaught(lumexUiThreadLog(), "show unread message", std::current_exception());
        failed = true;
      }
      if (!alive) co_return;
    } else {
      _reading.dropUnreadFocus();
    }
  }
  // A page that failed to load must not leave the thread unable to follow
  // new messages: the focus is dropped and the view goes to the latest.
  if (failed) _reading.dropUnreadFocus();
  _reading.afterNextFrame([this]() {
    _reading.afterNextFrame([this]() {
      if (isOpen()) _setInitialOpenInProgress(false);
    });
  });
}

// ---- State ----

void ChatThreadViewModel::_sortByCreation(QList<ChatMessage>& messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const ChatMessage& a, const ChatMessage& b) { return a.createdAt < b.createdAt; });
}

std::optional<ChatMessage> ChatThreadViewModel::_held(const QString& messageId) const {
  for (const ChatMessage& message : _messages) {
    if (message.id == messageId) return message;
  }
  return std::nullopt;
}

void ChatThreadViewModel::_setMessages(QList<ChatMessage> messages) {
  _messages = std::move(messages);
  _heldAt.reset();
  _rebuildRows();
}

const QHash<QString, qsizetype>& ChatThreadViewModel::_heldIndex() const {
  if (!_heldAt) {
    QHash<QString, qsizetype> index;
    index.reserve(_messages.size());
    // A repeated id is found where it last stands.
    for (qsizetype i = 0; i < _messages.size(); ++i) index.insert(_messages[i].id, i);
    _heldAt = std::move(index);
  }
  return *_heldAt;
}

const ChatThreadViewModel::LocalStamp& ChatThreadViewModel::_localStamp(const ChatMessage& message) {
  const QDateTime shownAt = shownTime(message);
  auto found = _localStamps.find(message.id);
  // Equal times of one kind compare without the conversion.
  if (found != _localStamps.end() && found->shownAt == shownAt && found->createdAt == message.createdAt)
    return *found;
  LocalStamp stamp;
  stamp.shownAt = shownAt;
  stamp.createdAt = message.createdAt;
  stamp.createdMillis = message.createdAt.isValid() ? message.createdAt.toMSecsSinceEpoch() : 0;
  if (shownAt.isValid()) stamp.day = shownAt.toLocalTime().date();
  stamp.time = formatChatMessageTime(shownAt);
  return *_localStamps.insert(message.id, stamp);
}

bool ChatThreadViewModel::_dropLocalStampsIfStale(qsizetype shown) {
  // A new zone (or its summer time) shows other local times; messages no
  // longer held go now and then.
  const int offset = QDateTime::currentDateTime().offsetFromUtc();
  const bool zoneChanged = offset != _localStampsOffset;
  if (zoneChanged || _localStamps.size() > 2 * shown + 256) {
    _localStamps.clear();
    _localStampsOffset = offset;
  }
  return zoneChanged;
}

ChatThreadRow ChatThreadViewModel::_rowFor(const ChatMessage& message, const QString& own, qint64 now,
                                           std::optional<QDate>& previousDay) {
  const LocalStamp& stamp = _localStamp(message);
  ChatThreadRow row;
  row.message = message;
  row.isOwn = message.senderId == own;
  // As shouldShowDaySeparator, from the kept local days.
  row.showDaySeparator = !previousDay || stamp.day != *previousDay;
  if (row.showDaySeparator) row.dayLabel = formatChatDaySeparator(stamp.shownAt, _clock);
  row.timeText = stamp.time;
  row.canDeleteForAll = row.isOwn && !message.isSystem && message.createdAt.isValid() &&
                        now - stamp.createdMillis <= editWindowMillis;
  row.canEdit = row.canDeleteForAll && message.kind == ChatMessageKind::text && !message.text.isEmpty();
  if (row.canDeleteForAll)
    _rowsEditClosesAt = std::min(_rowsEditClosesAt, stamp.createdMillis + editWindowMillis + 1);
  previousDay = stamp.day;
  return row;
}

void ChatThreadViewModel::_rebuildRows() {
  const QList<ChatMessage> shown = displayedMessages();
  const QString own = _source->ownId();
  const qint64 now = _clock.nowMillis();
  _dropLocalStampsIfStale(shown.size());
  _rowsMillis = now;
  _rowsDay = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC).toLocalTime().date();
  _rowsEditClosesAt = std::numeric_limits<qint64>::max();
  QList<ChatThreadRow> rows;
  rows.reserve(shown.size());
  std::optional<QDate> previousDay;
  for (const ChatMessage& message : shown) rows.append(_rowFor(message, own, now, previousDay));
  _model.setRows(std::move(rows), own);
  emit countsChanged();
}

bool ChatThreadViewModel::_putInFront(const QList<ChatMessage>& older) {
  const QList<ChatThreadRow>& shownRows = _model.rows();
  if (_search.active() || _messages.isEmpty() || shownRows.size() != _messages.size() ||
      shownRows.first().message.id != _messages.first().id)
    return false;
  const qint64 now = _clock.nowMillis();
  // The shown rows' day labels and edit flags hold while the day and the
  // time do.
  if (now < _rowsMillis || now >= _rowsEditClosesAt ||
      QDateTime::fromMSecsSinceEpoch(now, Qt::UTC).toLocalTime().date() != _rowsDay)
    return false;
  if (_dropLocalStampsIfStale(_messages.size() + older.size())) return false;
  // The shown rows say whose messages are own for the account they were made for.
  const QString own = _source->ownId();
  if (shownRows.first().ownId != own) return false;
  QList<ChatThreadRow> front;
  front.reserve(older.size());
  std::optional<QDate> previousDay;
  for (const ChatMessage& message : older) front.append(_rowFor(message, own, now, previousDay));
  // The row that was first, after the new ones.
  ChatThreadRow wasFirst = _rowFor(_messages.first(), own, now, previousDay);
  // Held before the list hears of them: its rows read the held messages.
  // Put in front in place: a copy of every held message for each page cost
  // as much as the page itself at a few thousand rows.
  prependAll(_messages, older);
  if (!_model.putInFront(std::move(front), own)) {
    _messages.remove(0, older.size());
    return false;
  }
  if (_heldAt) {
    for (qsizetype& at : *_heldAt) at += older.size();
    for (qsizetype i = 0; i < older.size(); ++i) _heldAt->insert(older[i].id, i);
  }
  _model.updateRow(int(older.size()), std::move(wasFirst));
  emit countsChanged();
  return true;
}

void ChatThreadViewModel::_setInitialOpenInProgress(bool value) {
  if (value == _initialOpenInProgress) return;
  _initialOpenInProgress = value;
  emit initialOpenInProgressChanged();
}

void ChatThreadViewModel::_setLoadingOlder(bool value) {
  if (value == _loadingOlder) return;
  _loadingOlder = value;
  emit loadingOlderChanged();
}

void ChatThreadViewModel::_setHasMoreOlder(bool value) {
  if (value == _hasMoreOlder) return;
  _hasMoreOlder = value;
  emit hasMoreOlderChanged();
}

}  // namespace lumex
