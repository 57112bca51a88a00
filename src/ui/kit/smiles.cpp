/*
 * Turns the smile catalogue and parsed message text into lists of maps that QML can read. packs()
 * and packItems() are linked by position: a row of the first is the index the second takes.
 * segments() and hasSmile() run the same parser over the text. Nothing is kept between calls, so
 * each one builds its result afresh.
 */
#include "ui/kit/smiles.h"

#include "features/common/widgets/smile_catalog.h"
#include "features/common/widgets/smile_segments.h"

namespace lumex {

QVariantList Smiles::packs() const {
  QVariantList out;
  for (const SmilePack& pack : SmileCatalog::packs()) {
    out.append(QVariantMap{{QStringLiteral("id"), pack.id},
                           {QStringLiteral("title"), pack.title},
                           {QStringLiteral("tabLabel"), SmileCatalog::tabLabel(pack)},
                           {QStringLiteral("columns"), SmileCatalog::pickerColumns(pack)},
                           {QStringLiteral("size"), pack.size},
                           {QStringLiteral("count"), pack.items.size()}});
  }
  return out;
}

QVariantList Smiles::packItems(int index) const {
  QVariantList out;
  const auto& packs = SmileCatalog::packs();
  // An index outside the packs, -1 included, gives an empty list.
  if (index < 0 || index >= packs.size()) return out;
  for (const SmileItem& item : packs[index].items) {
    out.append(QVariantMap{{QStringLiteral("smileId"), item.id},
                           {QStringLiteral("label"), item.label},
                           {QStringLiteral("size"), SmileCatalog::sideFor(item, SmilePlace::picker)}});
  }
  return out;
}

QVariantList Smiles::segments(const QString& text, bool compact) const {
  const QList<SmileSegment> segments = parseSmileSegments(text);
  // Settled for the whole text before the loop, because words ahead of the first smile have to be
  // split too.
  const bool flow = lumex::hasSmile(segments);
  QVariantList out;
  auto appendText = [&](const QString& piece) {
    out.append(QVariantMap{{QStringLiteral("isSmile"), false},
                           {QStringLiteral("smileId"), QString()},
                           {QStringLiteral("text"), piece},
                           {QStringLiteral("side"), 0.0}});
  };
  for (const SmileSegment& segment : segments) {
    if (!segment.isSmile()) {
      if (!flow) {
        appendText(segment.text);
        continue;
      }
      // In a flow, words are the pieces that wrap; each keeps its trailing blanks.
      qsizetype start = 0;
      // Cuts where a blank meets a non-blank and at the end: "hi you" gives "hi " at i = 3 and
      // "you" at i = 6. Blanks that open the segment become a piece of their own. The size test
      // comes first so that text[i] is not read past the end.
      for (qsizetype i = 1; i <= segment.text.size(); ++i) {
        if (i == segment.text.size() || (segment.text[i - 1].isSpace() && !segment.text[i].isSpace())) {
          appendText(segment.text.mid(start, i - start));
          start = i;
        }
      }
      continue;
    }
    out.append(QVariantMap{
        {QStringLiteral("isSmile"), true},
        {QStringLiteral("smileId"), segment.smile->id},
        {QStringLiteral("text"), QString()},
        {QStringLiteral("side"),
         SmileCatalog::sideFor(*segment.smile, compact ? SmilePlace::compactText : SmilePlace::text)}});
  }
  return out;
}

bool Smiles::hasSmile(const QString& text) const { return lumex::hasSmile(parseSmileSegments(text)); }

QString Smiles::tokenOf(const QString& smileId) const {
  const SmileItem* item = SmileCatalog::find(smileId);
  // An id that is not in the catalogue gives an empty string.
  return item ? SmileCatalog::tokenOf(*item) : QString();
}

}  // namespace lumex
