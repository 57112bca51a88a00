// The smile catalogue's packs and the token parser over message text.
#include "features/common/widgets/smile_catalog.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "features/common/widgets/smile_segments.h"

using namespace lumex;

TEST(SmileCatalog, PacksCountsTabLabelsColumnsAndSizes) {
  struct Row {
    int count;
    double size;
    int columns;
  };
  // One row per pack, in the catalogue's own order, since rows are matched by index. Adding,
  // removing or moving a pack or a smile means editing this table and the total at the end.
  const QList<Row> expected{{37, 48, 6},  {67, 28, 8},  {67, 36, 8},  {109, 36, 8},
                            {123, 36, 8}, {116, 36, 8}, {289, 36, 8}, {45, 36, 8}};
  const auto& packs = SmileCatalog::packs();
  // Must be fatal: the loop below indexes both lists with the same i.
  ASSERT_EQ(packs.size(), expected.size());
  for (qsizetype i = 0; i < packs.size(); ++i) {
    SCOPED_TRACE(packs[i].id.toStdString());
    EXPECT_EQ(packs[i].items.size(), expected[i].count);
    EXPECT_EQ(packs[i].size, expected[i].size);
    EXPECT_EQ(SmileCatalog::pickerColumns(packs[i]), expected[i].columns);
    for (const SmileItem& item : packs[i].items) {
      // Items repeat their pack's id and size, which lets sideFor work from an item without its
      // pack.
      EXPECT_EQ(item.packId, packs[i].id);
      EXPECT_EQ(item.size, packs[i].size);
    }
  }
  EXPECT_EQ(packs[0].id, "big");
  EXPECT_EQ(SmileCatalog::tabLabel(packs[0]), "Большие (37)");
  EXPECT_EQ(packs[1].id, "mini");
  EXPECT_EQ(SmileCatalog::tabLabel(packs[1]), "Мини (67)");
  // The flat list holds the items of all packs: 37 + 67 + 67 + 109 + 123 + 116 + 289 + 45 = 853.
  EXPECT_EQ(SmileCatalog::items().size(), 853);
}

TEST(SmileCatalog, IdsAreUniqueWellFormedAndMatchTheirFiles) {
  // No hyphen is allowed in an id, though file names may have one; the id is built with
  // underscores in their place.
  static const QRegularExpression idShape(QStringLiteral("^smile_[a-z0-9_]+$"));
  static const QRegularExpression packShape(QStringLiteral("^[a-z_]+$"));
  QSet<QString> ids;
  for (const SmileItem& item : SmileCatalog::items()) {
    EXPECT_TRUE(idShape.match(item.id).hasMatch()) << item.id.toStdString();
    EXPECT_TRUE(packShape.match(item.packId).hasMatch());
    EXPECT_TRUE(item.assetPath.startsWith("assets/smiles/" + item.packId + "/"));
    EXPECT_TRUE(item.assetPath.endsWith(".gif"));
    // Takes the part after the last slash and drops the four characters of ".gif". For example
    // "scratch_one-s_head_mini.gif" in pack mini gives the id
    // "smile_mini_scratch_one_s_head_mini".
    QString base = item.assetPath.section('/', -1).chopped(4);
    EXPECT_EQ(item.id, "smile_" + item.packId + "_" + base.replace('-', '_'));
    EXPECT_EQ(item.fallbackEmoji, "🙂");
    EXPECT_FALSE(item.label.isEmpty());
    ids.insert(item.id);
  }
  // Turning hyphens into underscores could make two files share an id, as "a-b" and "a_b" would.
  // The set would then be smaller than the list, and so would the lookup by id.
  EXPECT_EQ(ids.size(), SmileCatalog::items().size());
  EXPECT_EQ(SmileCatalog::byId().size(), SmileCatalog::items().size());
  const SmileItem* scratch = SmileCatalog::find("smile_mini_scratch_one_s_head_mini");
  ASSERT_TRUE(scratch);
  EXPECT_EQ(scratch->assetPath, "assets/smiles/mini/scratch_one-s_head_mini.gif");
  ASSERT_TRUE(SmileCatalog::find("smile_mini_kiss_mini"));
}

