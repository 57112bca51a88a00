/*
 * Drives the main chat list: chats by section, the archive entry, search over titles and messages,
 * the story strip, and the actions on a chat. Once _use has the three ports, change notices start
 * coroutines that list anew, store the result and call _rebuild, which derives all rows from the
 * stored state and the query. Several listings may be under way at once, so counters decide whose
 * result may still replace the rows. Each coroutine guards itself with _lifetime, because the
 * screen can close during a wait. Actions do not edit rows; they change the source and then load
 * again.
 */
#include "ui/chatlist/chat_list_view_model.h"

#include <algorithm>

#include "core/ui/user_facing_error.h"
#include "features/chats/data/chats_log.h"
#include "platform/log.h"
#include "ui/chatlist/chat_list_source.h"
#include "ui/chatlist/match_highlight.h"
#include "ui/kit/account_session.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/theme.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"
#include "ui/shell/route_args.h"

namespace lumex {

using namespace std::chrono_literals;

ChatListViewModel::ChatListViewModel(QObject* parent) : QObject(parent), _clock(Clock::system()) {
  // The own circle shows before any author's.
  _storyStrip.setBuckets({});
}

ChatListViewModel::ChatListViewModel(ChatListSource& source, StorySource& stories, AccountSession& account,
                                     Clock& clock, QObject* parent)
    : QObject(parent), _clock(clock) {
  _storyStrip.setBuckets({});
  _use(&source, &stories, &account);
}

// An object made by QML has no ports until this call; loads asked for earlier return without doing
// anything.
void ChatListViewModel::classBegin() {
  _use(ScreenContext::port(this, &ScreenContext::chatList),
       ScreenContext::port(this, &ScreenContext::stories),
       ScreenContext::port(this, &ScreenContext::account));
}

void ChatListViewModel::_use(ChatListSource* source, StorySource* stories, AccountSession* account) {
  // All three ports are needed, and the first set stays: a second run would connect the notices
  // twice and double every reload.
  if (!source || !stories || !account || _source) return;
  _source = source;
  _stories = stories;
  _account = account;
  _source->ensureCloudCallbacks();
  // Not awaited: the task starts at once and carries on by itself after its first wait.
  loadChats();
  // After the first frame: the heavy start-up tasks, once per sign-in.
  _afterFirstFrame = _clock.startTimer(0ms, this, [this] { _source->scheduleHeavyStartupTasksOnce(); });
  // The connections end with this object: closing the screen unsubscribes.
  connect(_source, &ChatListSource::chatSynced, this, [this] { loadChats(); });
  connect(_source, &ChatListSource::storiesChanged, this, [this] { loadStories(); });
  connect(_source, &ChatListSource::storiesStoreChanged, this, [this] { _showStoredStories(); });
  connect(_source, &ChatListSource::chatPreviewsUpdated, this, &ChatListViewModel::_schedulePreviewReload);
  // A search waiting for the stored messages says so, until they are in.
  connect(_source, &ChatListSource::messagesLoadingChanged, this, [this] {
    if (_searchingMessages) _rebuild();
  });
}

// Coroutines still waiting find their guard false when they resume and leave the members alone.
ChatListViewModel::~ChatListViewModel() { _lifetime.end(); }

void ChatListViewModel::setSelectedChatId(const QString& chatId) {
  if (chatId == _selectedChatId) return;
  _selectedChatId = chatId;
  emit selectedChatIdChanged();
  // The selection is part of each chat row, so the rows are built again to move the mark.
  _rebuild();
}

QString ChatListViewModel::deleteText() const {
  return QStringLiteral("Чат «") + _sheetChat.title +
         QStringLiteral("» будет удалён без возможности восстановления.");
}

// ---- Loading ----

QCoro::Task<> ChatListViewModel::loadChats(bool fullRemoteSync) {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  ChatListSource& source = *_source;
  source.ensureCloudCallbacks();
  QList<ChatSummary> listed;
  // Carried out of the catch block so that the alive check below comes before any member is
  // touched.
  std::optional<QString> failure;
  try {
    const std::optional<QList<ChatSummary>> cached = co_await source.readDeviceCachedChatList();
    if (!alive) co_return;
    // An empty cache is not shown: it would end the loading state and say that there are no chats
    // before the listing has answered.
    if (cached && !cached->isEmpty()) {
      // During the first load this only stores the chats, as _rebuild does nothing while _loading
      // is set; _setLoaded then builds the rows. Later loads draw right here.
      _setChats(*cached);
      _setLoaded();
    }
    listed = co_await source.listChats(false);
  } catch (const std::exception& error) {
    failure = userFacingError(error, QStringLiteral("Не удалось загрузить список чатов."));
  }
  if (!alive) co_return;
  if (failure) {
    // Rows already shown stay; a first listing that failed says so and
    // offers to try again instead of spinning until the next change.
    if (_loading) _setLoadError(*failure);
    co_return;
  }
  _setChats(std::move(listed));
  _setLoaded();
  // The archive count and the enrichment run side by side with the rest and update the rows
  // whenever they finish.
  _refreshArchiveOverview();
  _enrichChatsInBackground();

  if (fullRemoteSync) {
    try {
      co_await source.syncChatsPull();
      if (!alive) co_return;
      // The pull returns no chats itself, so the list is read again to show what it brought.
      QList<ChatSummary> pulled = co_await source.listChats(false);
      if (!alive) co_return;
      _setChats(std::move(pulled));
      _enrichChatsInBackground();
    } catch (const std::exception&) {
      // The rows stay as they were; the stories still reload below.
      logCaught(lumexChatsLog(), "pull the chat list", std::current_exception());
    }
  }
  if (!alive) co_return;
  loadStories();
}

QCoro::Task<> ChatListViewModel::_enrichChatsInBackground() {
  const auto alive = _lifetime.guard();
  // Each enrichment takes the next number and may show its result only while that number is the
  // latest. If one started as 4 and a second as 5, the first finds 5 on its return and drops its
  // list.
  const int generation = ++_loadGeneration;
  QList<ChatSummary> enriched = co_await _source->listChats(true);
  // A later enrichment or a preview change owns the rows now.
  if (!alive || _loadGeneration != generation) co_return;
  _setChats(std::move(enriched));
  _refreshArchiveOverview();
}

QCoro::Task<> ChatListViewModel::_refreshArchiveOverview() {
  const auto alive = _lifetime.guard();
  const QList<ChatSummary> archived = co_await _source->listArchivedChats();
  if (!alive) co_return;
  qint64 unread = 0;
  for (const ChatSummary& chat : archived) unread += std::max<qint64>(0, chat.unreadCount);
  // Unchanged figures end here, sparing a signal and a rebuild on every reload.
  if (_archivedCount == archived.size() && _archivedUnreadCount == unread) co_return;
  _archivedCount = int(archived.size());
  _archivedUnreadCount = unread;
  emit archiveChanged();
  _rebuild();
}

void ChatListViewModel::_schedulePreviewReload() {
  // An enrichment still in flight holds an older picture than this event.
  ++_loadGeneration;
  // Each notice replaces the waiting timer with a new one, so notices in quick succession share
  // one reload.
  _previewReloadDebounce = _clock.startTimer(previewReloadDelay, this, [this] { _reloadChatPreviews(); });
}

QCoro::Task<> ChatListViewModel::_reloadChatPreviews() {
  const auto alive = _lifetime.guard();
  // Reloads overlap when the store is slow: one that began earlier read an
  // older picture and never replaces the rows of one that began later.
  const quint64 reload = ++_previewReloads;
  QList<ChatSummary> listed = co_await _source->listChats(false);
  // With reloads 1 and 2 overlapping, 2 may land first and set the mark to 2; then 1 is below it
  // and is dropped. If 1 lands first it is shown, and 2 replaces it later.
  if (!alive || reload < _previewReloadShown) co_return;
  _previewReloadShown = reload;
  _setChats(std::move(listed));
  _refreshArchiveOverview();
}

QCoro::Task<> ChatListViewModel::loadStories() {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  StorySource& stories = *_stories;
  const std::optional<QString> userId = co_await _account->readActiveUserId();
  // Without a signed-in user there are no buckets to ask for, and the strip stays as it is.
  if (!alive || !userId || userId->isEmpty()) co_return;
  const QString id = *userId;
  if (stories.hasApi()) {
    try {
      co_await stories.syncFromServer(id);
    } catch (const std::exception&) {
      // The buckets are still rebuilt from the stories held in memory.
      logCaught(lumexChatsLog(), "sync stories for the strip", std::current_exception());
    }
  }
  if (!alive) co_return;
  _setStoryBuckets(stories.listStoryBuckets(id, id));
}

// Rebuilds from memory only. It answers storiesStoreChanged and the expiry timer, neither of which
// calls for another sync with the server.
QCoro::Task<> ChatListViewModel::_showStoredStories() {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  const std::optional<QString> userId = co_await _account->readActiveUserId();
  if (!alive || !userId || userId->isEmpty()) co_return;
  _setStoryBuckets(_stories->listStoryBuckets(*userId, *userId));
}

void ChatListViewModel::_setStoryBuckets(QList<StoryBucket> buckets) {
  // A story leaves the strip when it expires, without waiting for a sync.
  // Only times ahead count (one the server gave unreadable or already past
  // would fire at once, again and again), and the wait is at most a day: a
  // time weeks ahead would overflow the timer; the day's rebuild arms it anew.
  const QDateTime now = _clock.nowUtc();
  // The earliest time still ahead. At 10:00, with expiries at 09:00, 12:00 and 10:05, the first is
  // skipped and 10:05 is kept.
  std::optional<QDateTime> nextExpiry;
  for (const StoryBucket& bucket : buckets) {
    for (const StoryItem& story : bucket.stories) {
      if (!story.expiresAt.isValid() || story.expiresAt <= now) continue;
      if (!nextExpiry || story.expiresAt < *nextExpiry) nextExpiry = story.expiresAt;
    }
  }
  // Dropped even if no new timer follows, so an expiry from the former buckets cannot fire later.
  _storyExpiry.reset();
  if (nextExpiry) {
    constexpr qint64 longestWaitMs = 24LL * 60 * 60 * 1000;
    // The extra millisecond puts the rebuild past the expiry, where that story no longer counts as
    // ahead. Five minutes give 300001 ms; thirty hours are cut to a day and give 86400001 ms.
    const qint64 waitMs = std::min(now.msecsTo(*nextExpiry), longestWaitMs) + 1;
    // Queued: the rebuild replaces this timer's handle, never inside its own callback.
    _storyExpiry = _clock.startTimer(std::chrono::milliseconds(waitMs), this, [this] {
      QMetaObject::invokeMethod(
          this, [this] { _showStoredStories(); }, Qt::QueuedConnection);
    });
  }
  // Comes after the timer is armed on purpose: a rebuild at the one-day limit may find the same
  // buckets and still needs its next wait.
  if (buckets == _storyBuckets) return;
  _storyBuckets = std::move(buckets);
  _storyStrip.setBuckets(_storyBuckets);
}

void ChatListViewModel::refresh() { _refreshRun(); }

void ChatListViewModel::retryLoad() {
  // Acts only while an error is shown. Clearing it first matters, because _setLoadError ignores a
  // text equal to the current one, and the same failure again would otherwise go unannounced.
  if (_loadError.isEmpty()) return;
  _setLoadError(QString());
  loadChats();
}

QCoro::Task<> ChatListViewModel::_refreshRun() {
  const auto alive = _lifetime.guard();
  // A count and not a flag, since refreshes may overlap: two runs take it 0, 1, 2, 1, 0, and only
  // the last to finish brings it back to 0.
  ++_refreshRuns;
  emit refreshingChanged();
  try {
    co_await loadChats(true);
  } catch (const std::exception&) {
    // A failed first listing leaves the rows; the indicator still ends.
    logCaught(lumexChatsLog(), "refresh the chat list", std::current_exception());
  }
  if (!alive) co_return;
  --_refreshRuns;
  emit refreshingChanged();
}

// ---- Search ----

void ChatListViewModel::setQuery(const QString& text) {
  if (text != _query) {
    _query = text;
    emit queryChanged();
  }
  // Any call ends the pending wait, so the content search starts only after typing has paused for
  // searchDelay.
  _searchDebounce.reset();
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    _messageHits.clear();
    _setSearching(false);
  } else {
    // Until the timer fires, hits of the previous search stay in place, with their marks computed
    // for the new query.
    _searchDebounce = _clock.startTimer(searchDelay, this, [this, trimmed] { _runMessageSearch(trimmed); });
  }
  // Chats are filtered at once from the list in memory; only the message search waits.
  _rebuild();
}

