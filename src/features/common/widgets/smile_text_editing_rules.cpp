/*
 * Corrects each edit of a text so that no token is left half deleted and no caret rests inside
 * one. apply first repairs a deletion, working from the text before the edit, and then moves the
 * caret, using the caret remembered from the previous call to tell the direction. One object
 * should therefore follow one text field.
 */
#include "features/common/widgets/smile_text_editing_rules.h"

#include <QRegularExpression>
#include <algorithm>

#include "features/common/widgets/smile_catalog.h"

namespace lumex {

QList<SmileTokenRange> SmileTextEditingRules::tokensIn(const QString& text) {
  QList<SmileTokenRange> tokens;
  auto it = SmileCatalog::tokenRegExp().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    tokens.append({int(match.capturedStart(0)), int(match.capturedEnd(0))});
  }
  return tokens;
}

TextEditingValue SmileTextEditingRules::apply(const TextEditingValue& current,
                                              const TextEditingValue& proposed) {
  return snapOutOfToken(expandDeleteToWholeToken(current, proposed));
}

TextEditingValue SmileTextEditingRules::expandDeleteToWholeToken(const TextEditingValue& current,
                                                                 const TextEditingValue& proposed) {
  if (proposed.text.size() >= current.text.size()) return proposed;
  int from = 0;
  int to = 0;
  if (current.isValid() && !current.isCollapsed()) {
    from = current.start();
    to = current.end();
  } else if (current.isValid() && proposed.text.size() == current.text.size() - 1) {
    // With a bare caret the direction shows in the proposed caret. From caret 5, Backspace
    // proposes 4, so [4, 5) was deleted; Delete leaves it at 5, so [5, 6) was.
    const int caret = current.base;
    const int next = proposed.isValid() ? proposed.base : caret - 1;
    if (next < caret) {
      from = caret - 1;
      to = caret;
    } else {
      from = caret;
      to = caret + 1;
    }
  } else {
    return proposed;
  }
  const int length = int(current.text.size());
  from = std::clamp(from, 0, length);
  to = std::clamp(to, 0, length);
  if (from >= to) return proposed;

  int widenedFrom = from;
  int widenedTo = to;
  bool touched = false;
  for (const SmileTokenRange& token : tokensIn(current.text)) {
    // Both ranges are half-open, so a deletion that only borders on a token does not touch it.
    if (token.start < to && from < token.end) {
      widenedFrom = std::min(widenedFrom, token.start);
      widenedTo = std::max(widenedTo, token.end);
      touched = true;
    }
  }
  // A range that already holds its tokens whole needs no widening, and the
  // proposed value (with anything typed over the range) stands.
  if (!touched || (widenedFrom == from && widenedTo == to)) return proposed;
  // Built from the current text, because in the proposed one the token is already broken and its
  // offsets no longer fit.
  QString text = current.text;
  text.remove(widenedFrom, widenedTo - widenedFrom);
  return TextEditingValue::caretAt(std::move(text), widenedFrom);
}

TextEditingValue SmileTextEditingRules::snapOutOfToken(const TextEditingValue& value) {
  if (value.isValid() && value.isCollapsed()) {
    const int caret = std::clamp(value.base, 0, int(value.text.size()));
    for (const SmileTokenRange& token : tokensIn(value.text)) {
      if (token.start < caret && caret < token.end) {
        // For a token at [3, 10), a caret that goes from 10 to 9 moves on to 3, and one that goes
        // from 3 to 4 moves on to 10. An unchanged offset counts as forward.
        const int snapped = caret < _lastCaretOffset ? token.start : token.end;
        _lastCaretOffset = snapped;
        return TextEditingValue::caretAt(value.text, snapped);
      }
    }
    _lastCaretOffset = caret;
    return value;
  }
  // A selected range is never snapped.
  if (value.isValid()) _lastCaretOffset = value.base;
  return value;
}

}  // namespace lumex
