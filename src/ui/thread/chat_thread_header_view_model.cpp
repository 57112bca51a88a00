/*
 * Turns taps in a chat's header and picks from its menu into route pushes, popups, snack texts and
 * calls on the thread's source. Handlers that QML calls are plain functions that pass a coroutine
 * to fireAndForget where the work has to wait. Such a coroutine takes a lifetime guard before its
 * first wait and checks it before it touches members again, since this object may be destroyed
 * meanwhile. The clear and search popups sit in members of their own, which also keep a second one
 * from opening while an answer is awaited.
 */
#include "ui/thread/chat_thread_header_view_model.h"

#include <QVariantMap>
#include <exception>

#include "core/ui/chat_error_messages.h"
#include "platform/log.h"
#include "ui/shell/app_router.h"
#include "ui/thread/chat_thread_source.h"
#include "ui/thread/thread_log.h"

namespace lumex {

const QString ChatThreadHeaderViewModel::callsOnlyInDirectChats =
    QStringLiteral("Звонки пока только в личных чатах");
const QString ChatThreadHeaderViewModel::verifyOnlyInDirectChats =
    QStringLiteral("Проверка контакта доступна только в личном чате");
const QString ChatThreadHeaderViewModel::historyCleared = QStringLiteral("История чата очищена");

ChatThreadHeaderViewModel::ChatThreadHeaderViewModel(QObject* parent) : QObject(parent) {}

// Ends the lifetime before the members go, so that a coroutine still waiting finds its guard false
// and returns without touching this object.
ChatThreadHeaderViewModel::~ChatThreadHeaderViewModel() { _lifetime.end(); }

// The thread is not owned: `_thread` is a QPointer that turns null when the thread is deleted,
// which is why the methods test it first.
void ChatThreadHeaderViewModel::setThread(ChatThreadViewModel* thread) {
  if (thread == _thread) return;
  _thread = thread;
  emit threadChanged();
}

// ---- The menu ----

QList<HeaderMenuEntry> ChatThreadHeaderViewModel::menuFor(bool groupLike, bool channel, bool bot) {
  // A bot's chat (false, false, true) gets only the clear entry; a channel (true, true, false)
  // gets its settings and then clear. `channel` counts only together with `groupLike`.
  QList<HeaderMenuEntry> entries;
  if (!groupLike && !bot) {
    entries.append({QStringLiteral("Проверить контакт"), QStringLiteral("Убедиться, что это тот человек"),
                    QStringLiteral("verified_user"), QStringLiteral("verify")});
  }
  if (groupLike) {
    entries.append({channel ? QStringLiteral("Настройки канала") : QStringLiteral("Настройки группы"),
                    QString(), channel ? QStringLiteral("campaign") : QStringLiteral("group"),
                    QStringLiteral("group_settings")});
  }
  entries.append({QStringLiteral("Очистить чат"), QStringLiteral("Удалить историю у себя"),
                  QStringLiteral("cleaning_services"), QStringLiteral("clear")});
  return entries;
}

HeaderMenuEntry ChatThreadHeaderViewModel::menuEntry(const QString& value) const {
  if (!_thread) return {};
  // Built anew from the header's present flags, so "verify" asked for in a group matches nothing
  // and gives the empty entry.
  for (const HeaderMenuEntry& entry : menuFor(_thread->header()->isGroupLike(),
                                              _thread->header()->isChannel(), _thread->header()->isBot())) {
    if (entry.value == value) return entry;
  }
  return {};
}

void ChatThreadHeaderViewModel::menuChosen(const QString& value) {
  if (!_shown()) return;
  // These strings must match the values set in menuFor; one that matches none does nothing.
  if (value == QLatin1String("verify")) {
    openVerifyContact();
  } else if (value == QLatin1String("group_settings")) {
    openGroupSettings();
  } else if (value == QLatin1String("clear")) {
    fireAndForget(lumexUiThreadLog(), "clear chat", clearChatHistory());
  }
}

// ---- The controls ----

void ChatThreadHeaderViewModel::titleTapped() {
  fireAndForget(lumexUiThreadLog(), "open chat profile", openPeerProfile());
}
void ChatThreadHeaderViewModel::searchTapped() {
  fireAndForget(lumexUiThreadLog(), "search chat", showChatSearchDialog());
}
void ChatThreadHeaderViewModel::callTapped(bool video) {
  fireAndForget(lumexUiThreadLog(), "start call", startCall(video));
}

// ---- Routes ----

GroupSettingsArgs ChatThreadHeaderViewModel::groupSettingsArgs() const {
  GroupSettingsArgs args;
  if (!_thread) return args;
  const QString chatId = _thread->chatId();
  const QString title = _thread->title();
  const bool channel = _thread->header()->isChannel();
  args.chatId = chatId;
  args.title = title;
  // The last two arguments are (true, false) for a channel and (false, true) for everything else,
  // so this record does not suit a chat with one person.
  args.avatar = _thread->source().chatAvatar(chatId, title, channel, !channel);
  args.isChannel = channel;
  return args;
}

UserProfileArgs ChatThreadHeaderViewModel::userProfileArgs() const {
  UserProfileArgs args;
  if (!_thread) return args;
  const ChatThreadSource& source = _thread->source();
  const QString chatId = _thread->chatId();
  const QString title = _thread->title();
  args.displayName = title;
  args.userId = source.peerUserIdForChat(chatId);
  // Only a saved contact of exactly this name gives the phone.
  for (const ContactEntry& contact : source.savedContacts()) {
    // The first match wins when two contacts share the name, and letter case counts; without a
    // match the phone keeps its default.
    if (contact.name == title) {
      args.phone = contact.phone;
      break;
    }
  }
  args.avatarUrl = source.chatAvatar(chatId, title, false, false);
  args.chatId = chatId;
  return args;
}

std::optional<VerifyContactArgs> ChatThreadHeaderViewModel::verifyContactArgs() const {
  if (!_thread) return std::nullopt;
  const std::optional<QString> peer = _thread->source().peerUserIdForChat(_thread->chatId());
  // An empty id is treated like a missing one, so callers need only test for nullopt.
  if (!peer || peer->isEmpty()) return std::nullopt;
  VerifyContactArgs args;
  args.chatId = _thread->chatId();
  args.peerName = _thread->title();
  args.peerUserId = *peer;
  return args;
}

void ChatThreadHeaderViewModel::openGroupSettings() {
  AppRouter* router = AppRouter::of(this);
  if (!_shown() || !router) return;
  router->pushNamed(QStringLiteral("/group-settings"), QVariant::fromValue(groupSettingsArgs()));
}

void ChatThreadHeaderViewModel::openVerifyContact() {
  if (!_shown()) return;
  const std::optional<VerifyContactArgs> args = verifyContactArgs();
  // Reached whenever no peer id is known, whatever kind of chat it is.
  if (!args) {
    emit snack(verifyOnlyInDirectChats);
    return;
  }
  if (AppRouter* router = AppRouter::of(this))
    router->pushNamed(QStringLiteral("/verify-contact"), QVariant::fromValue(*args));
}

QCoro::Task<> ChatThreadHeaderViewModel::openPeerProfile() {
  AppRouter* router = AppRouter::of(this);
  // A bot's chat opens no page: the tap does nothing.
  if (!_shown() || _thread->header()->isBot() || !router) co_return;
  const auto alive = _lifetime.guard();
  // Remembers the thread the page was opened for, so the refresh after the wait goes to that one
  // even if setThread has put another in its place.
  QPointer<ChatThreadViewModel> thread = _thread;
  QVariant args;
  QString route;
  if (_thread->header()->isGroupLike()) {
    route = QStringLiteral("/group-settings");
    args = QVariant::fromValue(groupSettingsArgs());
  } else {
    route = QStringLiteral("/user-profile");
    args = QVariant::fromValue(userProfileArgs());
  }
  co_await router->pushNamedAndWait(route, args);
  if (!alive) co_return;
  // The name or picture may have changed there.
  if (thread && thread->isOpen()) thread->header()->refresh();
}

// ---- Clearing ----

QCoro::Task<> ChatThreadHeaderViewModel::clearChatHistory() {
  // A set `_clearAnswer` means the question is already on screen, so a second tap must not start
  // another.
  if (!_shown() || _clearAnswer) co_return;
  const auto alive = _lifetime.guard();
  const std::function<void()> notify = [this] { emit clearAskedChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_clearAnswer, notify, alive);
  if (!alive || !_shown()) co_return;
  // Closing the popup without an answer and answering no both leave the history alone.
  if (!answer || !answer->toBool()) co_return;
  const QString chatId = _thread->chatId();
  ChatThreadSource& source = _thread->source();
  try {
    co_await source.clearChatHistory(chatId);
  } catch (...) {
    // A clearing that failed says nothing; the history stays on screen.
    logCaught(lumexUiThreadLog(), "clear chat history", std::current_exception());
    co_return;
  }
  // Clearing waited as well, so both checks are needed again; if the thread closed meanwhile, the
  // stored history is gone but no snack is shown.
  if (!alive || !_shown()) co_return;
  // The source cleared only the store. The messages in memory are dropped after it succeeded, so a
  // failure never empties the screen while the store keeps them.
  _thread->clearHeldMessages();
  emit snack(historyCleared);
}

// ---- Search ----

QCoro::Task<> ChatThreadHeaderViewModel::showChatSearchDialog() {
  if (!_shown() || _searchAnswer) co_return;
  const auto alive = _lifetime.guard();
  // Set before the popup is asked for, because searchStartText shares its notify signal with
  // searchAnswer and the dialog must open with the current query.
  _searchStartText = _thread->search()->query();
  const std::function<void()> notify = [this] { emit searchAskedChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_searchAnswer, notify, alive);
  // A dismissed dialog keeps the old query, while an empty text is an answer like any other and
  // ends the search.
  if (!alive || !_shown() || !answer) co_return;
  _thread->search()->setQuery(answer->toString());
}

// ---- Calls ----

QCoro::Task<> ChatThreadHeaderViewModel::startCall(bool video) {
  if (!_shown()) co_return;
  if (_thread->header()->isGroupLike()) {
    emit snack(callsOnlyInDirectChats);
    co_return;
  }
  const auto alive = _lifetime.guard();
  const QString chatId = _thread->chatId();
  const QString title = _thread->title();
  ChatThreadSource& source = _thread->source();
  // Stays empty on success. The catch block only fills this local, because the object may be gone
  // by then; the snack waits for the check of `alive`.
  QString failure;
  try {
    co_await source.startCall(chatId, title, video);
  } catch (const std::exception& e) {
    logCaught(lumexUiThreadLog(), "start a call", std::current_exception());
    failure = directChatErrorMessage(e);
  }
  if (!alive) co_return;
  // If the thread closed while the call was starting, the failure is only logged.
  if (!failure.isEmpty() && _shown()) emit snack(failure);
}

}  // namespace lumex