TEST(SmileCatalog, SideLengthsByPlace) {
  const SmileItem& big = SmileCatalog::packs()[0].items[0];
  const SmileItem& mini = SmileCatalog::packs()[1].items[0];
  const SmileItem& other = SmileCatalog::packs()[2].items[0];
  struct Row {
    SmilePlace place;
    double big, mini, other;
  };
  // Picker and text show a smile at its own size. The composer values fit a cap of 34: 48 and 36
  // come down to 34, while 28 stays. Compact text uses 18 for all three.
  for (const Row& row : {Row{SmilePlace::picker, 48, 28, 36}, Row{SmilePlace::composer, 34, 28, 34},
                         Row{SmilePlace::text, 48, 28, 36}, Row{SmilePlace::compactText, 18, 18, 18}}) {
    EXPECT_EQ(SmileCatalog::sideFor(big, row.place), row.big);
    EXPECT_EQ(SmileCatalog::sideFor(mini, row.place), row.mini);
    EXPECT_EQ(SmileCatalog::sideFor(other, row.place), row.other);
  }
}

namespace {

// Segments written as text, a smile as "<id>", to compare in one line.
QStringList describe(const QList<SmileSegment>& segments) {
  QStringList out;
  for (const SmileSegment& s : segments) {
    // A smile segment is known by its pointer and must leave its text empty, or the same token
    // would be present twice.
    if (s.isSmile()) {
      EXPECT_TRUE(s.text.isEmpty());
    }
    out << (s.isSmile() ? "<" + s.smile->id + ">" : s.text);
  }
  return out;
}

}  // namespace

TEST(SmileSegments, ParseTable) {
  struct Case {
    const char* name;
    QString text;
    QStringList segments;
  };
  // Two steps show in these rows: the pattern cuts the text, then the catalogue decides. A
  // token-shaped unknown id stays text but still becomes a segment of its own, while upper case or
  // a blank breaks the pattern and the text isn't cut there. With a shared colon, the first token
  // takes it, so "smile_big_laugh:" has no opening colon left and is plain text.
  const QList<Case> cases{
      {"word blank token blank word",
       "привет :smile_mini_kiss_mini: пока",
       {"привет ", "<smile_mini_kiss_mini>", " пока"}},
      {"unknown id stays text", "a :smile_mini_nothing_here: b", {"a ", ":smile_mini_nothing_here:", " b"}},
      {"unknown id beside a known one", ":smile_zz::smile_big_smile:", {":smile_zz:", "<smile_big_smile>"}},
      {"two adjacent tokens",
       ":smile_mini_kiss_mini::smile_big_laugh:",
       {"<smile_mini_kiss_mini>", "<smile_big_laugh>"}},
      {"one token only", ":smile_big_smile:", {"<smile_big_smile>"}},
      {"upper case is no token",
       ":Smile_mini_kiss_mini: :smile_MINI_kiss_mini:",
       {":Smile_mini_kiss_mini: :smile_MINI_kiss_mini:"}},
      {"blank inside is no token", ":smile_mini_kiss mini:", {":smile_mini_kiss mini:"}},
      {"shared colon is used once",
       ":smile_big_smile:smile_big_laugh:",
       {"<smile_big_smile>", "smile_big_laugh:"}},
      {"empty text", "", {""}},
      {"plain text", "просто текст", {"просто текст"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto segments = parseSmileSegments(c.text);
    // Joining with "|" makes the cuts part of the comparison: "a |:smile_mini_nothing_here:| b"
    // differs from the same text in one piece.
    EXPECT_EQ(describe(segments).join("|").toStdString(), c.segments.join("|").toStdString());
    // "<" stands for an expected smile here, so keep that character out of the plain text in the
    // table.
    EXPECT_EQ(hasSmile(segments), c.segments.join("").contains('<'));
  }
}
