/*
 * Turns route names and argument records into QML screens and keeps one ordered stack of what is
 * open. A named push goes through generate for the screen and its properties, then through
 * _pushSpec, which gives the route an id, records it in _entries and hands it to either the
 * overlay model or the QML page stack. Pops run through _popTop, which takes entries from the end
 * and tells the layer each belonged to. Coroutines that wait for a route to close listen to
 * stackChanged, so code that adds or removes entries must emit it once the stack is consistent.
 */
#include "ui/shell/app_router.h"

#include <QtDebug>
#include <algorithm>
#include <functional>

#include "platform/signal_until.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/route_args.h"
#include "ui/shell/shell_log.h"

namespace lumex {

namespace {

template <typename Record>
std::optional<Record> argsAs(const QString& name, const QVariant& args) {
  if (!args.isValid() || args.isNull()) return std::nullopt;
  // The exact type is compared as well, because canConvert alone also accepts types that merely
  // have a conversion. A ChatThreadArgs passed to "/call" fails here, is logged, and the call
  // screen opens with its default name and no video.
  if (args.canConvert<Record>() && args.metaType() == QMetaType::fromType<Record>())
    return args.value<Record>();
  qCritical("route %s: argument of type %s ignored", qPrintable(name), args.typeName());
  return std::nullopt;
}

// Has no default label, so a compiler can warn about an enumerator that is not handled. Direct,
// and a value outside the enum, leave the switch and end at the last return.
QString intentName(NewChatIntent intent) {
  switch (intent) {
    case NewChatIntent::group:
      return QStringLiteral("group");
    case NewChatIntent::channel:
      return QStringLiteral("channel");
    case NewChatIntent::direct:
      break;
  }
  return QStringLiteral("direct");
}

}  // namespace

AppRouter::AppRouter(UiNotifier* notifier, QObject* parent) : QObject(parent) {
  // The kit's dialogs and sheets listen to the notifier, which knows no router.
  if (notifier) connect(this, &AppRouter::popupsDismissed, notifier, &UiNotifier::popupsDismissed);
}

AppRouter* AppRouter::create(QQmlEngine* engine, QJSEngine*) {
  ScreenContext* screens = ScreenContext::of(engine);
  if (screens && screens->router) {
    // The engine would otherwise take ownership of the singleton that create returns and delete it
    // with itself, while the screens' context still points to it.
    QJSEngine::setObjectOwnership(screens->router, QJSEngine::CppOwnership);
    return screens->router;
  }
  qCWarning(lumexUiShellLog) << "an engine without a router in its screens' context gets one of its own";
  return new AppRouter(screens ? screens->notifier : nullptr, engine);
}

AppRouter* AppRouter::of(const QObject* object) {
  ScreenContext* screens = ScreenContext::of(object);
  return screens ? screens->router : nullptr;
}

// Names are compared exactly, one after the other. In the table, `a` is empty both for a missing
// argument and for one of the wrong type, so the defaults beside each property cover both cases.
RouteSpec AppRouter::generate(const QString& name, const QVariant& args) {
  if (name == "/splash") return {name, QStringLiteral("Lumex/Shell/SplashPage.qml"), {}, false};
  if (name == "/auth") {
    const auto a = argsAs<AuthScreenArgs>(name, args);
    return {
        name, QStringLiteral("Lumex/Auth/AuthPage.qml"), {{"addAccount", a ? a->addAccount : false}}, false};
  }
  if (name == "/permissions-onboarding")
    return {name, QStringLiteral("Lumex/Auth/PermissionsOnboardingPage.qml"), {}, false};
  if (name == "/chats") return {name, QStringLiteral("Lumex/Shell/DesktopShellPage.qml"), {}, false};
  if (name == "/settings") return {name, QStringLiteral("Lumex/Settings/SettingsPage.qml"), {}, false};
  if (name == "/profile-settings")
    return {name, QStringLiteral("Lumex/Settings/ProfileSettingsPage.qml"), {}, false};
  if (name == "/chat-thread") {
    const auto a = argsAs<ChatThreadArgs>(name, args);
    return {name,
            QStringLiteral("Lumex/Thread/ChatThreadPage.qml"),
            {{"chatId", a ? a->chatId : QString()},
             {"title", a ? a->title : QStringLiteral("Чат")},
             {"focusComposer", a ? a->focusComposer : false},
             {"embedded", false}},
            false};
  }
  // The last field is true here, so _pushSpec puts the call into the overlay layer and the page
  // stack beneath it stays as it is.
  if (name == "/call") {
    const auto a = argsAs<CallScreenArgs>(name, args);
    return {name,
            QStringLiteral("Lumex/Calls/CallPage.qml"),
            {{"peerName", a ? a->peerName : QStringLiteral("Звонок")}, {"video", a ? a->video : false}},
            true};
  }
  if (name == "/call-history")
    return {name, QStringLiteral("Lumex/CallHistory/CallHistoryPage.qml"), {}, false};
  if (name == "/call-recordings")
    return {name, QStringLiteral("Lumex/CallHistory/CallRecordingsPage.qml"), {}, false};
  if (name == "/verify-contact") {
    const auto a = argsAs<VerifyContactArgs>(name, args);
    return {name,
            QStringLiteral("Lumex/Contacts/VerifyContactPage.qml"),
            {{"peerName", a ? a->peerName : QStringLiteral("Контакт")},
             {"peerUserId", a ? a->peerUserId : QString()}},
            false};
  }
  if (name == "/group-settings") {
    const auto a = argsAs<GroupSettingsArgs>(name, args);
    return {name,
            QStringLiteral("Lumex/Conversations/GroupSettingsPage.qml"),
            {{"title", a ? a->title : QStringLiteral("Группа")},
             {"chatId", a ? a->chatId : QString()},
             {"avatar", a ? a->avatar : QStringLiteral("👥")},
             {"isChannel", a ? a->isChannel : false}},
            false};
  }
  if (name == "/media-viewer") {
    const auto a = argsAs<MediaViewerArgs>(name, args);
    return {name,
            QStringLiteral("Lumex/Media/MediaViewerPage.qml"),
            {{"title", a ? a->title : QStringLiteral("Медиа")},
             {"paths", a ? a->paths : QStringList()},
             {"names", a ? a->names : QStringList()}},
            false};
  }
  if (name == "/video-player") {
    const auto a = argsAs<VideoPlayerArgs>(name, args);
    return {name,
            QStringLiteral("Lumex/Media/ChatVideoPlayerPage.qml"),
            {{"path", a ? a->path : QString()},
             {"title", a ? a->title : QString()},
             {"circular", a ? a->circular : false}},
            true};
  }
  if (name == "/archived-chats")
    return {name, QStringLiteral("Lumex/ChatList/ArchivedChatsPage.qml"), {}, false};
  if (name == "/statuses") return {name, QStringLiteral("Lumex/Stories/StatusesPage.qml"), {}, false};
  if (name == "/blocked-contacts")
    return {name, QStringLiteral("Lumex/Settings/BlockedContactsPage.qml"), {}, false};
  if (name == "/contacts") return {name, QStringLiteral("Lumex/Contacts/ContactsPage.qml"), {}, false};
  if (name == "/new-chat") {
    const auto a = argsAs<NewChatArgs>(name, args);
    return {name,
            QStringLiteral("Lumex/Conversations/NewChatPage.qml"),
            {{"intent", intentName(a ? a->intent : NewChatIntent::direct)}},
            false};
  }
  if (name == "/user-profile") {
    const auto a = argsAs<UserProfileArgs>(name, args);
    // Without an argument only the display name is filled in. The optional fields become empty
    // strings below, so the page gets a string for each property and tests for emptiness, not for
    // null.
    const UserProfileArgs profile = a ? *a : UserProfileArgs{QStringLiteral("Пользователь")};
    return {name,
            QStringLiteral("Lumex/Contacts/UserProfilePage.qml"),
            {{"displayName", profile.displayName},
             {"userId", profile.userId.value_or(QString())},
             {"phone", profile.phone.value_or(QString())},
             {"avatarUrl", profile.avatarUrl.value_or(QString())},
             {"chatId", profile.chatId.value_or(QString())}},
            false};
  }
  return {QStringLiteral("/splash"), QStringLiteral("Lumex/Shell/SplashPage.qml"), {}, false};
}

int AppRouter::pushNamed(const QString& name, const QVariant& args) { return _push(name, args, false); }

// The parameters are taken by value: a coroutine can outlive the caller's temporaries, and
// references to them would dangle after the first suspension.
QCoro::Task<> AppRouter::pushNamedAndWait(QString name, QVariant args) {
  const int id = pushNamed(name, args);
  co_await waitClosed(id);
}

int AppRouter::pushScreen(const QString& name, const QString& screen, const QVariantMap& properties) {
  return _pushSpec(RouteSpec{name, screen, properties, false}, false);
}

QCoro::Task<> AppRouter::pushScreenAndWait(QString name, QString screen, QVariantMap properties) {
  const int id = pushScreen(name, screen, properties);
  co_await waitClosed(id);
}

QCoro::Task<> AppRouter::waitClosed(int routeId) {
  const int id = routeId;
  // Asks about the id and not the depth. If route 5 is popped and another is pushed, the depth is
  // the same again, but ids are not reused, so 5 still counts as closed.
  const std::function<bool()> closed = [this, id] { return !isOpen(id); };
  SignalUntil<AppRouter, void (AppRouter::*)()> awaiter{this, &AppRouter::stackChanged, closed};
  co_await awaiter;
}

bool AppRouter::isOpen(int routeId) const {
  return std::any_of(_entries.begin(), _entries.end(), [routeId](const Entry& e) { return e.id == routeId; });
}

QStringList AppRouter::routeNames() const {
  QStringList names;
  for (const Entry& entry : _entries) names.append(entry.name);
  return names;
}

// If the route has already been closed when its item arrives, no entry matches and the call does
// nothing.
void AppRouter::bindItem(int routeId, QObject* item) {
  for (Entry& entry : _entries) {
    if (entry.id == routeId) entry.item = item;
  }
}

void AppRouter::pushNamedAndRemoveAll(const QString& name, const QVariant& args) {
  // Sent before the stack changes, so dialogs are told to close while the screens beneath them are
  // still listed. Plain pushes and pops do not send it.
  emit popupsDismissed();
  _push(name, args, true);
}

int AppRouter::_push(const QString& name, const QVariant& args, bool replaceAll) {
  RouteSpec spec = generate(name, args);
  // The stack keeps the name asked for: an unknown name shows the splash
  // screen but is not "/chats".
  spec.name = name;
  const int id = _pushSpec(spec, replaceAll);
  // The spec carries no argument record, so it is stored afterwards. The entry is looked up by id
  // because a slot run by the signals in _pushSpec may have changed the stack: the new route need
  // not be the last one, or may be gone.
  for (Entry& entry : _entries) {
    if (entry.id == id) entry.args = args;
  }
  return id;
}

int AppRouter::_pushSpec(const RouteSpec& spec, bool replaceAll) {
  // No stackChanged is emitted between clearing and appending, so its listeners do not see the
  // empty stack. Waiters for the removed routes are woken by the one at the end, with the new
  // route already in place.
  if (replaceAll) {
    _entries.clear();
    _overlays.clear();
    emit pagesCleared();
  }
  // Counts up from 1 and is not set back by reset or by a replacing push, so an id kept from an
  // earlier route cannot match a later one.
  const int id = ++_lastId;
  // Appended before the signals below, so that a navigator calling bindItem from its pagePushed
  // handler finds the entry.
  _entries.append(Entry{id, spec.name, spec.overlay, {}});
  // "Lumex/Auth/AuthPage.qml" becomes "qrc:/qt/qml/Lumex/Auth/AuthPage.qml".
  const QUrl screen(QStringLiteral("qrc:/qt/qml/") + spec.screen);
  if (spec.overlay)
    _overlays.append({id, screen, spec.properties});
  else
    emit pagePushed(id, screen, spec.properties);
  emit stackChanged();
  return id;
}

// With "/chats", "/settings" and "/call" open, a count of 2 removes the call from the overlay
// model and counts "/settings" as one page, which gives pagesPopped(1) and a single stackChanged.
// A count above the depth stops at the empty stack.
void AppRouter::_popTop(int count) {
  int pages = 0;
  for (int i = 0; i < count && !_entries.isEmpty(); ++i) {
    const Entry entry = _entries.takeLast();
    if (entry.overlay)
      _overlays.remove(entry.id);
    else
      ++pages;
  }
  if (pages > 0) emit pagesPopped(pages);
  emit stackChanged();
}

void AppRouter::popUntil(const QString& name) {
  emit popupsDismissed();
  // Counts the routes above the nearest one with this name, looking from the top. With "/chats",
  // "/contacts" and "/user-profile" open, "/chats" gives 2. The bound of size minus one keeps the
  // first route even when the name is not on the stack, and lets an empty stack pass with a count
  // of 0.
  int count = 0;
  while (count < _entries.size() - 1 && _entries[_entries.size() - 1 - count].name != name) ++count;
  if (count > 0) _popTop(count);
}

void AppRouter::pop() {
  // The first route stays, so the window is not left without a screen.
  if (_entries.size() > 1) _popTop(1);
}

void AppRouter::reset() {
  _entries.clear();
  _overlays.clear();
  // Lets coroutines waiting in waitClosed see that their routes are gone.
  emit stackChanged();
}

}  // namespace lumex