QCoro::Task<> ChatListViewModel::_runMessageSearch(QString trimmedQuery) {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  const QString searched = trimmedQuery;
  _setSearching(true);
  _rebuild();
  QList<ChatSearchHit> hits;
  bool failed = false;
  try {
    hits = co_await _source->searchChatContent(searched);
  } catch (const std::exception&) {
    failed = true;
  }
  // A newer search, or the clearing of the field, owns the state now.
  if (!alive || _query.trimmed() != searched) co_return;
  // A failed search shows no hits instead of spinning until the next keystroke.
  _messageHits = failed ? QList<ChatSearchHit>() : std::move(hits);
  // Must precede the rebuild, as _searchRows draws the progress row instead of the hits while this
  // is set.
  _setSearching(false);
  _rebuild();
}

// ---- Actions ----

void ChatListViewModel::openChat(const QString& chatId) {
  for (const ChatSummary& chat : _chats) {
    if (chat.id == chatId) {
      // Passed by value into the coroutine, whose reload replaces _chats and with it this element.
      _openChatAndReload(chat.id, chat.title);
      return;
    }
  }
}

void ChatListViewModel::openHit(int row) {
  // The index comes from the view and may no longer fit the rows, so both its range and the row's
  // kind are checked.
  if (row < 0 || row >= _rows.rows().size()) return;
  const ChatListRow& hit = _rows.rows()[row];
  if (hit.kind != ChatListRow::Kind::hit) return;
  // The chat opens at the message found, marked.
  _openChatAndReload(hit.hit.chatId, hit.hit.chatTitle, hit.hit.messageId);
}

