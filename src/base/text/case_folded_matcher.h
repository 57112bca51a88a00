#pragma once
// A needle found in texts regardless of letter case, with the answers of
// QStringMatcher under Qt::CaseInsensitive: the first place at or after
// `from` where every UTF-16 unit of the text folds (QChar::toCaseFolded,
// one unit to one) to the fold of the needle's unit at that place; a low
// surrogate folds together with the high surrogate before it.
//
// A needle made of units of the Basic Multilingual Plane only (no
// surrogates: nearly every query) is matched from a table of every unit's
// fold, looking first for the units that fold to the needle's first and
// last folds, eight at a time; a text's surrogate never matches such a
// needle, since no character beyond that plane folds into it. Any other
// needle goes to QStringMatcher itself.

#include <QString>
#include <QStringMatcher>
#include <QStringView>
#include <vector>

namespace lumex {

class CaseFoldedMatcher {
 public:
  explicit CaseFoldedMatcher(const QString& needle);

  // The needle's first place in `text` at or after `from` (a negative
  // `from` counts as 0), or -1.
  qsizetype indexIn(QStringView text, qsizetype from = 0) const;
  const QString& needle() const { return _needle; }

 private:
  qsizetype _fastIndexIn(QStringView text, qsizetype from) const;
  bool _matchesAt(const char16_t* at) const;

  QString _needle;
  QStringMatcher _fallback;
  // Whether the table path answers (else the fallback).
  bool _fast = false;
  // Every unit's fold, by unit.
  const char16_t* _folds = nullptr;
  // The needle's folds, by unit.
  std::vector<char16_t> _folded;
  // Every unit that folds to the needle's first fold, and to its last.
  std::vector<char16_t> _firstUnits;
  std::vector<char16_t> _lastUnits;
};

}  // namespace lumex
