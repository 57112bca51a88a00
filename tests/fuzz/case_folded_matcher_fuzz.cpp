// The search's case-folded matcher must answer every needle and text, any
// UTF-16 units at all, as QStringMatcher under Qt::CaseInsensitive does.
// The input is UTF-16 (little end first): its first unit gives the needle's
// length (1 to 16 units), the needle follows, the rest is the text.

#include <QStringMatcher>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/text/case_folded_matcher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QString units;
  units.reserve(static_cast<qsizetype>(size / 2));
  for (std::size_t i = 0; i + 1 < size; i += 2)
    units.append(QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8))));
  if (units.isEmpty()) return 0;
  const qsizetype needleSize = std::min<qsizetype>(units.size() - 1, 1 + units.at(0).unicode() % 16);
  const QString needle = units.sliced(1, needleSize);
  const QStringView text = QStringView(units).sliced(1 + needleSize);
  const lumex::CaseFoldedMatcher matcher(needle);
  const QStringMatcher byQt(needle, Qt::CaseInsensitive);
  // Every match in turn, as the search's scan goes on after each.
  for (qsizetype from = 0;;) {
    const qsizetype at = matcher.indexIn(text, from);
    if (at != byQt.indexIn(text, from)) std::abort();
    if (at < 0) break;
    from = at + 1;
  }
  return 0;
}