QCoro::Task<> ChatListViewModel::_openChatAndReload(QString chatId, QString title, QString messageId) {
  // Taken before opening, since the navigation itself may close this screen; the reload happens
  // only if it is still there.
  const auto alive = _lifetime.guard();
  if (messageId.isEmpty()) {
    OpenChat::open(AppRouter::of(this), chatId, title);
  } else {
    OpenChat::openAtMessage(AppRouter::of(this), chatId, title, messageId);
  }
  if (!alive) co_return;
  co_await loadChats();
}

void ChatListViewModel::openArchive() { _pushAndReload(QStringLiteral("/archived-chats"), QVariant()); }

void ChatListViewModel::openNewChat(const QString& value) {
  NewChatArgs args;
  if (value == QLatin1String("group")) {
    args.intent = NewChatIntent::group;
  } else if (value == QLatin1String("channel")) {
    args.intent = NewChatIntent::channel;
  } else {
    // Any value other than "group" or "channel" starts a direct chat.
    args.intent = NewChatIntent::direct;
  }
  _pushAndReload(QStringLiteral("/new-chat"), QVariant::fromValue(args));
}

QCoro::Task<> ChatListViewModel::_pushAndReload(QString route, QVariant args) {
  const auto alive = _lifetime.guard();
  AppRouter* router = AppRouter::of(this);
  if (!router) co_return;
  // The reload waits for the router's task to finish, so that it picks up what was changed on the
  // pushed screen.
  co_await router->pushNamedAndWait(route, args);
  if (!alive) co_return;
  co_await loadChats();
}

