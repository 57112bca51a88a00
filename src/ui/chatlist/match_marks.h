#pragma once
// Marks ranges of a plain-text TextEdit's document in bold on a background:
// the text itself stays plain text, never read as markup, and the marks are
// formats set on its characters.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QQuickTextDocument>
#include <QVariantList>

namespace lumex {

class MatchMarks : public QObject {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit MatchMarks(QObject* parent = nullptr) : QObject(parent) {}

  // `ranges` holds start and length of each mark, one after another; ranges
  // outside the text are cut to it. Earlier marks are cleared first.
  Q_INVOKABLE void apply(QQuickTextDocument* document, const QVariantList& ranges,
                         const QColor& background) const;
};

}  // namespace lumex
