#pragma once
// Splits a text into plain runs and known smiles, in order.

#include <QList>
#include <QString>

#include "features/common/widgets/smile_catalog.h"

namespace lumex {

// Exactly one of `smile` and `text` is set.
struct SmileSegment {
  const SmileItem* smile = nullptr;
  QString text;
  bool isSmile() const { return smile != nullptr; }
};

// A token with an id the catalogue does not hold stays as its own text.
// An empty text gives one empty text segment.
QList<SmileSegment> parseSmileSegments(const QString& text);
bool hasSmile(const QList<SmileSegment>& segments);

}  // namespace lumex
