#pragma once
// The rules that make smile tokens in an editable text behave as single
// pictures: a deletion that touches a token removes the whole token, and a
// caret that would land inside a token moves to its start or end. Tokens are
// found by the pattern alone, so a token-shaped text that names no smile of
// the catalogue follows the same rules. Offsets count UTF-16 code units.

#include <QList>
#include <QString>
#include <algorithm>

namespace lumex {

// An editable text with its selection: `base` is where the selection
// started, `extent` where it ends (the caret); a negative offset means no
// selection.
struct TextEditingValue {
  QString text;
  int base = -1;
  int extent = -1;

  int start() const { return std::min(base, extent); }
  int end() const { return std::max(base, extent); }
  bool isValid() const { return base >= 0 && extent >= 0; }
  bool isCollapsed() const { return base == extent; }
  bool operator==(const TextEditingValue&) const = default;

  static TextEditingValue caretAt(QString text, int offset) { return {std::move(text), offset, offset}; }
};

// One token's place in a text: [start, end).
struct SmileTokenRange {
  int start = 0;
  int end = 0;
};

class SmileTextEditingRules {
 public:
  // The tokens of `text`, left to right, not overlapping.
  static QList<SmileTokenRange> tokensIn(const QString& text);

  // The value to store when `proposed` replaces `current`: a deletion that
  // touches a token is widened to the whole token, then a caret inside a
  // token is moved out. Remembers the caret for the next change.
  TextEditingValue apply(const TextEditingValue& current, const TextEditingValue& proposed);

  static TextEditingValue expandDeleteToWholeToken(const TextEditingValue& current,
                                                   const TextEditingValue& proposed);
  TextEditingValue snapOutOfToken(const TextEditingValue& value);

  // The caret after the last change that went through the rules; it tells
  // which way the caret moved.
  int lastCaretOffset() const { return _lastCaretOffset; }

 private:
  int _lastCaretOffset = 0;
};

}  // namespace lumex