void ChatListViewModel::openOwnStories() {
  if (AppRouter* router = AppRouter::of(this)) router->pushNamed(QStringLiteral("/statuses"));
}

void ChatListViewModel::openStoryBucket(int index) { showStoryBucket(index); }

QCoro::Task<> ChatListViewModel::showStoryBucket(int index) {
  if (!_source) co_return;
  if (index < 0 || index >= _storyBuckets.size()) co_return;
  const auto alive = _lifetime.guard();
  const std::optional<QString> userId = co_await _account->readActiveUserId();
  if (!alive) co_return;
  const QString myId = userId && !userId->isEmpty() ? *userId : QStringLiteral("me");
  const QString myName = _account->displayName();
  // A copy held by this coroutine: a sync or an expiry may replace _storyBuckets during the wait,
  // and index must keep pointing into the same list.
  const QList<StoryBucket> buckets = _storyBuckets;
  co_await _stories->showViewer(buckets, index, myId, myName);
  if (!alive) co_return;
  co_await loadStories();
}

void ChatListViewModel::longPress(const QString& chatId) { onChatLongPress(chatId); }

QCoro::Task<> ChatListViewModel::onChatLongPress(QString chatId) {
  if (!_source) co_return;
  // One question at a time, be it the action sheet or the delete confirmation, as both describe
  // the chat in _sheetChat.
  if (_sheetAnswer || _deleteAnswer) co_return;
  const ChatSummary* found = nullptr;
  for (const ChatSummary& chat : _chats) {
    if (chat.id == chatId) found = &chat;
  }
  if (!found) co_return;
  const auto alive = _lifetime.guard();
  _sheetChat = *found;
  // Copied before the wait, because found points into _chats, which any reload meanwhile replaces.
  const ChatSummary chat = *found;
  const std::function<void()> sheetNotify = [this] { emit sheetChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_sheetAnswer, sheetNotify, alive);
  if (!alive) co_return;
  // A dismissed sheet gives an empty action, which matches no branch in _applyChatAction and leads
  // straight to its reload.
  const QString action = answer ? answer->toString() : QString();
  co_await _applyChatAction(action, chat);
}

