#include "app/app_root.h"

#include <QQmlEngine>

#include "app/avatar_image_provider.h"
#include "app/composer_smile_image_provider.h"

namespace lumex {

QUrl appRootUrl() { return QUrl(QStringLiteral("qrc:/qt/qml/Lumex/App/qml/Main.qml")); }

QString appQmlImportPath() { return QStringLiteral("qrc:/qt/qml"); }

void prepareAppEngine(QQmlEngine& engine) {
  engine.addImportPath(appQmlImportPath());
  engine.addImageProvider(QString::fromLatin1(AvatarImageProvider::providerId), new AvatarImageProvider());
  engine.addImageProvider(QString::fromLatin1(ComposerSmileImageProvider::providerId),
                          new ComposerSmileImageProvider());
}

}  // namespace lumex
