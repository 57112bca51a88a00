/*
 * Corrects two things in the Qt Quick toolkit: a URL interceptor swaps one Material style file for
 * the kit's own, and a translator supplies two file dialog labels. The first is installed per
 * engine, the second per application.
 */
#include "ui/kit/toolkit_fixes.h"

#include <QCoreApplication>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QUrl>
#include <cstring>

namespace lumex {

namespace {

class StyleFixInterceptor final : public QQmlAbstractUrlInterceptor {
 public:
  QUrl intercept(const QUrl& url, DataType type) override {
    return type == QmlFile ? styleFixedUrl(url) : url;
  }
};

}  // namespace

QUrl styleFixedUrl(const QUrl& url) {
  // Matching the end of the path works wherever the style's import root lies.
  if (url.path().endsWith(QLatin1String("/QtQuick/Controls/Material/impl/ElevationEffect.qml")))
    return QUrl(QStringLiteral("qrc:/qt/qml/Lumex/Kit/ElevationShadow.qml"));
  return url;
}

void installStyleFixes(QQmlEngine& engine) {
  // Stateless: one for every engine of the process.
  static StyleFixInterceptor interceptor;
  // A second call on the same engine must not add it twice.
  if (!engine.urlInterceptors().contains(&interceptor)) engine.addUrlInterceptor(&interceptor);
}

QString ToolkitTexts::translate(const char* context, const char* sourceText, const char*, int) const {
  // A null string makes Qt ask the next translator.
  if (!context || !sourceText || std::strcmp(context, "FileDialog") != 0) return {};
  if (std::strcmp(sourceText, "File name") == 0) return QStringLiteral("Имя файла");
  if (std::strcmp(sourceText, "Filter") == 0) return QStringLiteral("Тип файлов");
  return {};
}

// The base class counts as empty without a loaded catalogue, but these texts come from code.
bool ToolkitTexts::isEmpty() const { return false; }

void installToolkitTexts(QCoreApplication& app) { app.installTranslator(new ToolkitTexts(&app)); }

}  // namespace lumex