QCoro::Task<> ChatListViewModel::_applyChatAction(QString action, ChatSummary chat) {
  const auto alive = _lifetime.guard();
  ChatListSource& source = *_source;
  const QString chatId = chat.id;
  if (action == QLatin1String("pin")) {
    co_await source.togglePinned(chatId);
    if (!alive) co_return;
  } else if (action == QLatin1String("mute")) {
    co_await source.toggleMuted(chatId);
    if (!alive) co_return;
  } else if (action == QLatin1String("archive")) {
    co_await source.toggleArchived(chatId);
    if (!alive) co_return;
  } else if (action == QLatin1String("delete")) {
    if (!alive) co_return;
    // Set again because deleteText reads it, and the confirmation must name the chat this action
    // was chosen for.
    _sheetChat = chat;
    const std::function<void()> deleteNotify = [this] { emit deleteChanged(); };
    const std::optional<QVariant> confirmed = co_await PopupResult::ask(_deleteAnswer, deleteNotify, alive);
    if (!alive) co_return;
    // Only an explicit yes deletes; dismissing the question counts as no.
    if (confirmed && confirmed->toBool()) co_await source.deleteChat(chatId);
  }
  // Every choice reloads, also none.
  if (!alive) co_return;
  co_await loadChats();
}

// ---- State and rows ----

void ChatListViewModel::_setChats(QList<ChatSummary> chats) {
  _chats = std::move(chats);
  _rebuild();
}

void ChatListViewModel::_setLoaded() {
  if (!_loading) return;
  // Cleared before _rebuild, which returns early while it is set.
  _loading = false;
  _loadError.clear();
  emit loadingChanged();
  _rebuild();
}

void ChatListViewModel::_setLoadError(const QString& text) {
  if (text == _loadError) return;
  _loadError = text;
  // The error text shares the loading signal, so views read both again on it.
  emit loadingChanged();
}

void ChatListViewModel::_setSearching(bool searching) {
  if (searching == _searchingMessages) return;
  _searchingMessages = searching;
  emit searchingMessagesChanged();
}

ChatListRow ChatListViewModel::_chatRow(const ChatSummary& chat, QDate today, bool selectable) const {
  // Needs _source, which is set by the time rows are built: _rebuild waits for _loading to end,
  // and that takes a listing from the source.
  return ChatListModel::chatRow(chat, today, _source->peerUserIdForChat(chat.id),
                                selectable && !_selectedChatId.isEmpty() && chat.id == _selectedChatId);
}

ChatListRow ChatListViewModel::_archiveRow() const {
  ChatListRow row;
  row.kind = ChatListRow::Kind::archive;
  row.key = QStringLiteral("archive");
  row.title = QStringLiteral("Архив");
  row.unread = _archivedUnreadCount;
  // With 3 archived chats the line reads "3 в архиве"; once they hold 5 unread messages it reads
  // "Непрочитанных: 5".
  row.subtitle = _archivedUnreadCount == 0
                     ? QString::number(_archivedCount) + QStringLiteral(" в архиве")
                     : QStringLiteral("Непрочитанных: ") + QString::number(_archivedUnreadCount);
  return row;
}

