#include "base/text/case_folded_matcher.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumex {

namespace {

constexpr char32_t unitCount = 0x10000;
// The table's fold of a unit that folds beyond the plane (Qt's tables have
// none): a surrogate, which no needle on the table path folds to.
constexpr char16_t foldedBeyondPlane = 0xD800;

struct FoldTables {
  // Every UTF-16 unit's fold; a surrogate folds to itself, as it does alone.
  std::array<char16_t, unitCount> folds;
  // Every unit, by its fold.
  std::array<char16_t, unitCount> byFold;
};

const FoldTables& foldTables() {
  static const FoldTables* const tables = [] {
    auto* made = new FoldTables;
    for (char32_t unit = 0; unit < unitCount; ++unit) {
      if (QChar::isSurrogate(unit)) {
        made->folds[unit] = static_cast<char16_t>(unit);
        continue;
      }
      const char32_t folded = QChar::toCaseFolded(unit);
      made->folds[unit] = folded < unitCount && !QChar::isSurrogate(folded) ? static_cast<char16_t>(folded)
                                                                            : foldedBeyondPlane;
    }
    // Counted out by fold, each fold's units in order.
    std::vector<quint32> starts(unitCount + 1, 0);
    for (const char16_t folded : made->folds) ++starts[folded + 1];
    for (size_t fold = 1; fold <= unitCount; ++fold) starts[fold] += starts[fold - 1];
    for (char32_t unit = 0; unit < unitCount; ++unit)
      made->byFold[starts[made->folds[unit]]++] = static_cast<char16_t>(unit);
    return made;
  }();
  return *tables;
}

// Every unit that folds to `folded`.
std::vector<char16_t> unitsFoldingTo(char16_t folded) {
  const FoldTables& tables = foldTables();
  const auto first =
      std::partition_point(tables.byFold.cbegin(), tables.byFold.cend(),
                           [&tables, folded](char16_t unit) { return tables.folds[unit] < folded; });
  const auto end = std::partition_point(
      first, tables.byFold.cend(), [&tables, folded](char16_t unit) { return tables.folds[unit] == folded; });
  return {first, end};
}

// Units compared eight at a time: up to this many that fold alike.
constexpr size_t maxUnitsCompared = 4;

}  // namespace

CaseFoldedMatcher::CaseFoldedMatcher(const QString& needle)
    : _needle(needle), _fallback(_needle, Qt::CaseInsensitive) {
  if (_needle.isEmpty()) return;
  _folds = foldTables().folds.data();
  _folded.reserve(static_cast<size_t>(_needle.size()));
  for (const QChar unit : std::as_const(_needle)) {
    const char16_t folded = _folds[unit.unicode()];
    // A surrogate, or a unit folding beyond the plane.
    if (QChar::isSurrogate(folded)) {
      _folded.clear();
      return;
    }
    _folded.push_back(folded);
  }
  _firstUnits = unitsFoldingTo(_folded.front());
  _lastUnits = unitsFoldingTo(_folded.back());
  _fast = true;
}

qsizetype CaseFoldedMatcher::indexIn(QStringView text, qsizetype from) const {
  if (!_fast) return _fallback.indexIn(text, from);
  return _fastIndexIn(text, from < 0 ? 0 : from);
}

bool CaseFoldedMatcher::_matchesAt(const char16_t* at) const {
  for (size_t k = 0; k < _folded.size(); ++k) {
    if (_folds[at[k]] != _folded[k]) return false;
  }
  return true;
}

qsizetype CaseFoldedMatcher::_fastIndexIn(QStringView text, qsizetype from) const {
  const auto length = static_cast<qsizetype>(_folded.size());
  const qsizetype last = text.size() - length;
  if (from > last) return -1;
  const char16_t* units = text.utf16();
  qsizetype at = from;
#if defined(__SSE2__)
  if (_firstUnits.size() <= maxUnitsCompared && _lastUnits.size() <= maxUnitsCompared) {
    // Sets of four, the first unit repeated where there are fewer.
    __m128i firsts[maxUnitsCompared];
    __m128i lasts[maxUnitsCompared];
    for (size_t i = 0; i < maxUnitsCompared; ++i) {
      firsts[i] = _mm_set1_epi16(static_cast<short>(_firstUnits[i < _firstUnits.size() ? i : 0]));
      lasts[i] = _mm_set1_epi16(static_cast<short>(_lastUnits[i < _lastUnits.size() ? i : 0]));
    }
    auto anyOf = [](__m128i units, const __m128i* set) {
      return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, set[0]), _mm_cmpeq_epi16(units, set[1])),
                          _mm_or_si128(_mm_cmpeq_epi16(units, set[2]), _mm_cmpeq_epi16(units, set[3])));
    };
    // Eight places at once: each whose first and last units may match is
    // compared in full, in order.
    for (; at + 7 <= last; at += 8) {
      const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
      const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at + length - 1));
      auto candidates =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(anyOf(heads, firsts), anyOf(tails, lasts))));
      while (candidates != 0) {
        // Two bits per unit.
        const int bit = std::countr_zero(candidates);
        if (_matchesAt(units + at + bit / 2)) return at + bit / 2;
        candidates &= ~(3u << bit);
      }
    }
  }
#endif
  for (; at <= last; ++at) {
    if (_folds[units[at]] == _folded.front() && _matchesAt(units + at)) return at;
  }
  return -1;
}

}  // namespace lumex
