#pragma once
// The smile catalogue and the token parser for QML: the picker's tabs and
// grids, and a text's segments with each smile's side for its place.

#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

namespace lumex {

class Smiles : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // [{id, title, tabLabel, columns, size, count}] in tab order.
  Q_PROPERTY(QVariantList packs READ packs CONSTANT)

 public:
  explicit Smiles(QObject* parent = nullptr) : QObject(parent) {}

  QVariantList packs() const;
  // [{smileId, label, size}] of the pack at `index`, in order.
  Q_INVOKABLE QVariantList packItems(int index) const;
  // [{isSmile, smileId, text, side}]; `side` for the bubble, or the chat
  // list preview when `compact`. Around smiles, text comes word by word so a
  // flow can wrap it.
  Q_INVOKABLE QVariantList segments(const QString& text, bool compact) const;
  Q_INVOKABLE bool hasSmile(const QString& text) const;
  // ":<id>:".
  Q_INVOKABLE QString tokenOf(const QString& smileId) const;
};

}  // namespace lumex