namespace {

ChatListRow textRow(ChatListRow::Kind kind, const QString& key, const QString& title) {
  ChatListRow row;
  row.kind = kind;
  row.key = key;
  row.title = title;
  return row;
}

}  // namespace

QList<ChatListRow> ChatListViewModel::_sectionRows(const QList<ChatSummary>& visible) const {
  QList<ChatSummary> direct;
  QList<ChatSummary> groups;
  QList<ChatSummary> channels;
  for (const ChatSummary& chat : visible) {
    // Channel is tested first, so a chat flagged as both channel and group is listed once, under
    // channels.
    if (chat.isChannel) {
      channels.append(chat);
    } else if (chat.isGroup) {
      groups.append(chat);
    } else {
      direct.append(chat);
    }
  }
  QList<ChatListRow> rows;
  // Room for the archive entry and three section titles besides the chats.
  rows.reserve(visible.size() + 4);
  if (_archivedCount > 0) rows.append(_archiveRow());
  if (visible.isEmpty()) {
    // The "no chats" text appears only when the archive is empty too; otherwise its entry stands
    // alone.
    if (_archivedCount == 0)
      rows.append(
          textRow(ChatListRow::Kind::emptyText, QStringLiteral("empty"), QStringLiteral("Чаты не найдены")));
    return rows;
  }
  const QDate today = _clock.nowUtc().toLocalTime().date();
  const auto section = [&](const QString& key, const QString& title, const QList<ChatSummary>& chats) {
    // A section without chats gets no title. Within a section the chats keep the order in which
    // the source listed them.
    if (chats.isEmpty()) return;
    rows.append(textRow(ChatListRow::Kind::section, QStringLiteral("section:") + key, title));
    for (const ChatSummary& chat : chats) rows.append(_chatRow(chat, today, true));
  };
  section(QStringLiteral("direct"), QStringLiteral("Личные чаты"), direct);
  section(QStringLiteral("groups"), QStringLiteral("Группы"), groups);
  section(QStringLiteral("channels"), QStringLiteral("Каналы"), channels);
  return rows;
}

QList<ChatListRow> ChatListViewModel::_searchRows(const QList<ChatSummary>& visible,
                                                  const QString& trimmed) const {
  QList<ChatListRow> rows;
  if (!visible.isEmpty()) {
    const QDate today = _clock.nowUtc().toLocalTime().date();
    rows.append(textRow(ChatListRow::Kind::section, QStringLiteral("section:chats"), QStringLiteral("Чаты")));
    // Chats found by a search never carry the selection mark, unlike those in the sections.
    for (const ChatSummary& chat : visible) rows.append(_chatRow(chat, today, false));
    rows.append(textRow(ChatListRow::Kind::divider, QStringLiteral("divider"), QString()));
  }
  rows.append(
      textRow(ChatListRow::Kind::messagesTitle, QStringLiteral("messages"), QStringLiteral("Сообщения")));
  if (_searchingMessages) {
    // Not "nothing found": the search runs once the messages are read.
    if (_source->messagesLoading())
      rows.append(textRow(ChatListRow::Kind::emptyText, QStringLiteral("preparing"),
                          QStringLiteral("Поиск готовится: сообщения ещё загружаются")));
    rows.append(textRow(ChatListRow::Kind::progress, QStringLiteral("progress"), QString()));
  } else if (_messageHits.isEmpty()) {
    rows.append(textRow(ChatListRow::Kind::emptyText, QStringLiteral("empty"),
                        visible.isEmpty() ? QStringLiteral("Ничего не найдено")
                                          : QStringLiteral("В сообщениях нет совпадений")));
  } else {
    for (int i = 0; i < _messageHits.size(); ++i) {
      ChatListRow row;
      row.kind = ChatListRow::Kind::hit;
      // Hits are keyed by position, since one message list replaces another: after a new search
      // "hit:0" stays the same row with new contents.
      row.key = QStringLiteral("hit:") + QString::number(i);
      row.hit = _messageHits[i];
      row.snippetMarks = highlightRanges(highlightRuns(row.hit.snippet, trimmed));
      rows.append(std::move(row));
    }
  }
  return rows;
}

