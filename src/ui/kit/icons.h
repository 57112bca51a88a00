#pragma once
// The app's icons by name: the one table from a name to its glyph in the
// "Material Icons" font. Screens and view-models pass names, never glyphs.

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace lumex {

class Icons : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

 public:
  explicit Icons(QObject* parent = nullptr) : QObject(parent) {}
  static QString fontFamily() { return QStringLiteral("Material Icons"); }
  // The glyph of a known name; an empty name gives none, an unknown one a
  // warning and none, so a typo shows as a blank icon instead of a crash.
  Q_INVOKABLE static QString glyph(const QString& name);
  static bool contains(const QString& name);
};

}  // namespace lumex
