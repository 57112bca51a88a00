#include "ui/thread/chat_thread_view_model.h"

#include <QSet>
#include <QTimer>
#include <algorithm>

#include "core/time/date_texts.h"
#include "features/chats/data/chat_thread_source.h"
#include "ui/kit/screen_context.h"
#include "ui/thread/chat_thread_texts.h"
#include "ui/thread/list_view_viewport.h"
#include "ui/thread/standalone_chat_thread_source.h"

namespace lumex {

namespace {

// The thread that set the foreground chat last. A view replaced by a newer
// one is destroyed after the newer one opened (QML deletes it later), and
// must not take the foreground chat away from it.
const ChatThreadViewModel* gForegroundThread = nullptr;

ChatThreadSource& installedSource(const QObject* parent) {
  static auto* standIn = new StandaloneChatThreadSource();  // lives for the process
  ScreenContext* screens = ScreenContext::of(parent);
  return screens && screens->chatThread ? *screens->chatThread : *standIn;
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
    : ChatThreadViewModel(installedSource(parent), Clock::system(), parent) {}

ChatThreadViewModel::ChatThreadViewModel(ChatThreadSource& source, Clock& clock, QObject* parent)
    : QObject(parent), _source(source), _clock(clock) {}

ChatThreadViewModel::~ChatThreadViewModel() {
  close();
  *_alive = false;
}

// ---- Properties ----

void ChatThreadViewModel::setChatId(const QString& chatId) {
  // Fixed once the thread is open: a new thread is made for each chat.
  if (chatId == _chatId || _opened) return;
  _chatId = chatId;
  emit chatIdChanged();
  emit headerChanged();
}

void ChatThreadViewModel::setFocusMessageId(const QString& messageId) {
  if (messageId == _focusMessageId) return;
  _focusMessageId = messageId;
  emit focusMessageIdChanged();
  // Another hit of the chat already open: shown where it is.
  if (isOpen() && !_initialOpenInProgress && !messageId.isEmpty()) _quietly(_showFocusMessage(messageId));
}

void ChatThreadViewModel::_setMarked(const QString& messageId) {
  if (messageId == _markedMessageId) return;
  _markedMessageId = messageId;
  emit markedMessageIdChanged();
}

QCoro::Task<> ChatThreadViewModel::_showFocusMessage(QString messageId) {
  const std::shared_ptr<bool> alive = _alive;
  for (int pages = 0; *alive; ++pages) {
    if (_held(messageId) || !_hasMoreOlder || pages >= unreadFocusMaxPages) break;
    co_await loadOlderMessages();
  }
  if (!*alive || !_held(messageId)) co_return;
  _setMarked(messageId);
  ++_scrollGeneration;
  _scrollToMessage(messageId);
}

void ChatThreadViewModel::setTitle(const QString& title) {
  if (title == _title) return;
  _title = title;
  emit titleChanged();
  emit headerChanged();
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

void ChatThreadViewModel::setSearchQuery(const QString& query) {
  if (query == _searchQuery) return;
  _searchQuery = query;
  emit searchQueryChanged();
  _rebuildRows();
}

QString ChatThreadViewModel::searchBannerText() const {
  if (_searchQuery.trimmed().isEmpty()) return {};
  return ChatThreadTexts::searchBannerText(displayedCount(), heldCount());
}

bool ChatThreadViewModel::isGroupLike() const {
  return _source.isGroupChat(_chatId) || _source.isChannelChat(_chatId);
}
bool ChatThreadViewModel::isChannel() const { return _source.isChannelChat(_chatId); }
bool ChatThreadViewModel::isBot() const { return _source.isBotChat(_chatId); }
bool ChatThreadViewModel::isBlocked() const { return _source.isBlocked(_chatId); }
bool ChatThreadViewModel::canPost() const { return _source.canPostInChat(_chatId); }
bool ChatThreadViewModel::isConfirmationCodes() const { return ChatThreadTexts::isConfirmationCodes(_title); }
bool ChatThreadViewModel::peerTyping() const { return _source.isTyping(_chatId); }

QString ChatThreadViewModel::avatarText() const {
  return _source.chatAvatar(_chatId, _title, isChannel(), isGroupLike());
}

QString ChatThreadViewModel::peerUserId() const {
  return _source.peerUserIdForChat(_chatId).value_or(QString());
}

QString ChatThreadViewModel::presenceLabel() const {
  // A group or channel has no one presence: its header counts its members.
  if (isGroupLike()) return ChatThreadTexts::membersLabel(_source.memberCount(_chatId), isChannel());
  const PeerPresenceInput peer{isConfirmationCodes(), isBot(), _source.isTyping(_chatId),
                               _source.isOnline(_chatId), _source.lastSeen(_chatId)};
  return ChatThreadTexts::peerPresenceLabel(peer, _clock);
}

QList<ChatMessage> ChatThreadViewModel::displayedMessages() const {
  const QString query = _searchQuery.trimmed().toLower();
  if (query.isEmpty()) return _messages;
  QList<ChatMessage> shown;
  for (const ChatMessage& message : _messages) {
    if (message.isSystem || message.isDeletedForAll) continue;
    if (message.searchableText().contains(query)) shown.append(message);
  }
  return shown;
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
  _source.setForegroundChat(_chatId);
  _bootstrapOpenWithUnreadFocus();
  _quietly(_refreshPresence());
  _schedulePresenceTick();
  _subscribe();
}

void ChatThreadViewModel::close() {
  if (!_opened || _closed) return;
  _closed = true;
  _quietly(_source.markChatAsRead(_chatId));
  if (gForegroundThread == this) {
    gForegroundThread = nullptr;
    _source.setForegroundChat(std::nullopt);
  }
  _presenceTimer.reset();
  _syncDebounce.reset();
  for (const QMetaObject::Connection& connection : std::as_const(_subscriptions)) disconnect(connection);
  _subscriptions.clear();
  *_alive = false;
  emit openChanged();
}

QCoro::Task<> ChatThreadViewModel::_quietly(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    // A detached step's failure has no one to reach.
  }
}

QCoro::Task<> ChatThreadViewModel::_bootstrapOpenWithUnreadFocus() {
  const std::shared_ptr<bool> alive = _alive;
  const DetachedRun run(_bootstrapRuns);
  const QString chatId = _chatId;
  _setInitialOpenInProgress(true);
  // The unread lookup and the first load run together.
  QCoro::Task<QStringList> unreadLookup = _source.listUnreadIncomingMessageIds(chatId);
  QCoro::Task<> firstLoad = loadMessages();
  try {
    const QStringList unread = co_await std::move(unreadLookup);
    if (*alive && !unread.isEmpty()) _unreadFocusMessageId = unread.first();
  } catch (...) {
    // Without the unread ids the chat opens at the latest message.
  }
  if (!*alive) co_return;
  // Opened at a search hit: it takes the unread focus's place, and is marked.
  if (!_focusMessageId.isEmpty()) {
    _unreadFocusMessageId = _focusMessageId;
    _setMarked(_focusMessageId);
  }
  try {
    co_await std::move(firstLoad);
  } catch (...) {
    // The server sync below may still bring the messages.
  }
  if (!*alive) co_return;
  _quietly(_source.markChatAsRead(chatId));
  try {
    co_await syncAndLoadMessages(true, false, true);
  } catch (...) {
    // The local load of a later notice tries again.
  }
}

QCoro::Task<> ChatThreadViewModel::loadMessages() {
  const std::shared_ptr<bool> alive = _alive;
  const QString chatId = _chatId;
  const QList<ChatMessage> page = co_await _source.listMessages(chatId);
  if (!*alive) co_return;
  const QList<ChatMessage> calls = _source.callEntries(chatId);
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
  const QString own = _source.ownId();
  for (const ChatMessage& held : std::as_const(_messages)) {
    if (!ids.contains(held.id) && held.chatId == chatId && held.senderId == own &&
        held.deliveryStatus == MessageDeliveryStatus::sending) {
      merged.append(held);
    }
  }
  _sortByCreation(merged);
  std::optional<QString> pinned;
  try {
    pinned = co_await _source.pinnedMessageText(chatId);
  } catch (...) {
    // No banner then.
  }
  if (!*alive) co_return;
  _setMessages(_preferAlreadyDecrypted(std::move(merged)));
  if (pinned != _pinnedText) {
    _pinnedText = pinned;
    emit pinnedTextChanged();
  }
  _updateHasMoreOlder();
}

QList<ChatMessage> ChatThreadViewModel::_preferAlreadyDecrypted(QList<ChatMessage> list) const {
  if (_messages.isEmpty()) return list;
  QHash<QString, qsizetype> heldAt;
  heldAt.reserve(_messages.size());
  for (qsizetype i = 0; i < _messages.size(); ++i) heldAt.insert(_messages[i].id, i);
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
  _quietly(_probeStoreForOlder());
}

QCoro::Task<> ChatThreadViewModel::_probeStoreForOlder() {
  const std::optional<QDateTime> boundary = _oldestPagedTime();
  if (!boundary) co_return;
  const std::shared_ptr<bool> alive = _alive;
  const QString chatId = _chatId;
  const QDateTime through = boundary->addMSecs(1);
  const QStringList older = co_await _source.listLocalMessageIdsBefore(chatId, through);
  if (!*alive) co_return;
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
  const std::shared_ptr<bool> alive = _alive;
  const QString chatId = _chatId;
  const bool unreadFocusApplies = forInitialOpen && _unreadFocusMessageId.has_value();
  if (!skipLocalLoad) {
    co_await loadMessages();
    if (!*alive) co_return;
  }
  bool runSync = force && _source.hasServer();
  if (!force && _source.hasServer()) {
    try {
      const bool due = co_await _source.needsRemoteMessageSync(chatId);
      runSync = due;
    } catch (...) {
      runSync = false;
    }
    if (!*alive) co_return;
  }
  if (runSync) {
    try {
      const QStringList ids = co_await _source.syncChatMessages(chatId);
      if (!*alive) co_return;
      if (!ids.isEmpty()) co_await _applySyncedMessages(ids, forInitialOpen && !unreadFocusApplies);
    } catch (...) {
      // The stored messages stay on screen; the opening still finishes.
    }
  }
  if (forInitialOpen && *alive) co_await _finishInitialOpenFocus(unreadFocusApplies);
}

// ---- Paging ----

void ChatThreadViewModel::_onScrollNearTop() {
  if (!_viewport || !_viewport->attached() || !isOpen()) return;
  const double offset = _viewport->offset();
  const double extent = _viewport->maxExtent();
  if (_viewport->userScrolling()) {
    _scrollTargetMessageId.reset();
    _setStickToBottom(extent - offset < nearLatestPixels);
  }
  if (_loadingOlder || !_hasMoreOlder || !_searchQuery.trimmed().isEmpty()) return;
  if (offset <= pagingTopPixels) _quietly(loadOlderMessages());
}

QCoro::Task<> ChatThreadViewModel::loadOlderMessages() {
  if (_loadingOlder || !_hasMoreOlder) co_return;
  const std::optional<QDateTime> boundary = _oldestPagedTime();
  if (!boundary) co_return;
  const std::shared_ptr<bool> alive = _alive;
  const QString chatId = _chatId;
  _setLoadingOlder(true);
  try {
    // Stored times are milliseconds: rows of the boundary's own millisecond
    // not shown yet would fall between the pages, so they come along with
    // the page before it.
    const QStringList before = co_await _source.listLocalMessageIdsBefore(chatId, *boundary);
    if (!*alive) co_return;
    const QDateTime nextMillisecond = boundary->addMSecs(1);
    const QStringList through = co_await _source.listLocalMessageIdsBefore(chatId, nextMillisecond);
    if (!*alive) co_return;
    QSet<QString> known(before.cbegin(), before.cend());
    for (const ChatMessage& message : std::as_const(_messages)) known.insert(message.id);
    QStringList ids;
    for (const QString& id : through) {
      if (!known.contains(id)) ids.append(id);
    }
    ids += before;
    if (ids.isEmpty() && _source.hasServer()) {
      const QStringList fetched = co_await _source.loadOlderChatMessages(chatId, *boundary);
      ids = fetched;
    }
    if (!*alive) co_return;
    if (ids.isEmpty()) {
      _setHasMoreOlder(false);
    } else {
      co_await _prependOlderMessages(ids);
    }
  } catch (...) {
    if (*alive) _setLoadingOlder(false);
    throw;
  }
  if (*alive) _setLoadingOlder(false);
}

QCoro::Task<> ChatThreadViewModel::_prependOlderMessages(QStringList ids) {
  const std::shared_ptr<bool> alive = _alive;
  const QString chatId = _chatId;
  const qsizetype asked = ids.size();
  const QList<ChatMessage> fetched = co_await _source.listMessagesByIds(chatId, ids);
  if (!*alive || fetched.isEmpty()) co_return;
  const bool attached = _viewport && _viewport->attached();
  const double oldExtent = attached ? _viewport->maxExtent() : 0;
  const double oldOffset = attached ? _viewport->offset() : 0;
  QSet<QString> held;
  held.reserve(_messages.size());
  for (const ChatMessage& message : std::as_const(_messages)) held.insert(message.id);
  QList<ChatMessage> next;
  next.reserve(fetched.size() + _messages.size());
  for (const ChatMessage& message : _preferAlreadyDecrypted(fetched)) {
    if (!held.contains(message.id)) next.append(message);
  }
  next.append(_messages);
  _sortByCreation(next);
  if (attached) _viewport->holdTopRow();
  _setMessages(std::move(next));
  _setHasMoreOlder(asked >= pageSize);
  // The rows on screen stay where they were: put back at once, and again
  // after the next frame, when the new rows have their heights.
  if (attached) _viewport->restoreTopRow();
  _afterNextFrame([this, oldOffset, oldExtent]() {
    if (!isOpen() || !_viewport || !_viewport->attached()) return;
    if (_viewport->restoreTopRow()) return;
    _viewport->jumpTo(oldOffset + (_viewport->maxExtent() - oldExtent));
  });
}

// ---- Live updates ----

void ChatThreadViewModel::_subscribe() {
  ChatThreadSource* source = &_source;
  _subscriptions << connect(source, &ChatThreadSource::peerPresenceChanged, this,
                            [this](const QString& chatId) {
                              if (chatId == _chatId) emit headerChanged();
                            });
  _subscriptions << connect(source, &ChatThreadSource::peerTypingChanged, this,
                            [this](const QString& chatId) {
                              if (chatId == _chatId) emit headerChanged();
                            });
  _subscriptions << connect(source, &ChatThreadSource::messagesDecrypted, this,
                            [this](const DecryptedChatMessages& batch) {
                              if (batch.chatId == _chatId) _applyDecryptedMessages(batch.messages);
                            });
  _subscriptions << connect(source, &ChatThreadSource::outboundSendFailed, this,
                            [this](std::exception_ptr error) {
                              emit snack(_source.sendErrorText(error));
                              _quietly(loadMessages());
                            });
  _subscriptions << connect(source, &ChatThreadSource::chatMessageSync, this,
                            [this](const ChatMessageSyncEvent& event) {
                              if (event.chatId != _chatId) return;
                              const bool follow = !_initialOpenInProgress && !_unreadFocusMessageId;
                              _quietly(_applySyncedMessages(event.messageIds, follow));
                            });
  _subscriptions << connect(source, &ChatThreadSource::chatSynced, this,
                            [this](const std::optional<QString>& chatId) {
                              if (!chatId) {
                                _scheduleSyncAndLoad();
                                _quietly(_followStoredTitle());
                              } else if (*chatId == _chatId) {
                                _quietly(loadMessages());
                                _quietly(_followStoredTitle());
                              }
                            });
  _subscriptions << connect(source, &ChatThreadSource::scheduledSent, this, [this](const QString& chatId) {
    if (chatId != _chatId) return;
    _quietly(syncAndLoadMessages());
  });
}

QCoro::Task<> ChatThreadViewModel::_followStoredTitle() {
  const std::shared_ptr<bool> alive = _alive;
  const QString chatId = _chatId;
  const std::optional<QString> title = co_await _source.storedChatTitle(chatId);
  // The header names what the chat is called now: a rename by anyone, a
  // peer's new name.
  if (!*alive || chatId != _chatId || !title || title->isEmpty()) co_return;
  setTitle(*title);
  emit headerChanged();
}

QCoro::Task<> ChatThreadViewModel::reloadMessagesByIds(QStringList messageIds) {
  co_await _applySyncedMessages(messageIds, false);
}

QCoro::Task<> ChatThreadViewModel::_applySyncedMessages(QStringList ids, bool follow) {
  if (ids.isEmpty()) co_return;
  const std::shared_ptr<bool> alive = _alive;
  const QString chatId = _chatId;
  const QList<ChatMessage> fetched = co_await _source.listMessagesByIds(chatId, ids);
  if (!*alive || fetched.isEmpty()) co_return;
  const bool following = follow && !_initialOpenInProgress && !_unreadFocusMessageId;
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
  if (following && added) _scrollToLatestMessages();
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
  if (_scrollTargetMessageId) {
    _scrollToMessage(*_scrollTargetMessageId);
  } else if (!_initialOpenInProgress && (_stickToBottom || _isNearLatest())) {
    _scrollToLatestMessages();
  }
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
  _scrollToLatestMessages();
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
    if (isOpen()) _quietly(syncAndLoadMessages(false, true, false));
  });
}

QCoro::Task<> ChatThreadViewModel::_refreshPresence() {
  if (isGroupLike()) co_return;
  const std::shared_ptr<bool> alive = _alive;
  co_await _source.refreshPeerPresence(_chatId);
  if (*alive) emit headerChanged();
}

void ChatThreadViewModel::_schedulePresenceTick() {
  _presenceTimer = _clock.startTimer(presencePeriod, this, [this]() {
    if (!isOpen()) return;
    _quietly(_refreshPresence());
    _schedulePresenceTick();
  });
}

// ---- Scrolling ----

void ChatThreadViewModel::_afterNextFrame(std::function<void()> callback) {
  if (_viewport) {
    _viewport->afterNextFrame(this, std::move(callback));
  } else {
    QTimer::singleShot(16, this, std::move(callback));
  }
}

bool ChatThreadViewModel::_isNearLatest() const {
  if (!_viewport || !_viewport->attached()) return true;
  return _viewport->maxExtent() - _viewport->offset() < nearLatestPixels;
}

void ChatThreadViewModel::_scrollToLatestMessages() {
  _scrollTargetMessageId.reset();
  _setStickToBottom(true);
  const int generation = ++_scrollGeneration;
  _afterNextFrame([this, generation]() { _latestTry(0, generation); });
}

void ChatThreadViewModel::_latestTry(int attempt, int generation) {
  // A later jump or the unread focus supersedes this one.
  if (!isOpen() || _scrollGeneration != generation || _unreadFocusMessageId) return;
  const bool attached = _viewport && _viewport->attached();
  if (attached) _viewport->jumpTo(_viewport->maxExtent());
  const int lastTry = attached ? latestJumpFrames - 1 : attachWaitFrames;
  if (attempt < lastTry)
    _afterNextFrame([this, attempt, generation]() { _latestTry(attempt + 1, generation); });
}

void ChatThreadViewModel::_scrollToMessage(const QString& messageId) {
  _scrollTargetMessageId = messageId;
  _setStickToBottom(false);
  _afterNextFrame([this, messageId]() { _targetTry(0, messageId); });
}

void ChatThreadViewModel::_targetTry(int attempt, const QString& messageId) {
  if (!isOpen()) return;
  const int row = _model.indexOf(messageId);
  if (row < 0) {
    _scrollToLatestMessages();
    return;
  }
  const int count = int(_model.rows().size());
  const bool attached = _viewport && _viewport->attached();
  const auto estimate = [this, row, count]() {
    const double extent = _viewport->maxExtent();
    return std::clamp(double(row) / double(std::max(1, count - 1)) * extent, 0.0, std::max(0.0, extent));
  };
  // Call entries and notices have no bubble to find.
  const ChatMessageListModel::ItemKind kind = ChatMessageListModel::itemKind(_model.rows()[row].message);
  const bool hasBubble =
      kind == ChatMessageListModel::ItemKind::Message || kind == ChatMessageListModel::ItemKind::Pending;
  const bool built = attached && hasBubble && _viewport->isBuilt(row);
  if (attached && count > 0 && (!built || attempt == 0)) _viewport->jumpTo(estimate());
  if (built) {
    _viewport->bringIntoView(row, targetAlignment, attempt > 0);
    return;
  }
  if (attempt >= targetBuildFrames) {
    if (attached && count > 0) _viewport->jumpTo(estimate());
    return;
  }
  _afterNextFrame([this, attempt, messageId]() { _targetTry(attempt + 1, messageId); });
}

QCoro::Task<> ChatThreadViewModel::_finishInitialOpenFocus(bool unreadFocusApplies) {
  const std::shared_ptr<bool> alive = _alive;
  bool failed = false;
  if (isOpen()) {
    if (unreadFocusApplies) {
      try {
        co_await _ensureAndScrollToUnreadFocus();
      } catch (...) {
        failed = true;
      }
    } else {
      _unreadFocusMessageId.reset();
      _scrollToLatestMessages();
    }
  }
  if (!*alive) co_return;
  if (failed) {
    // A page that failed to load must not leave the thread unable to follow
    // new messages: the focus is dropped and the view goes to the latest.
    _unreadFocusMessageId.reset();
    _scrollToLatestMessages();
  }
  _afterNextFrame([this]() {
    _afterNextFrame([this]() {
      if (isOpen()) _setInitialOpenInProgress(false);
    });
  });
}

QCoro::Task<> ChatThreadViewModel::_ensureAndScrollToUnreadFocus() {
  if (!_unreadFocusMessageId) {
    if (isOpen()) _scrollToLatestMessages();
    co_return;
  }
  const std::shared_ptr<bool> alive = _alive;
  const QString target = *_unreadFocusMessageId;
  for (int pages = 0; *alive; ++pages) {
    if (_held(target) || !_hasMoreOlder || pages >= unreadFocusMaxPages) break;
    co_await loadOlderMessages();
  }
  if (!*alive) co_return;
  _unreadFocusMessageId.reset();
  ++_scrollGeneration;
  if (_held(target)) {
    _scrollToMessage(target);
  } else {
    _scrollToLatestMessages();
  }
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
  _rebuildRows();
}

void ChatThreadViewModel::_rebuildRows() {
  const QList<ChatMessage> shown = displayedMessages();
  const QString own = _source.ownId();
  const qint64 now = _clock.nowMillis();
  QList<ChatThreadRow> rows;
  rows.reserve(shown.size());
  const ChatMessage* previous = nullptr;
  for (const ChatMessage& message : shown) {
    ChatThreadRow row;
    row.message = message;
    row.isOwn = message.senderId == own;
    row.showDaySeparator = shouldShowDaySeparator(message, previous);
    if (row.showDaySeparator) row.dayLabel = formatChatDaySeparator(shownTime(message), _clock);
    row.timeText = formatChatMessageTime(shownTime(message));
    row.canDeleteForAll = row.isOwn && !message.isSystem && message.createdAt.isValid() &&
                          now - message.createdAt.toMSecsSinceEpoch() <= editWindowMillis;
    row.canEdit = row.canDeleteForAll && message.kind == ChatMessageKind::text && !message.text.isEmpty();
    rows.append(std::move(row));
    previous = &message;
  }
  _model.setRows(std::move(rows), own);
  emit countsChanged();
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

void ChatThreadViewModel::_setStickToBottom(bool value) {
  if (value == _stickToBottom) return;
  _stickToBottom = value;
  emit stickToBottomChanged();
}

}  // namespace lumex