void ChatListViewModel::_rebuild() {
  if (_loading) return;
  const QString trimmed = _query.trimmed();
  // Matching uses the lower-case form, while the marks get the trimmed text as typed: " Анна " is
  // matched as "анна" and passed on as "Анна".
  const QString q = trimmed.toLower();
  QList<ChatSummary> visible;
  if (q.isEmpty()) {
    visible = _chats;
  } else {
    for (const ChatSummary& chat : _chats) {
      // A chat matches by its title or last message. A pinned message's preview is not searched,
      // even where the row shows it.
      if (chat.title.toLower().contains(q) ||
          chat.lastMessagePreview.value_or(QString()).toLower().contains(q))
        visible.append(chat);
    }
  }
  _rows.setRows(q.isEmpty() ? _sectionRows(visible) : _searchRows(visible, trimmed));
}

namespace {

// Titles, dividers, progress and plain texts are passed over when focusRow and stepRow look for a
// row to stop at.
bool opensSomething(const ChatListRow& row) {
  return row.kind == ChatListRow::Kind::chat || row.kind == ChatListRow::Kind::archive ||
         row.kind == ChatListRow::Kind::hit;
}

}  // namespace

// Keeps the current row if it can be opened, else prefers the selected chat, then the first chat,
// then the archive or a hit, and gives -1 for none. With archive, title, chat A, chat B and no
// valid current row, the answer is 2, or 3 if B is selected.
int ChatListViewModel::focusRow(int current) const {
  const QList<ChatListRow>& rows = _rows.rows();
  if (current >= 0 && current < rows.size() && opensSomething(rows[current])) return current;
  int firstChat = -1;
  int firstOther = -1;
  for (int i = 0; i < rows.size(); ++i) {
    const ChatListRow& row = rows[i];
    if (row.kind == ChatListRow::Kind::chat) {
      if (!_selectedChatId.isEmpty() && row.chat.id == _selectedChatId) return i;
      if (firstChat < 0) firstChat = i;
    } else if (firstOther < 0 && opensSomething(row)) {
      firstOther = i;
    }
  }
  return firstChat >= 0 ? firstChat : firstOther;
}

int ChatListViewModel::stepRow(int from, int step) const {
  const QList<ChatListRow>& rows = _rows.rows();
  // Only the sign of step counts: -3 moves like -1, and 0 moves forward. A from of -1 with a
  // forward step begins at the first row.
  const int direction = step < 0 ? -1 : 1;
  for (int i = from + direction; i >= 0 && i < rows.size(); i += direction) {
    if (opensSomething(rows[i])) return i;
  }
  // Nothing to open in that direction, so the position stays where it was.
  return from;
}

void ChatListViewModel::activateRow(int row) {
  const QList<ChatListRow>& rows = _rows.rows();
  if (row < 0 || row >= rows.size()) return;
  switch (rows[row].kind) {
    case ChatListRow::Kind::chat:
      openChat(rows[row].chat.id);
      break;
    case ChatListRow::Kind::archive:
      openArchive();
      break;
    case ChatListRow::Kind::hit:
      openHit(row);
      break;
    default:
      break;
  }
}

void ChatListViewModel::openAdjacentChat(int step) {
  QStringList chats;
  for (const ChatListRow& row : _rows.rows()) {
    if (row.kind == ChatListRow::Kind::chat) chats.append(row.chat.id);
  }
  if (chats.isEmpty()) return;
  // A selected chat that is not among the shown rows gives -1 as well and is treated like no
  // selection.
  const int at = _selectedChatId.isEmpty() ? -1 : int(chats.indexOf(_selectedChatId));
  int next = 0;
  if (at < 0) {
    // Without a starting point, a backward step enters at the last chat and a forward one at the
    // first.
    next = step < 0 ? int(chats.size()) - 1 : 0;
  } else {
    // With three chats and the last selected, a forward step gives 3, clamped to 2. That equals
    // the current place, so the chat is not opened a second time.
    next = std::clamp(at + (step < 0 ? -1 : 1), 0, int(chats.size()) - 1);
    if (next == at) return;
  }
  openChat(chats[next]);
}

}  // namespace lumex
