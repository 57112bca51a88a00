#include "ui/chatlist/match_highlight.h"

namespace lumex {

QList<TextRun> highlightRuns(const QString& snippet, const QString& trimmedQuery) {
  const QString ls = snippet.toLower();
  const QString lq = trimmedQuery.toLower();
  // Positions found in the lower-cased text only fit the snippet when
  // lower-casing kept its length; otherwise the snippet stays plain.
  if (lq.isEmpty() || ls.size() != snippet.size() || !ls.contains(lq)) return {TextRun{snippet, false}};
  QList<TextRun> runs;
  qsizetype p = 0;
  for (qsizetype i = ls.indexOf(lq, p); i >= 0; i = ls.indexOf(lq, p)) {
    if (p < i) runs.append({snippet.mid(p, i - p), false});
    runs.append({snippet.mid(i, lq.size()), true});
    p = i + lq.size();
  }
  runs.append({snippet.mid(p), false});
  return runs;
}

QVariantList highlightRanges(const QList<TextRun>& runs) {
  QVariantList ranges;
  qsizetype at = 0;
  for (const TextRun& run : runs) {
    if (run.emphasised) ranges << static_cast<int>(at) << static_cast<int>(run.text.size());
    at += run.text.size();
  }
  return ranges;
}

}  // namespace lumex
