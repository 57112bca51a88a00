#pragma once
// Mends of the Qt Quick toolkit (Qt 6.4) that the whole app needs.

#include <QTranslator>

class QCoreApplication;
class QQmlEngine;
class QUrl;

namespace lumex {

// The Material style lifts popups, menus, drop-down lists, dialogs (file
// dialogs included) and switch knobs with a shader effect that hides the item
// and draws it again with a shadow; the software scene graph runs no shaders,
// so those items were not drawn at all. This makes the engine load the kit's
// ElevationShadow in its place, in every scene graph.
void installStyleFixes(QQmlEngine& engine);

// Where the engine loads a QML file from, after the mends.
QUrl styleFixedUrl(const QUrl& url);

// Russian for the toolkit's own texts that Qt 6.4's Russian catalogue lacks:
// the labels of the file dialogs (the catalogue has their buttons, not "File
// name" and "Filter").
class ToolkitTexts final : public QTranslator {
 public:
  using QTranslator::QTranslator;
  QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                    int n = -1) const override;
  bool isEmpty() const override;
};

// Installs ToolkitTexts in `app`, asked before the translators installed earlier.
void installToolkitTexts(QCoreApplication& app);

}  // namespace lumex
