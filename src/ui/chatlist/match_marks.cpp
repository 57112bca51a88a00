/*
 * Resets the whole document to normal weight on a transparent background, then sets bold and the
 * given background on each start and length pair.
 */
#include "ui/chatlist/match_marks.h"

#include <QQuickTextDocument>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace lumex {

void MatchMarks::apply(QQuickTextDocument* document, const QVariantList& ranges,
                       const QColor& background) const {
  QTextDocument* text = document ? document->textDocument() : nullptr;
  if (!text) return;
  // characterCount includes the closing paragraph separator, so "abc" counts 4 and the last caret
  // position is 3.
  const int length = std::max(0, text->characterCount() - 1);
  QTextCursor cursor(text);
  cursor.select(QTextCursor::Document);
  QTextCharFormat plain;
  plain.setFontWeight(QFont::Normal);
  plain.setBackground(Qt::transparent);
  cursor.mergeCharFormat(plain);
  QTextCharFormat marked;
  marked.setFontWeight(QFont::Bold);
  marked.setBackground(background);
  // An unpaired last number is ignored.
  for (qsizetype i = 0; i + 1 < ranges.size(); i += 2) {
    const int start = std::clamp(ranges[i].toInt(), 0, length);
    // With length 10, the pair 8, 5 marks 8 to 10.
    const int end = std::clamp(start + std::max(0, ranges[i + 1].toInt()), start, length);
    if (start == end) continue;
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(marked);
  }
}

}  // namespace lumex
