#include "ui/shell/app_router.h"

#include <QtDebug>
#include <functional>

#include "platform/signal_until.h"
#include "ui/kit/process_singleton.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/route_args.h"

namespace lumex {

namespace {

template <typename Record>
std::optional<Record> argsAs(const QString& name, const QVariant& args) {
  if (!args.isValid() || args.isNull()) return std::nullopt;
  if (args.canConvert<Record>() && args.metaType() == QMetaType::fromType<Record>())
    return args.value<Record>();
  qCritical("route %s: argument of type %s ignored", qPrintable(name), args.typeName());
  return std::nullopt;
}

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

RouteSpec placeholder(const QString& name, const QString& title) {
  return {name, QStringLiteral("Lumex/Shell/PlaceholderPage.qml"), {{"title", title}}, false};
}

}  // namespace

AppRouter::AppRouter(QObject* parent) : QObject(parent) {
  // The kit's dialogs and sheets listen to the notifier, which knows no router.
  connect(this, &AppRouter::popupsDismissed, &UiNotifier::instance(), &UiNotifier::popupsDismissed);
}

AppRouter& AppRouter::instance() {
  static auto* router = new AppRouter();  // lives for the process
  return *router;
}

AppRouter* AppRouter::create(QQmlEngine*, QJSEngine*) { return exposeProcessSingleton(instance()); }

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
  if (name == "/settings") return placeholder(name, QStringLiteral("Настройки"));
  if (name == "/profile-settings") return placeholder(name, QStringLiteral("Профиль"));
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
  if (name == "/call") {
    const auto a = argsAs<CallScreenArgs>(name, args);
    return {name,
            QStringLiteral("Lumex/Shell/CallPage.qml"),
            {{"peerName", a ? a->peerName : QStringLiteral("Звонок")}, {"video", a ? a->video : false}},
            true};
  }
  if (name == "/call-history") return placeholder(name, QStringLiteral("Звонки"));
  if (name == "/call-recordings") return placeholder(name, QStringLiteral("Записи звонков"));
  if (name == "/verify-contact") {
    const auto a = argsAs<VerifyContactArgs>(name, args);
    return {name,
            QStringLiteral("Lumex/Shell/PlaceholderPage.qml"),
            {{"title", QStringLiteral("Проверка контакта")},
             {"peerName", a ? a->peerName : QStringLiteral("Контакт")},
             {"peerUserId", a ? a->peerUserId : QString()}},
            false};
  }
  if (name == "/group-settings") {
    const auto a = argsAs<GroupSettingsArgs>(name, args);
    return {name,
            QStringLiteral("Lumex/Shell/PlaceholderPage.qml"),
            {{"title", a ? a->title : QStringLiteral("Группа")},
             {"chatId", a ? a->chatId : QString()},
             {"avatar", a ? a->avatar : QStringLiteral("👥")},
             {"isChannel", a ? a->isChannel : false}},
            false};
  }
  if (name == "/media-viewer") {
    const auto a = argsAs<MediaViewerArgs>(name, args);
    return {name,
            QStringLiteral("Lumex/Shell/PlaceholderPage.qml"),
            {{"title", a ? a->title : QStringLiteral("Медиа")},
             {"paths", a ? a->paths : QStringList()},
             {"names", a ? a->names : QStringList()}},
            false};
  }
  if (name == "/archived-chats")
    return {name, QStringLiteral("Lumex/ChatList/ArchivedChatsPage.qml"), {}, false};
  if (name == "/statuses") return placeholder(name, QStringLiteral("Статусы"));
  if (name == "/blocked-contacts") return placeholder(name, QStringLiteral("Заблокированные"));
  if (name == "/contacts") return placeholder(name, QStringLiteral("Контакты"));
  if (name == "/new-chat") {
    const auto a = argsAs<NewChatArgs>(name, args);
    RouteSpec spec = placeholder(name, QStringLiteral("Новый чат"));
    spec.properties.insert("intent", intentName(a ? a->intent : NewChatIntent::direct));
    return spec;
  }
  if (name == "/user-profile") {
    const auto a = argsAs<UserProfileArgs>(name, args);
    RouteSpec spec = placeholder(name, a ? a->displayName : QStringLiteral("Пользователь"));
    spec.properties.insert("displayName", a ? a->displayName : QStringLiteral("Пользователь"));
    spec.properties.insert("userId", a && a->userId ? QVariant(*a->userId) : QVariant());
    return spec;
  }
  return {QStringLiteral("/splash"), QStringLiteral("Lumex/Shell/SplashPage.qml"), {}, false};
}

void AppRouter::pushNamed(const QString& name, const QVariant& args) { _push(name, args, false); }

QCoro::Task<> AppRouter::pushNamedAndWait(QString name, QVariant args) {
  const QString route = name;
  pushNamed(route, args);
  co_await _waitClosed(route, depth());
}

QCoro::Task<> AppRouter::pushScreenAndWait(QString name, QString screen, QVariantMap properties) {
  const QString route = name;
  RouteSpec spec{route, screen, properties, false};
  _pushSpec(spec, false);
  co_await _waitClosed(route, depth());
}

QCoro::Task<> AppRouter::_waitClosed(QString name, int depth) {
  const QString route = name;
  const int at = depth;
  // Closed: popped, or replaced by a push that removed every route.
  const std::function<bool()> closed = [this, route, at] {
    return this->depth() < at || _names.value(at - 1) != route;
  };
  SignalUntil<AppRouter, void (AppRouter::*)()> awaiter{this, &AppRouter::stackChanged, closed};
  co_await awaiter;
}

void AppRouter::pushNamedAndRemoveAll(const QString& name, const QVariant& args) {
  emit popupsDismissed();
  _push(name, args, true);
}

void AppRouter::_push(const QString& name, const QVariant& args, bool replaceAll) {
  RouteSpec spec = generate(name, args);
  // The stack keeps the name asked for: an unknown name shows the splash
  // screen but is not "/chats".
  spec.name = name;
  _pushSpec(spec, replaceAll);
}

void AppRouter::_pushSpec(const RouteSpec& spec, bool replaceAll) {
  if (replaceAll) _names.clear();
  _names.append(spec.name);
  emit pushed(spec.name, QUrl(QStringLiteral("qrc:/qt/qml/") + spec.screen), spec.properties, spec.overlay,
              replaceAll);
  emit stackChanged();
}

void AppRouter::popUntil(const QString& name) {
  emit popupsDismissed();
  int count = 0;
  while (_names.size() > 1 && _names.last() != name) {
    _names.removeLast();
    ++count;
  }
  if (count == 0) return;
  emit popped(count);
  emit stackChanged();
}

void AppRouter::pop() {
  if (_names.size() <= 1) return;
  _names.removeLast();
  emit popped(1);
  emit stackChanged();
}

void AppRouter::reset() {
  _names.clear();
  emit stackChanged();
}

}  // namespace lumex
