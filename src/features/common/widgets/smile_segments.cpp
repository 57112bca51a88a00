/*
 * Walks the token matches from left to right and cuts the text around them; `end` marks how far
 * the text is used up, so nothing is lost or repeated between two segments.
 */
#include "features/common/widgets/smile_segments.h"

#include <algorithm>

namespace lumex {

QList<SmileSegment> parseSmileSegments(const QString& text) {
  QList<SmileSegment> segments;
  qsizetype end = 0;
  auto it = SmileCatalog::tokenRegExp().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    if (match.capturedStart() > end)
      segments.append(SmileSegment{nullptr, text.mid(end, match.capturedStart() - end)});
    if (const SmileItem* item = SmileCatalog::find(match.captured(1))) {
      segments.append(SmileSegment{item, {}});
    } else {
      // An unknown id keeps its own segment and is not merged with its neighbours: "a:smile_x:b"
      // gives three text segments when "smile_x" is unknown.
      segments.append(SmileSegment{nullptr, match.captured(0)});
    }
    end = match.capturedEnd();
  }
  if (end < text.size()) segments.append(SmileSegment{nullptr, text.mid(end)});
  if (segments.isEmpty()) segments.append(SmileSegment{nullptr, QString()});
  return segments;
}

bool hasSmile(const QList<SmileSegment>& segments) {
  return std::any_of(segments.begin(), segments.end(), [](const SmileSegment& s) { return s.isSmile(); });
}

}  // namespace lumex
