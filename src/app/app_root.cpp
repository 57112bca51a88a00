/*
 * Links the app's QML modules into the binary and readies an engine to show them. The host passes
 * an engine and a filled ScreenContext to prepareAppEngine, loads appRootUrl() into that engine,
 * and calls closeAppEngine before deleting it. The theme and the open chat are process-wide
 * objects that take their account from the context.
 */
#include "app/app_root.h"

#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>

#include "ui/composer/composer_smile_image_provider.h"
#include "ui/kit/avatar_image_provider.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/theme.h"
#include "ui/kit/toolkit_fixes.h"
#include "ui/media/media_image_provider.h"
#include "ui/shell/open_chat.h"
#include "ui/thread/media_thumbnail_provider.h"

// The QML modules are static libraries: each plugin is linked into this
// library and imported here, which also registers the module's C++ types.
Q_IMPORT_QML_PLUGIN(Lumex_KitPlugin)
Q_IMPORT_QML_PLUGIN(Lumex_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Lumex_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Lumex_ChatListPlugin)
Q_IMPORT_QML_PLUGIN(Lumex_ComposerPlugin)
Q_IMPORT_QML_PLUGIN(Lumex_ThreadPlugin)
Q_IMPORT_QML_PLUGIN(Lumex_ConversationsPlugin)
Q_IMPORT_QML_PLUGIN(Lumex_ContactsPlugin)
Q_IMPORT_QML_PLUGIN(Lumex_NotificationsPlugin)
Q_IMPORT_QML_PLUGIN(Lumex_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Lumex_MediaPlugin)
Q_IMPORT_QML_PLUGIN(Lumex_StoriesPlugin)
Q_IMPORT_QML_PLUGIN(Lumex_CallsPlugin)
Q_IMPORT_QML_PLUGIN(Lumex_CallHistoryPlugin)

namespace lumex {

QUrl appRootUrl() { return QUrl(QStringLiteral("qrc:/qt/qml/Lumex/Shell/Main.qml")); }

// A module's folder is looked up beneath this path, so Lumex.Shell resolves to
// qrc:/qt/qml/Lumex/Shell, the folder appRootUrl() points into.
QString appQmlImportPath() { return QStringLiteral("qrc:/qt/qml"); }

void closeAppEngine(QQmlApplicationEngine& engine) {
  // rootObjects() returns its list by value, so the loop walks a copy that deleting the windows
  // can't alter.
  const QList<QObject*> roots = engine.rootObjects();
  for (QObject* root : roots) delete root;
  AvatarImageProvider::letResponsesGo();
}

void prepareAppEngine(QQmlEngine& engine, ScreenContext& screens) {
  Theme::applyDefaultFont();
  ScreenContext::attach(engine, &screens);
  // The account is looked at once, here, so the context has to be filled before this call for the
  // theme and open chat to follow it.
  if (screens.account) {
    Theme::instance().watchAccount(*screens.account);
    OpenChat::instance().watchAccount(*screens.account);
  }
  engine.addImportPath(appQmlImportPath());
  installStyleFixes(engine);
  // The engine takes ownership of each provider added, hence the plain new.
  engine.addImageProvider(QString::fromLatin1(AvatarImageProvider::providerId),
                          new AvatarImageProvider(screens.avatars));
  engine.addImageProvider(QString::fromLatin1(ComposerSmileImageProvider::providerId),
                          new ComposerSmileImageProvider());
  engine.addImageProvider(QString::fromLatin1(MediaThumbnailProvider::providerId),
                          new MediaThumbnailProvider());
  engine.addImageProvider(QString::fromLatin1(MediaImageProvider::providerId), new MediaImageProvider());
}

}  // namespace lumex
